// FAT16 volume and files on the SD card: the public operations, each
// handed over to the host directory while that mode is active.
//
// Everything on the card is outside input: a damaged boot sector, FAT or
// directory gives an error code or a short file, never an assertion. The
// assertions of the module guard values it derived itself.
#include "storage/mod_filefatfs.h"

#include "hal/mod_lpc21XXhal.h"
#include "storage/mod_filefatfs_int.h"
#include "storage/mod_filehost.h"

namespace filefatfs
{
fat_disk_t fat_disk{0, 0, 0, 0, 0, 0, 0, 0, 0, {}, FALSE, FALSE, 255, 255, 0, 0, 0, {}, 0, 0};
std::array<fat_file_t, FAT_FILE_SLOTS> fat_file{};
} // namespace filefatfs

using namespace filefatfs;

namespace
{
unsigned char fat_conf = 0;
// Another kind of volume that the last mount found instead of FAT16, for
// the user to be told; NULL after a mount that succeeded.
const char *fat_volume_other = NULL;

// The checks every operation on a mounted volume starts with.
fat_error_t fat_check_volume ()
{
    if (!card_detect ())
        return FAT_ERROR_NO_CARD;
    if (fat_disk.fileSys != 1)
        return FAT_ERROR_NO_FILESYSTEM;
    return FAT_ERROR_NONE;
}
} // namespace

// ---------------------------------------------------------------------------
// Volume.

fat_error_t fat_init (const fat_config_t *config)
{
    UTIL_ASSERT (config != NULL);
    if (fat_host_active ())
        return FAT_ERROR_NONE;
    fat_conf = 0;
    if (!card_init ())
        return FAT_ERROR_CARD_INIT;
    if (!card_enable ())
        return FAT_ERROR_CARD_ENABLE;
    if (!card_config_blocklength ())
        return FAT_ERROR_CARD_BLOCKLENGTH;

    // Nothing cached under an earlier mount may be taken for this volume.
    fat_disk.fileSys = 0;
    fat_disk.sectorsOffset = 0;
    fat_disk.cachedFATsector = 0;
    fat_disk.cachedFATbuffer_dirty = FALSE;
    fat_disk.cachedFATsector_allocateLastOffset = 0;
    fat_disk.cachedDIRsector = 0;
    util_flag_set (fat_disk.cachedFATbuffer_expired, FALSE);
    for (fat_file_t &slot : fat_file)
    {
        slot.options = 0;
        slot.cachedSector = 0;
    }

    fat_volume_other = NULL;
    const fat_error_t loaded = fat_filesys_load (fat_disk.sectorsOffset);
    if (loaded != FAT_ERROR_NONE || !fat_filesys_identify ())
    {
        // A volume of another kind at sector 0 has no partition table: what
        // its partition field holds is no partition.
        const char *const other = (loaded == FAT_ERROR_NONE) ? fat_filesys_other () : NULL;
        const fat_error_t error = fat_filesys_getpartoffset ();
        if (error != FAT_ERROR_NONE || !fat_filesys_identify ())
        {
            const char *const partition = (error == FAT_ERROR_NONE) ? fat_filesys_other () : NULL;
            fat_volume_other = (partition != NULL) ? partition : other;
            return (error != FAT_ERROR_NONE) ? error : FAT_ERROR_NO_FILESYSTEM;
        }
    }
    if (!fat_filesys_getinfo ())
        return FAT_ERROR_NO_FILESYSTEM;
    fat_disk.fileSys = 1;

    fat_cluster_sector_init ();
    if (debug_trace)
        util_printf ("fat_init: filesys=%d\n", fat_disk.fileSys);
    return FAT_ERROR_NONE;
}

fat_error_t fat_suspend ()
{
    if (fat_host_active ())
        return FAT_ERROR_NONE;
    return card_state_suspend () ? FAT_ERROR_NONE : FAT_ERROR_SUSPEND;
}

fat_error_t fat_resume ()
{
    if (fat_host_active ())
        return FAT_ERROR_NONE;
    return card_state_resume () ? FAT_ERROR_NONE : FAT_ERROR_RESUME;
}

void fat_error_reason (fat_error_t error, const char *filename)
{
    lpc21XX_reason_t reason = LPC21XX_REASON_NONE;
    switch (error)
    {
        case FAT_ERROR_NONE:
            return;
        case FAT_ERROR_CARD_INIT:
        case FAT_ERROR_CARD_ENABLE:
        case FAT_ERROR_CARD_BLOCKLENGTH:
        case FAT_ERROR_NO_CARD:
        case FAT_ERROR_RESUME:
        case FAT_ERROR_SUSPEND:
            reason = LPC21XX_REASON_CARD_ANSWER;
            break;
        case FAT_ERROR_WRITE:
            reason = LPC21XX_REASON_CARD_WRITE;
            break;
        case FAT_ERROR_READ:
            // Reading where a volume of another kind has no partition.
            reason = (fat_volume_other != NULL) ? LPC21XX_REASON_CARD_VOLUME : LPC21XX_REASON_CARD_READ;
            break;
        case FAT_ERROR_NO_FILESYSTEM:
            reason = LPC21XX_REASON_CARD_VOLUME;
            break;
        case FAT_ERROR_DIRECTORY_FULL:
            reason = LPC21XX_REASON_CARD_DIRECTORY;
            break;
        case FAT_ERROR_VOLUME_FULL:
            reason = LPC21XX_REASON_CARD_FULL;
            break;
        default:
        {
            char number [12];
            static_cast<void> (util_stratol (number, error));
            lpc21XX_halt_reason (LPC21XX_REASON_CARD_FILE, filename, number, NULL);
            return;
        }
    }
    lpc21XX_halt_reason (reason, reason == LPC21XX_REASON_CARD_VOLUME ? fat_volume_other : NULL, NULL, NULL);
}

// ---------------------------------------------------------------------------
// Files.

namespace
{
// The name and option checks of an open, shared by both modes: a name, no
// undefined option bits, exactly one of read and write.
fat_error_t fat_open_check (const char *filename, fat_options_t fileopts)
{
    if (filename == NULL || filename [0] == '\0')
        return FAT_ERROR_NO_NAME;
    if ((fileopts & ~(FAT_OPT_READ | FAT_OPT_WRITE | FAT_OPT_SYNC)) != 0)
        return FAT_ERROR_OPTIONS;
    const fat_options_t mode = fileopts & (FAT_OPT_READ | FAT_OPT_WRITE);
    if (mode != FAT_OPT_READ && mode != FAT_OPT_WRITE)
        return FAT_ERROR_WRONG_MODE;
    return FAT_ERROR_NONE;
}

// The checks of a read or a write on an open slot, in their order.
fat_error_t fat_transfer_check (const fat_file_t *slot, fat_options_t mode, const void *buffer,
                                unsigned int length)
{
    if (slot == NULL)
        return FAT_ERROR_BAD_HANDLE;
    if ((slot->options & mode) == 0)
        return FAT_ERROR_WRONG_MODE;
    if (buffer == NULL)
        return FAT_ERROR_BUFFER;
    if (length == 0)
        return FAT_ERROR_LENGTH;
    return FAT_ERROR_NONE;
}

// A read (mode FAT_OPT_READ) or a write (FAT_OPT_WRITE) on the mounted
// volume: its checks, the transfer, and with FAT_OPT_SYNC the entry's
// update.
template <fat_options_t mode, typename byte_t>
fat_error_t fat_transfer (fat_handle_t handle, byte_t *buffer, unsigned int length, unsigned int *actual)
{
    fat_file_t *slot = fat_handle_locate (handle);
    fat_error_t error = fat_check_volume ();
    if (error == FAT_ERROR_NONE)
        error = fat_transfer_check (slot, mode, buffer, length);
    if (error != FAT_ERROR_NONE)
        return error;
    unsigned int done = 0;
    if constexpr (mode == FAT_OPT_READ)
        error = fat_file_read (slot, buffer, length, &done);
    else
        error = fat_file_write (slot, buffer, length, &done);
    fat_file_account (slot, done, actual, (mode == FAT_OPT_READ) ? TRUE : FALSE);
    if (error != FAT_ERROR_NONE)
        return error;
    if ((slot->options & FAT_OPT_SYNC) == 0)
        return FAT_ERROR_NONE;
    if constexpr (mode == FAT_OPT_WRITE)
    {
        // The chain goes to the card before the entry that points into it,
        // as in fat_close; while it cannot, the entry keeps its old size.
        error = fat_cluster_sector_sync ();
        if (error != FAT_ERROR_NONE)
            return error;
    }
    return fat_sync (slot);
}
} // namespace

fat_handle_t fat_open (const char *filename, fat_options_t fileopts)
{
    if (fat_host_active ())
    {
        const fat_error_t error = fat_open_check (filename, fileopts);
        return error != FAT_ERROR_NONE ? error : fat_host_open (filename, fileopts);
    }
    fat_file_t *slot = fat_handle_allocate ();
    fat_error_t error = fat_check_volume ();
    if (error != FAT_ERROR_NONE)
        return error;
    if (slot == NULL)
        return FAT_ERROR_BAD_HANDLE;
    if ((error = fat_open_check (filename, fileopts)) != FAT_ERROR_NONE)
        return error;
    if ((fileopts & FAT_OPT_READ) != 0)
        return fat_open_read (slot, filename, fileopts);
    return fat_open_write (slot, filename, fileopts);
}

fat_error_t fat_read (fat_handle_t handle, unsigned char *buffer, unsigned int length, unsigned int *actual)
{
    if (fat_host_active ())
        return fat_host_read (handle, buffer, length, actual);
    return fat_transfer<FAT_OPT_READ> (handle, buffer, length, actual);
}

fat_error_t fat_write (fat_handle_t handle, const unsigned char *buffer, unsigned int length,
                       unsigned int *actual)
{
    if (fat_host_active ())
        return fat_host_write (handle, buffer, length, actual);
    return fat_transfer<FAT_OPT_WRITE> (handle, buffer, length, actual);
}

fat_error_t fat_tell (fat_handle_t handle, fat_filesize_t *filesize)
{
    if (fat_host_active ())
        return fat_host_tell (handle, filesize);
    fat_file_t *slot = fat_handle_locate (handle);
    const fat_error_t error = fat_check_volume ();
    if (error != FAT_ERROR_NONE)
        return error;
    if (slot == NULL)
        return FAT_ERROR_BAD_HANDLE;
    UTIL_ASSERT (filesize != NULL);
    *filesize = ((slot->options & FAT_OPT_WRITE) != 0) ? slot->fileSize : slot->filePosition;
    return FAT_ERROR_NONE;
}

fat_error_t fat_close (fat_handle_t handle)
{
    if (fat_host_active ())
        return fat_host_close (handle);
    fat_file_t *slot = fat_handle_locate (handle);
    const fat_error_t error = fat_check_volume ();
    if (error != FAT_ERROR_NONE)
        return error;
    if (slot == NULL)
        return FAT_ERROR_BAD_HANDLE;
    // The chain goes to the card before the entry that points into it: a
    // power cut in between leaves lost clusters, never an entry whose size
    // runs past the end of its chain. A chain that cannot be written keeps
    // the entry as it was, for the same reason.
    const fat_error_t chain = fat_cluster_sector_sync ();
    const fat_error_t update = (chain == FAT_ERROR_NONE) ? fat_sync (slot) : FAT_ERROR_NONE;
    slot->options = 0;
    return (chain != FAT_ERROR_NONE) ? chain : update;
}

fat_error_t fat_unlink (const char *filename)
{
    if (fat_host_active ())
        return fat_host_unlink (filename);
    fat_error_t error = fat_check_volume ();
    if (error != FAT_ERROR_NONE)
        return error;
    if (filename == NULL || filename [0] == '\0')
        return FAT_ERROR_NO_NAME;
    fat_file_entry_t found{};
    error = fat_file_locate (filename, &found);
    if (error != FAT_ERROR_NONE)
        return error;
    error = fat_handle_checkifinuse (found.dirSector, found.dirOffset);
    if (error != FAT_ERROR_NONE)
        return error;
    return fat_file_unlink (found);
}

fat_error_t fat_flush ()
{
    if (fat_host_active ())
        return FAT_ERROR_NONE;
    const fat_error_t error = fat_check_volume ();
    if (error != FAT_ERROR_NONE)
        return error;
    // Chain first, entries after it, as in fat_close; the entries stay out
    // of date while the chain cannot be written.
    const fat_error_t chain = fat_cluster_sector_sync ();
    if (chain != FAT_ERROR_NONE)
        return chain;
    for (fat_file_t &slot : fat_file)
    {
        if ((slot.options & FAT_OPT_ACTIVE) != 0 && (slot.status & FAT_STATUS_UNSYNC) != 0)
        {
            const fat_error_t update = fat_sync (&slot);
            if (update != FAT_ERROR_NONE)
                return update;
        }
    }
    return FAT_ERROR_NONE;
}

fat_error_t fat_term ()
{
    if (fat_host_active ())
        return fat_host_term ();
    if (debug_trace)
        util_printf ("fat_term\n");
    const fat_error_t error = fat_check_volume ();
    if (error != FAT_ERROR_NONE)
        return error;
    for (unsigned int i = 0; i < FAT_FILE_SLOTS; i++)
    {
        if ((fat_file [i].options & FAT_OPT_ACTIVE) != 0)
        {
            if (debug_trace)
                util_printf ("fat_term: error, handle %d still active - closing!\n", static_cast<int> (i));
            static_cast<void> (fat_close (static_cast<fat_handle_t> (i)));
        }
    }
    static_cast<void> (fat_flush ());
    if (UTIL_TIMER_HANDLE_VALID (fat_disk.cachedFATbuffer_handleTimer))
        util_timer_destroy (fat_disk.cachedFATbuffer_handleTimer);
    fat_disk.cachedFATbuffer_handleTimer = 255;
    if (UTIL_SCHEDULER_HANDLE_VALID (fat_disk.cachedFATbuffer_handlePoller))
        util_scheduler_destroy (fat_disk.cachedFATbuffer_handlePoller);
    fat_disk.cachedFATbuffer_handlePoller = 255;
    card_term ();
    return FAT_ERROR_NONE;
}
