// Root-directory entries: looking a file up, making and updating its entry,
// and deleting a file with its long-name parts and its cluster chain.
#include "storage/mod_filefatfs_int.h"

#include "hal/mod_lpc21XXhal.h"

namespace filefatfs
{
namespace
{
std::array<unsigned char, 5> fat_file_clock{};

// What a walk of the root directory does after looking at an entry.
enum class fat_walk_t
{
    next, // go on with the next entry
    here, // stop: this is the entry
    end,  // stop: no entry from this one on can be it
};

// Walks the root directory's entries in order, a sector at a time through
// the directory sector cache, until look (sector, offset, entry) stops it:
// FAT_ERROR_NONE at the entry it chose, none_left when it ends the walk or
// the directory has no more entries, a load's error when a sector cannot be
// read.
template <typename Look>
fat_error_t fat_file_walk (Look look, fat_error_t none_left)
{
    for (unsigned int s = 0; s < fat_disk.rootSectors; s++)
    {
        const fat_sector_t sector = fat_disk.rootDirectory + s;
        const fat_error_t error = fat_file_sector_load (sector);
        if (error != FAT_ERROR_NONE)
            return error;
        for (fat_offset_t offset = 0; offset < FAT_DIR_ENTRIES_PER_SECTOR * FAT_DIR_ENTRY_SIZE;
             offset += FAT_DIR_ENTRY_SIZE)
        {
            switch (look (sector, offset, fat_disk.cachedDIRbuffer.data () + offset))
            {
                case fat_walk_t::here:
                    return FAT_ERROR_NONE;
                case fat_walk_t::end:
                    return none_left;
                case fat_walk_t::next:
                    break;
            }
        }
    }
    return none_left;
}
} // namespace

fat_error_t fat_file_locate (const char *filename, fat_file_entry_t *found, unsigned char skip)
{
    return fat_file_walk (
        [&] (fat_sector_t sector, fat_offset_t offset, const unsigned char *entry)
        {
            if (entry [DIR_NAME] == DIR_ENTRY_FREE)
                return fat_walk_t::end;
            if (entry [DIR_NAME] == DIR_ENTRY_DELETED || (entry [DIR_ATTR] & skip) != 0 ||
                !fat_file_name_match (filename, entry))
                return fat_walk_t::next;
            found->dirSector = sector;
            found->dirOffset = offset;
            found->cluster = ld_word (entry + DIR_FST_CLUS_LO);
            found->size = ld_dword (entry + DIR_FILE_SIZE);
            return fat_walk_t::here;
        },
        FAT_ERROR_NOT_FOUND);
}

fat_error_t fat_file_entry_allocate (fat_sector_t *dirSector, fat_offset_t *dirOffset)
{
    return fat_file_walk (
        [&] (fat_sector_t sector, fat_offset_t offset, const unsigned char *entry)
        {
            if (entry [DIR_NAME] != DIR_ENTRY_FREE && entry [DIR_NAME] != DIR_ENTRY_DELETED)
                return fat_walk_t::next;
            *dirSector = sector;
            *dirOffset = offset;
            return fat_walk_t::here;
        },
        FAT_ERROR_DIRECTORY_FULL);
}

// Fine time, time (low, high), date (low, high) from one clock reading.
static void fat_file_clock_buffer ()
{
    std::array<unsigned char, LPC21XX_RTC_ELEM_XX> now{};
    util_clock_get (now.data (), LPC21XX_RTC_ELEM_XX);
    const std::uint32_t time =
        now [LPC21XX_RTC_ELEM_HH] * 2048U + now [LPC21XX_RTC_ELEM_MM] * 32U + now [LPC21XX_RTC_ELEM_SS] / 2U;
    const std::uint32_t date =
        now [LPC21XX_RTC_ELEM_YY] * 512U + now [LPC21XX_RTC_ELEM_MO] * 32U + now [LPC21XX_RTC_ELEM_DD];
    fat_file_clock [0] = (now [LPC21XX_RTC_ELEM_SS] % 2 != 0) ? 100 : 0;
    st_word (fat_file_clock.data () + 1, time);
    st_word (fat_file_clock.data () + 3, date);
}

fat_error_t fat_file_create (const char *filename, fat_offset_t dirOffset)
{
    fat_file_clock_buffer ();
    unsigned char *entry = fat_disk.cachedDIRbuffer.data () + dirOffset;
    util_memset (entry, 0, FAT_DIR_ENTRY_SIZE);
    fat_file_name_encode (filename, entry + DIR_NAME);
    entry [DIR_ATTR] = DIR_ATTR_ARCHIVE;
    entry [DIR_NT_RES] = 0;
    entry [DIR_CRT_TIME_TENTH] = fat_file_clock [0];
    util_memcpy (entry + DIR_CRT_TIME, fat_file_clock.data () + 1, 4);
    util_memcpy (entry + DIR_LST_ACC_DATE, fat_file_clock.data () + 3, 2);
    st_word (entry + DIR_FST_CLUS_HI, 0);
    util_memcpy (entry + DIR_WRT_TIME, fat_file_clock.data () + 1, 4);
    st_word (entry + DIR_FST_CLUS_LO, 0);
    st_dword (entry + DIR_FILE_SIZE, 0);
    return fat_file_sector_save ();
}

fat_error_t fat_sync (fat_file_t *slot)
{
    if ((slot->status & FAT_STATUS_UNSYNC) == 0)
        return FAT_ERROR_NONE;
    slot->status = static_cast<fat_status_t> (slot->status & ~FAT_STATUS_UNSYNC);
    const fat_sector_t dirSector = slot->dirSector;
    const fat_offset_t dirOffset = slot->dirOffset;
    UTIL_ASSERT (FAT_IS_DIR_SECTOR_VALID (dirSector));
    UTIL_ASSERT (FAT_IS_DIR_OFFSET_VALID (dirOffset));
    const fat_error_t error = fat_file_sector_load (dirSector);
    if (error != FAT_ERROR_NONE)
        return error;
    fat_file_clock_buffer ();
    unsigned char *entry = fat_disk.cachedDIRbuffer.data () + dirOffset;
    util_memcpy (entry + DIR_LST_ACC_DATE, fat_file_clock.data () + 3, 2);
    if ((slot->options & FAT_OPT_WRITE) != 0)
    {
        util_memcpy (entry + DIR_WRT_TIME, fat_file_clock.data () + 1, 4);
        st_word (entry + DIR_FST_CLUS_LO, slot->fileCluster);
        st_dword (entry + DIR_FILE_SIZE, slot->fileSize);
    }
    return fat_file_sector_save ();
}

// Number of long-name parts that belong to the short entry with root
// directory index `index`: the entries directly before it holding ordinals
// 1, 2, ... and its checksum, up to the one flagged last. Anything else ends
// the run, so another file's parts are never counted.
static fat_error_t fat_file_longname_count (unsigned int index, unsigned int *count)
{
    *count = 0;
    fat_error_t error = fat_file_sector_load (fat_disk.rootDirectory + index / FAT_DIR_ENTRIES_PER_SECTOR);
    if (error != FAT_ERROR_NONE)
        return error;
    const unsigned char sum = fat_file_name_checksum (
        fat_disk.cachedDIRbuffer.data () + (index % FAT_DIR_ENTRIES_PER_SECTOR) * FAT_DIR_ENTRY_SIZE);
    while (*count < LDIR_PARTS_MAX && *count < index)
    {
        const unsigned int part = index - *count - 1;
        error = fat_file_sector_load (fat_disk.rootDirectory + part / FAT_DIR_ENTRIES_PER_SECTOR);
        if (error != FAT_ERROR_NONE)
            return error;
        const unsigned char *entry =
            fat_disk.cachedDIRbuffer.data () + (part % FAT_DIR_ENTRIES_PER_SECTOR) * FAT_DIR_ENTRY_SIZE;
        const unsigned char ordinal = entry [LDIR_ORD];
        if (ordinal == DIR_ENTRY_DELETED ||
            (entry [DIR_ATTR] & DIR_ATTR_LONG_NAME_MASK) != DIR_ATTR_LONG_NAME ||
            entry [LDIR_CHKSUM] != sum || (ordinal & ~(LDIR_ORD_MASK | LDIR_LAST)) != 0 ||
            (ordinal & LDIR_ORD_MASK) != *count + 1)
            break;
        (*count)++;
        if ((ordinal & LDIR_LAST) != 0)
            break;
    }
    return FAT_ERROR_NONE;
}

// Marks the short entry and its long-name parts deleted, sector by sector
// from the first part on, so that the short entry goes last: a cut in
// between leaves a file without (part of) its long name, never one whose
// entry is gone while its parts stay.
static fat_error_t fat_file_entry_delete (const fat_file_entry_t &found)
{
    const unsigned int index = (found.dirSector - fat_disk.rootDirectory) * FAT_DIR_ENTRIES_PER_SECTOR +
                               found.dirOffset / FAT_DIR_ENTRY_SIZE;
    unsigned int parts = 0;
    fat_error_t error = fat_file_longname_count (index, &parts);
    if (error != FAT_ERROR_NONE)
        return error;
    for (unsigned int first = index - parts; first <= index;)
    {
        const unsigned int s = first / FAT_DIR_ENTRIES_PER_SECTOR;
        error = fat_file_sector_load (fat_disk.rootDirectory + s);
        if (error != FAT_ERROR_NONE)
            return error;
        for (; first <= index && first / FAT_DIR_ENTRIES_PER_SECTOR == s; first++)
            fat_disk.cachedDIRbuffer [(first % FAT_DIR_ENTRIES_PER_SECTOR) * FAT_DIR_ENTRY_SIZE + DIR_NAME] =
                DIR_ENTRY_DELETED;
        error = fat_file_sector_save ();
        if (error != FAT_ERROR_NONE)
            return error;
    }
    return FAT_ERROR_NONE;
}

fat_error_t fat_file_unlink (const fat_file_entry_t &found)
{
    fat_error_t error = fat_file_entry_delete (found);
    if (error != FAT_ERROR_NONE)
        return error;
    fat_cluster_t cluster = found.cluster;
    while (fat_is_cluster_inside (cluster))
    {
        fat_cluster_t next = 0;
        error = fat_cluster_getnext (cluster, &next);
        if (error != FAT_ERROR_NONE)
            return error;
        error = fat_cluster_clear (cluster);
        if (error != FAT_ERROR_NONE)
            return error;
        cluster = next;
    }
    return fat_cluster_sector_sync ();
}
} // namespace filefatfs
