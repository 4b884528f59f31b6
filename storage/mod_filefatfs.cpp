// FAT16 volume and files on the SD card.
//
// Everything on the card is outside input: a damaged boot sector, FAT or
// directory gives an error code or a short file, never an assertion. The
// assertions below guard values this module derived itself.
#include "storage/mod_filefatfs.h"

#include <array>

#include "hal/mod_lpc21XXhal.h"
#include "storage/mod_filehost.h"
#include "storage/mod_filespisd.h"
#include "util/mod_util.h"

namespace
{
constexpr unsigned int FAT_SECTOR_SIZE = 512;
constexpr unsigned int FAT_ENTRIES_PER_SECTOR = FAT_SECTOR_SIZE / 2;
constexpr unsigned int FAT_DIR_ENTRY_SIZE = 32;
constexpr unsigned int FAT_DIR_ENTRIES_PER_SECTOR = FAT_SECTOR_SIZE / FAT_DIR_ENTRY_SIZE;
constexpr std::uint32_t FAT_CLUSTER_LAST_VALID = 0xFFF6;
constexpr std::uint16_t FAT_CLUSTER_END = 0xFFFF;
constexpr std::uint32_t FAT_WRITEBACK_SECS = 5;

// Boot sector (BIOS parameter block), little-endian:
//   13     sectors per cluster        14-15  reserved sectors
//   16     number of FATs             17-18  root directory entries
//   19-20  total sectors (16-bit)     22-23  sectors per FAT
//   32-35  total sectors (32-bit, when the 16-bit field is 0)
//   54-58  file-system type "FAT16"
constexpr unsigned int BPB_SEC_PER_CLUS = 13;
constexpr unsigned int BPB_RSVD_SEC_CNT = 14;
constexpr unsigned int BPB_NUM_FATS = 16;
constexpr unsigned int BPB_ROOT_ENT_CNT = 17;
constexpr unsigned int BPB_TOT_SEC_16 = 19;
constexpr unsigned int BPB_FAT_SZ_16 = 22;
constexpr unsigned int BPB_TOT_SEC_32 = 32;
constexpr unsigned int BS_FIL_SYS_TYPE = 54;
constexpr unsigned int FAT_FILESYS_INFO_SIZE = 64;
// Master boot record: first sector of the first partition entry, 32-bit.
constexpr unsigned int MBR_PART1_LBA = 454;

// Directory entry, 32 bytes, little-endian:
//   0-10   name, 8 + 3 characters, space padded   11  attributes
//   12     reserved (0)                           13  creation time, 10 ms units
//   14-15  creation time                          16-17  creation date
//   18-19  last access date                       20-21  first cluster, high (0)
//   22-23  last write time                        24-25  last write date
//   26-27  first cluster                          28-31  size in bytes
// Time: hour * 2048 + minute * 32 + second / 2; date: years since 1980 *
// 512 + month * 32 + day.
constexpr unsigned int DIR_NAME = 0;
constexpr unsigned int DIR_NAME_SIZE = 11;
constexpr unsigned int DIR_ATTR = 11;
constexpr unsigned int DIR_NT_RES = 12;
constexpr unsigned int DIR_CRT_TIME_TENTH = 13;
constexpr unsigned int DIR_CRT_TIME = 14;
[[maybe_unused]] constexpr unsigned int DIR_CRT_DATE = 16; // written with the time, as one word
constexpr unsigned int DIR_LST_ACC_DATE = 18;
constexpr unsigned int DIR_FST_CLUS_HI = 20;
constexpr unsigned int DIR_WRT_TIME = 22;
[[maybe_unused]] constexpr unsigned int DIR_WRT_DATE = 24; // written with the time, as one word
constexpr unsigned int DIR_FST_CLUS_LO = 26;
constexpr unsigned int DIR_FILE_SIZE = 28;
constexpr unsigned char DIR_ENTRY_FREE = 0x00;
constexpr unsigned char DIR_ENTRY_DELETED = 0xE5;
constexpr unsigned char DIR_ATTR_ARCHIVE = 0x20;
constexpr unsigned char DIR_ATTR_VOLUME_ID = 0x08;
constexpr unsigned char DIR_ATTR_DIRECTORY = 0x10;
// A long-name part: attributes read-only, hidden, system and volume label
// together (bits 6 and 7 are not looked at).
constexpr unsigned char DIR_ATTR_LONG_NAME = 0x0F;
constexpr unsigned char DIR_ATTR_LONG_NAME_MASK = 0x3F;
// What a lookup passes over. A file to open is any entry but a volume label,
// a long-name part, a directory or one with the undefined bits 6 and 7 set
// (hidden and system files included). A name to create must not be held by
// any live entry but a volume label or a long-name part.
constexpr unsigned char DIR_ATTR_SKIP_FILE = 0xC0 | DIR_ATTR_DIRECTORY | DIR_ATTR_VOLUME_ID;
constexpr unsigned char DIR_ATTR_SKIP_ANY = DIR_ATTR_VOLUME_ID;

// Long-name part (the 32 bytes before its short entry, in reverse order):
//   0      ordinal 1..20, 0x40 added on the last part   11  attributes 0x0F
//   13     checksum of the short entry's eleven name bytes
constexpr unsigned int LDIR_ORD = 0;
constexpr unsigned int LDIR_CHKSUM = 13;
constexpr unsigned char LDIR_ORD_MASK = 0x3F;
constexpr unsigned char LDIR_LAST = 0x40;
constexpr unsigned int LDIR_PARTS_MAX = 20;

constexpr fat_status_t FAT_STATUS_UNSYNC = 0x01;

struct fat_disk_t
{
    unsigned char fileSys;
    fat_sector_t sectorsOffset;
    unsigned int sectorsPerCluster;
    unsigned int sectorsReserved;
    unsigned int sectorsPerFAT;
    fat_sector_t sectorsTotal;
    unsigned char numberFAT;
    fat_offset_t cachedFATsector_allocateLastOffset;
    fat_sector_t cachedFATsector;
    std::array<unsigned char, FAT_SECTOR_SIZE> cachedFATbuffer;
    boolean cachedFATbuffer_dirty;
    volatile boolean cachedFATbuffer_expired;
    util_timer_handle_t cachedFATbuffer_handleTimer;
    util_scheduler_handle_t cachedFATbuffer_handlePoller;
    fat_sector_t rootDirectory;
    unsigned int rootSectors;
    fat_sector_t cachedDIRsector;
    std::array<unsigned char, FAT_SECTOR_SIZE> cachedDIRbuffer;
    fat_sector_t dataStarts;
    fat_cluster_t clustersMax;
};

struct fat_file_t
{
    fat_handle_t handle;
    unsigned char options;
    fat_sector_t dirSector;
    fat_offset_t dirOffset;
    fat_cluster_t fileCluster;
    fat_filesize_t fileSize;
    fat_filesize_t filePosition; // bytes read or written since the open
    fat_cluster_t currentCluster;
    fat_sector_t currentSector;
    fat_offset_t currentOffset;
    fat_status_t status;
    fat_sector_t cachedSector;
    std::array<unsigned char, FAT_SECTOR_SIZE> cachedBuffer;
};

fat_disk_t fat_disk{0, 0, 0, 0, 0, 0, 0, 0, 0, {}, FALSE, FALSE, 255, 255, 0, 0, 0, {}, 0, 0};
std::array<fat_file_t, FAT_FILE_SLOTS> fat_file{};
unsigned char fat_conf = 0;
std::array<unsigned char, FAT_FILESYS_INFO_SIZE> fat_filesys_info{};
std::array<unsigned char, 5> fat_file_clock{};

// ---------------------------------------------------------------------------
// Little-endian fields.

std::uint16_t ld_word (const unsigned char *p)
{
    return static_cast<std::uint16_t> (p [0] | (p [1] << 8));
}

std::uint32_t ld_dword (const unsigned char *p)
{
    return static_cast<std::uint32_t> (p [0]) | (static_cast<std::uint32_t> (p [1]) << 8) |
           (static_cast<std::uint32_t> (p [2]) << 16) | (static_cast<std::uint32_t> (p [3]) << 24);
}

void st_word (unsigned char *p, std::uint32_t v)
{
    p [0] = static_cast<unsigned char> (v & 0xFF);
    p [1] = static_cast<unsigned char> ((v >> 8) & 0xFF);
}

void st_dword (unsigned char *p, std::uint32_t v)
{
    st_word (p, v & 0xFFFF);
    st_word (p + 2, v >> 16);
}

unsigned char fat_upper (char c)
{
    const auto u = static_cast<unsigned char> (c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char> (u - ('a' - 'A')) : u;
}

// ---------------------------------------------------------------------------
// Validity rules.

boolean fat_is_cluster_valid (std::uint32_t cluster)
{
    return (cluster >= 2 && cluster <= FAT_CLUSTER_LAST_VALID &&
            cluster < static_cast<std::uint32_t> (fat_disk.sectorsPerFAT) * FAT_ENTRIES_PER_SECTOR)
               ? TRUE
               : FALSE;
}

// A cluster of the data area: what a chain read from the card may lead to.
// Anything else ends the chain.
boolean fat_is_cluster_inside (std::uint32_t cluster)
{
    return (cluster >= 2 && cluster <= static_cast<std::uint32_t> (fat_disk.clustersMax) + 1) ? TRUE : FALSE;
}

boolean fat_is_dsk_sector_valid (fat_sector_t sector)
{
    return (sector >= fat_disk.sectorsReserved && sector < fat_disk.sectorsReserved + fat_disk.sectorsPerFAT)
               ? TRUE
               : FALSE;
}

boolean fat_is_dir_sector_valid (fat_sector_t sector)
{
    return (sector >= fat_disk.rootDirectory && sector < fat_disk.rootDirectory + fat_disk.rootSectors)
               ? TRUE
               : FALSE;
}

boolean fat_is_fil_sector_valid (fat_sector_t sector)
{
    if (sector < fat_disk.dataStarts || fat_disk.sectorsPerCluster == 0)
        return FALSE;
    return fat_is_cluster_valid ((sector - fat_disk.dataStarts) / fat_disk.sectorsPerCluster + 2);
}

#define FAT_IS_CLUSTER_VALID(c)    fat_is_cluster_valid (c)
#define FAT_IS_DSK_SECTOR_VALID(s) fat_is_dsk_sector_valid (s)
#define FAT_IS_DIR_SECTOR_VALID(s) fat_is_dir_sector_valid (s)
#define FAT_IS_DIR_OFFSET_VALID(o) ((o) < FAT_SECTOR_SIZE)
#define FAT_IS_FIL_SECTOR_VALID(s) fat_is_fil_sector_valid (s)

// ---------------------------------------------------------------------------
// Card access, volume-relative.

boolean fat_sector_read (fat_sector_t sector, unsigned char *buffer)
{
    return (card_sector_read (fat_disk.sectorsOffset + sector, buffer) == CARD_SECTOR_SIZE) ? TRUE : FALSE;
}

boolean fat_sector_write (fat_sector_t sector, const unsigned char *buffer)
{
    return (card_sector_write (fat_disk.sectorsOffset + sector, buffer) == CARD_SECTOR_SIZE) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// FAT cache with delayed write-back.

fat_error_t fat_cluster_sector_sync ()
{
    if (!fat_disk.cachedFATbuffer_dirty)
        return FAT_ERROR_NONE;
    for (unsigned int copy = 0; copy < fat_disk.numberFAT; copy++)
        if (!fat_sector_write (fat_disk.cachedFATsector + copy * fat_disk.sectorsPerFAT,
                               fat_disk.cachedFATbuffer.data ()))
            return FAT_ERROR_WRITE;
    fat_disk.cachedFATbuffer_dirty = FALSE;
    return FAT_ERROR_NONE;
}

fat_error_t fat_cluster_sector_load (fat_sector_t sector)
{
    if (sector == fat_disk.cachedFATsector)
        return FAT_ERROR_NONE;
    const fat_error_t error = fat_cluster_sector_sync ();
    if (error != FAT_ERROR_NONE)
        return error;
    fat_disk.cachedFATsector = sector;
    if (!fat_sector_read (sector, fat_disk.cachedFATbuffer.data ()))
    {
        fat_disk.cachedFATsector = 0;
        return FAT_ERROR_READ;
    }
    return FAT_ERROR_NONE;
}

void fat_cluster_sector_save ()
{
    fat_disk.cachedFATbuffer_dirty = TRUE;
    if (UTIL_TIMER_HANDLE_VALID (fat_disk.cachedFATbuffer_handleTimer))
        util_timer_restart (fat_disk.cachedFATbuffer_handleTimer);
}

void fat_cluster_sector_handler_timer (const void *)
{
    util_flag_set (fat_disk.cachedFATbuffer_expired, TRUE);
}

boolean fat_cluster_sector_handler_scheduler (const void *)
{
    card_state_resume ();
    static_cast<void> (fat_cluster_sector_sync ());
    card_state_suspend ();
    return TRUE;
}

void fat_cluster_sector_init ()
{
    fat_disk.cachedFATbuffer_handlePoller =
        util_scheduler_create (fat_cluster_sector_handler_scheduler, NULL, &fat_disk.cachedFATbuffer_expired);
    UTIL_ASSERT (UTIL_SCHEDULER_HANDLE_VALID (fat_disk.cachedFATbuffer_handlePoller));
    fat_disk.cachedFATbuffer_handleTimer =
        util_timer_create (fat_cluster_sector_handler_timer, NULL, FAT_WRITEBACK_SECS);
    UTIL_ASSERT (UTIL_TIMER_HANDLE_VALID (fat_disk.cachedFATbuffer_handleTimer));
}

// FAT entry of a cluster: byte (cluster * 2) mod 512 of FAT sector
// sectorsReserved + (cluster * 2) / 512, in the first copy.
fat_sector_t fat_cluster_fat_sector (fat_cluster_t cluster)
{
    return fat_disk.sectorsReserved + (static_cast<fat_sector_t> (cluster) * 2) / FAT_SECTOR_SIZE;
}

unsigned int fat_cluster_fat_offset (fat_cluster_t cluster)
{
    return (static_cast<unsigned int> (cluster) * 2) % FAT_SECTOR_SIZE;
}

fat_sector_t fat_cluster_to_sector (fat_cluster_t cluster)
{
    UTIL_ASSERT (FAT_IS_CLUSTER_VALID (cluster));
    return (static_cast<fat_sector_t> (cluster) - 2) * fat_disk.sectorsPerCluster + fat_disk.dataStarts;
}

fat_error_t fat_cluster_getnext (fat_cluster_t cluster, fat_cluster_t *clusterNext)
{
    UTIL_ASSERT (FAT_IS_CLUSTER_VALID (cluster));
    const fat_sector_t sector = fat_cluster_fat_sector (cluster);
    UTIL_ASSERT (FAT_IS_DSK_SECTOR_VALID (sector));
    const fat_error_t error = fat_cluster_sector_load (sector);
    if (error != FAT_ERROR_NONE)
        return error;
    *clusterNext = ld_word (fat_disk.cachedFATbuffer.data () + fat_cluster_fat_offset (cluster));
    return FAT_ERROR_NONE;
}

fat_error_t fat_cluster_setentry (fat_cluster_t cluster, std::uint16_t value)
{
    UTIL_ASSERT (FAT_IS_CLUSTER_VALID (cluster));
    const fat_error_t error = fat_cluster_sector_load (fat_cluster_fat_sector (cluster));
    if (error != FAT_ERROR_NONE)
        return error;
    st_word (fat_disk.cachedFATbuffer.data () + fat_cluster_fat_offset (cluster), value);
    fat_cluster_sector_save ();
    return FAT_ERROR_NONE;
}

fat_error_t fat_cluster_setnext (fat_cluster_t cluster, fat_cluster_t clusterNew)
{
    UTIL_ASSERT (FAT_IS_CLUSTER_VALID (cluster));
    UTIL_ASSERT (FAT_IS_CLUSTER_VALID (clusterNew));
    return fat_cluster_setentry (cluster, clusterNew);
}

// Ends the chain at cluster.
fat_error_t fat_cluster_setend (fat_cluster_t cluster)
{
    return fat_cluster_setentry (cluster, FAT_CLUSTER_END);
}

fat_error_t fat_cluster_clear (fat_cluster_t cluster)
{
    return fat_cluster_setentry (cluster, 0x0000);
}

// Walks the FAT circularly from the sector of the last find, each sector at
// most once per call; the first free entry becomes an end of chain.
fat_error_t fat_cluster_allocate (fat_cluster_t *cluster)
{
    if (fat_disk.sectorsPerFAT == 0)
        return FAT_ERROR_VOLUME_FULL;
    unsigned int searched = 0;
    for (;;)
    {
        const fat_offset_t index = fat_disk.cachedFATsector_allocateLastOffset;
        const fat_error_t error = fat_cluster_sector_load (fat_disk.sectorsReserved + index);
        if (error != FAT_ERROR_NONE)
            return error;
        for (unsigned int offset = 0; offset < FAT_SECTOR_SIZE; offset += 2)
        {
            const std::uint32_t candidate = index * FAT_ENTRIES_PER_SECTOR + offset / 2;
            if (candidate > fat_disk.clustersMax)
                break;
            // Entries 0 and 1 are reserved, whatever a damaged FAT holds there.
            if (candidate < 2)
                continue;
            if (ld_word (fat_disk.cachedFATbuffer.data () + offset) == 0x0000)
            {
                st_word (fat_disk.cachedFATbuffer.data () + offset, FAT_CLUSTER_END);
                fat_cluster_sector_save ();
                *cluster = static_cast<fat_cluster_t> (candidate);
                return FAT_ERROR_NONE;
            }
        }
        fat_offset_t next = index + 1;
        if (next == fat_disk.sectorsPerFAT)
            next = 0;
        fat_disk.cachedFATsector_allocateLastOffset = next;
        if (++searched == fat_disk.sectorsPerFAT)
            return FAT_ERROR_VOLUME_FULL;
    }
}

// ---------------------------------------------------------------------------
// Directory cache; every change is written at once.

fat_error_t fat_file_sector_load (fat_sector_t sector)
{
    if (sector == fat_disk.cachedDIRsector)
        return FAT_ERROR_NONE;
    fat_disk.cachedDIRsector = sector;
    if (!fat_sector_read (sector, fat_disk.cachedDIRbuffer.data ()))
    {
        fat_disk.cachedDIRsector = 0;
        return FAT_ERROR_READ;
    }
    return FAT_ERROR_NONE;
}

fat_error_t fat_file_sector_save ()
{
    if (!fat_sector_write (fat_disk.cachedDIRsector, fat_disk.cachedDIRbuffer.data ()))
    {
        // The card may hold the old or a torn sector: read it again next time.
        fat_disk.cachedDIRsector = 0;
        return FAT_ERROR_WRITE;
    }
    return FAT_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Mounting.

fat_error_t fat_filesys_load (fat_sector_t card_sector)
{
    fat_disk.cachedDIRsector = 0;
    if (card_sector_read (card_sector, fat_disk.cachedDIRbuffer.data ()) != CARD_SECTOR_SIZE)
        return FAT_ERROR_READ;
    util_memcpy (fat_filesys_info.data (), fat_disk.cachedDIRbuffer.data (), FAT_FILESYS_INFO_SIZE);
    return FAT_ERROR_NONE;
}

boolean fat_filesys_identify ()
{
    const unsigned char *type = fat_filesys_info.data () + BS_FIL_SYS_TYPE;
    return (type [0] == 'F' && type [1] == 'A' && type [2] == 'T' && type [3] == '1' && type [4] == '6')
               ? TRUE
               : FALSE;
}

fat_error_t fat_filesys_getpartoffset ()
{
    fat_disk.cachedDIRsector = 0;
    if (card_sector_read (0, fat_disk.cachedDIRbuffer.data ()) != CARD_SECTOR_SIZE)
        return FAT_ERROR_READ;
    fat_disk.sectorsOffset = ld_dword (fat_disk.cachedDIRbuffer.data () + MBR_PART1_LBA);
    return fat_filesys_load (fat_disk.sectorsOffset);
}

// Takes the geometry; FALSE when it cannot describe a usable volume.
boolean fat_filesys_getinfo ()
{
    const unsigned char *info = fat_filesys_info.data ();
    fat_disk.sectorsPerCluster = info [BPB_SEC_PER_CLUS];
    fat_disk.sectorsReserved = ld_word (info + BPB_RSVD_SEC_CNT);
    fat_disk.numberFAT = info [BPB_NUM_FATS];
    const unsigned int entries = ld_word (info + BPB_ROOT_ENT_CNT);
    fat_disk.sectorsTotal = ld_word (info + BPB_TOT_SEC_16);
    if (fat_disk.sectorsTotal == 0)
        fat_disk.sectorsTotal = ld_dword (info + BPB_TOT_SEC_32);
    fat_disk.sectorsPerFAT = ld_word (info + BPB_FAT_SZ_16);
    fat_disk.rootDirectory = fat_disk.sectorsReserved + fat_disk.sectorsPerFAT * fat_disk.numberFAT;
    fat_disk.rootSectors = (entries * FAT_DIR_ENTRY_SIZE + FAT_SECTOR_SIZE - 1) / FAT_SECTOR_SIZE;
    fat_disk.dataStarts = fat_disk.rootDirectory + fat_disk.rootSectors;
    fat_disk.clustersMax = 0;
    if (fat_disk.sectorsPerCluster == 0 || fat_disk.sectorsReserved == 0 || fat_disk.numberFAT == 0 ||
        fat_disk.sectorsPerFAT == 0 || fat_disk.sectorsTotal <= fat_disk.dataStarts)
        return FALSE;
    std::uint32_t clusters = (fat_disk.sectorsTotal - fat_disk.dataStarts) / fat_disk.sectorsPerCluster;
    // Every data cluster must have a FAT entry and a number below the
    // reserved values.
    const std::uint32_t entries_fat = fat_disk.sectorsPerFAT * FAT_ENTRIES_PER_SECTOR;
    if (clusters > entries_fat - 2)
        clusters = entries_fat - 2;
    if (clusters > FAT_CLUSTER_LAST_VALID - 1)
        clusters = FAT_CLUSTER_LAST_VALID - 1;
    if (clusters == 0)
        return FALSE;
    fat_disk.clustersMax = static_cast<fat_cluster_t> (clusters);
    return TRUE;
}

// ---------------------------------------------------------------------------
// File slots.

fat_file_t *fat_handle_locate (fat_handle_t handle)
{
    const auto index = static_cast<unsigned char> (handle);
    if (index >= FAT_FILE_SLOTS || (fat_file [index].options & FAT_OPT_ACTIVE) == 0)
        return NULL;
    return &fat_file [index];
}

fat_file_t *fat_handle_allocate ()
{
    for (unsigned int i = 0; i < FAT_FILE_SLOTS; i++)
    {
        if ((fat_file [i].options & FAT_OPT_ACTIVE) == 0)
        {
            fat_file [i].handle = static_cast<fat_handle_t> (i);
            return &fat_file [i];
        }
    }
    return NULL;
}

// A file is identified by the place of its directory entry, so that empty
// files (first cluster 0) are told apart too.
fat_error_t fat_handle_checkifinuse (fat_sector_t dirSector, fat_offset_t dirOffset)
{
    for (const fat_file_t &slot : fat_file)
    {
        if ((slot.options & FAT_OPT_ACTIVE) != 0 && slot.dirSector == dirSector &&
            slot.dirOffset == dirOffset)
            return (slot.options & FAT_OPT_READ) != 0 ? FAT_ERROR_OPEN_READ : FAT_ERROR_OPEN_WRITE;
    }
    return FAT_ERROR_NONE;
}

void fat_handle_setup (fat_file_t *slot, fat_sector_t dirSector, fat_offset_t dirOffset,
                       fat_cluster_t cluster, fat_filesize_t size, unsigned char options)
{
    slot->dirSector = dirSector;
    slot->dirOffset = dirOffset;
    slot->fileCluster = cluster;
    slot->fileSize = size;
    slot->filePosition = 0;
    slot->currentCluster = cluster;
    slot->currentSector = 0;
    slot->currentOffset = 0;
    slot->status = 0;
    slot->cachedSector = 0;
    slot->options = static_cast<unsigned char> (options | FAT_OPT_ACTIVE);
}

fat_error_t fat_file_cache_sector_load (fat_file_t *slot, fat_sector_t sector)
{
    if (slot->cachedSector == sector)
        return FAT_ERROR_NONE;
    slot->cachedSector = sector;
    if (!fat_sector_read (sector, slot->cachedBuffer.data ()))
    {
        slot->cachedSector = 0;
        return FAT_ERROR_READ;
    }
    return FAT_ERROR_NONE;
}

fat_error_t fat_file_cache_sector_save (fat_file_t *slot)
{
    if (!fat_sector_write (slot->cachedSector, slot->cachedBuffer.data ()))
    {
        slot->cachedSector = 0;
        return FAT_ERROR_WRITE;
    }
    return FAT_ERROR_NONE;
}

// ---------------------------------------------------------------------------
// Names and directory entries.

// 8.3 comparison, a-z folded on both sides; characters after the third of
// the extension are not looked at.
boolean fat_file_name_match (const char *filename, const unsigned char *entry)
{
    unsigned int i = 0;
    for (unsigned int k = 0; k < 8; k++)
    {
        if (filename [i] != '\0' && filename [i] != '.')
        {
            if (fat_upper (filename [i]) != fat_upper (static_cast<char> (entry [k])))
                return FALSE;
            i++;
        }
        else if (entry [k] != ' ')
        {
            return FALSE;
        }
    }
    if (filename [i] != '\0')
        i++;
    for (unsigned int k = 8; k < DIR_NAME_SIZE; k++)
    {
        if (filename [i] != '\0')
        {
            if (fat_upper (filename [i]) != fat_upper (static_cast<char> (entry [k])))
                return FALSE;
            i++;
        }
        else if (entry [k] != ' ')
        {
            return FALSE;
        }
    }
    return TRUE;
}

struct fat_file_entry_t
{
    fat_sector_t dirSector;
    fat_offset_t dirOffset;
    fat_cluster_t cluster;
    fat_filesize_t size;
};

fat_error_t fat_file_locate (const char *filename, fat_file_entry_t *found,
                             unsigned char skip = DIR_ATTR_SKIP_FILE)
{
    for (unsigned int s = 0; s < fat_disk.rootSectors; s++)
    {
        const fat_sector_t sector = fat_disk.rootDirectory + s;
        const fat_error_t error = fat_file_sector_load (sector);
        if (error != FAT_ERROR_NONE)
            return error;
        for (unsigned int e = 0; e < FAT_DIR_ENTRIES_PER_SECTOR; e++)
        {
            const unsigned char *entry = fat_disk.cachedDIRbuffer.data () + e * FAT_DIR_ENTRY_SIZE;
            if (entry [DIR_NAME] == DIR_ENTRY_FREE)
                return FAT_ERROR_NOT_FOUND;
            if (entry [DIR_NAME] == DIR_ENTRY_DELETED || (entry [DIR_ATTR] & skip) != 0)
                continue;
            if (fat_file_name_match (filename, entry))
            {
                found->dirSector = sector;
                found->dirOffset = e * FAT_DIR_ENTRY_SIZE;
                found->cluster = ld_word (entry + DIR_FST_CLUS_LO);
                found->size = ld_dword (entry + DIR_FILE_SIZE);
                return FAT_ERROR_NONE;
            }
        }
    }
    return FAT_ERROR_NOT_FOUND;
}

boolean fat_file_name_char_allowed (char c)
{
    const auto u = static_cast<unsigned char> (c);
    if (u <= ' ' || u == 0x7F)
        return FALSE;
    for (const char *bad = "\"*+,/:;<=>?[\\]|"; *bad != '\0'; bad++)
        if (c == *bad)
            return FALSE;
    return TRUE;
}

// Only names that make a valid short entry are created: a base of one to
// eight characters, an extension whose first three characters are kept,
// none of the characters a short name may not hold.
fat_error_t fat_file_name_check (const char *filename)
{
    if (filename [0] == '.')
        return FAT_ERROR_NO_NAME;
    if (static_cast<unsigned char> (filename [0]) == DIR_ENTRY_DELETED)
        return FAT_ERROR_BAD_CHARACTER;
    unsigned int i = 0;
    for (; filename [i] != '\0' && filename [i] != '.'; i++)
    {
        if (!fat_file_name_char_allowed (filename [i]))
            return FAT_ERROR_BAD_CHARACTER;
        if (i == 8)
            return FAT_ERROR_NAME_LONG;
    }
    if (filename [i] == '.')
    {
        i++;
        for (unsigned int k = 0; k < 3 && filename [i] != '\0'; k++, i++)
            if (filename [i] == '.' || !fat_file_name_char_allowed (filename [i]))
                return FAT_ERROR_BAD_CHARACTER;
    }
    return FAT_ERROR_NONE;
}

void fat_file_name_encode (const char *filename, unsigned char *name)
{
    unsigned int i = 0;
    for (unsigned int k = 0; k < DIR_NAME_SIZE; k++)
    {
        if (k == 8)
        {
            if (filename [i] == '\0')
            {
                name [k] = ' ';
                continue;
            }
            i++;
        }
        if (filename [i] == '\0' || (filename [i] == '.' && k < 8))
        {
            name [k] = ' ';
        }
        else
        {
            name [k] = fat_upper (filename [i]);
            i++;
        }
    }
}

fat_error_t fat_file_entry_allocate (fat_sector_t *dirSector, fat_offset_t *dirOffset)
{
    for (unsigned int s = 0; s < fat_disk.rootSectors; s++)
    {
        const fat_sector_t sector = fat_disk.rootDirectory + s;
        const fat_error_t error = fat_file_sector_load (sector);
        if (error != FAT_ERROR_NONE)
            return error;
        for (unsigned int e = 0; e < FAT_DIR_ENTRIES_PER_SECTOR; e++)
        {
            const unsigned char first = fat_disk.cachedDIRbuffer [e * FAT_DIR_ENTRY_SIZE];
            if (first == DIR_ENTRY_FREE || first == DIR_ENTRY_DELETED)
            {
                *dirSector = sector;
                *dirOffset = e * FAT_DIR_ENTRY_SIZE;
                return FAT_ERROR_NONE;
            }
        }
    }
    return FAT_ERROR_DIRECTORY_FULL;
}

// Fine time, time (low, high), date (low, high) from one clock reading.
void fat_file_clock_buffer ()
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

// The checks every operation on a mounted volume starts with.
fat_error_t fat_check_volume ()
{
    if (!card_detect ())
        return FAT_ERROR_NO_CARD;
    if (fat_disk.fileSys != 1)
        return FAT_ERROR_NO_FILESYSTEM;
    return FAT_ERROR_NONE;
}

fat_handle_t fat_open_read (fat_file_t *slot, const char *filename, fat_options_t fileopts)
{
    fat_file_entry_t found{};
    fat_error_t error = fat_file_locate (filename, &found);
    if (error != FAT_ERROR_NONE)
        return error;
    error = fat_handle_checkifinuse (found.dirSector, found.dirOffset);
    if (error != FAT_ERROR_NONE)
        return error;
    // No file is larger than the data area; a damaged entry's size is cut to
    // it, which also bounds a read through a chain that loops.
    const std::uint64_t capacity =
        static_cast<std::uint64_t> (fat_disk.clustersMax) * fat_disk.sectorsPerCluster * FAT_SECTOR_SIZE;
    const fat_filesize_t size = (found.size > capacity) ? static_cast<fat_filesize_t> (capacity) : found.size;
    fat_handle_setup (slot, found.dirSector, found.dirOffset, found.cluster, size,
                      static_cast<unsigned char> (fileopts & (FAT_OPT_READ | FAT_OPT_SYNC)));
    return slot->handle;
}

fat_handle_t fat_open_write (fat_file_t *slot, const char *filename, fat_options_t fileopts)
{
    fat_file_entry_t found{};
    // A hidden file, a directory or another system's entry of that name
    // counts too: two entries of one name is a damaged directory.
    if (fat_file_locate (filename, &found, DIR_ATTR_SKIP_ANY) != FAT_ERROR_NOT_FOUND)
        return FAT_ERROR_EXISTS;
    fat_error_t error = fat_file_name_check (filename);
    if (error != FAT_ERROR_NONE)
        return error;
    fat_sector_t dirSector = 0;
    fat_offset_t dirOffset = 0;
    error = fat_file_entry_allocate (&dirSector, &dirOffset);
    if (error != FAT_ERROR_NONE)
        return error;
    error = fat_file_create (filename, dirOffset);
    if (error != FAT_ERROR_NONE)
        return error;
    fat_handle_setup (slot, dirSector, dirOffset, 0, 0,
                      static_cast<unsigned char> (fileopts & (FAT_OPT_WRITE | FAT_OPT_SYNC)));
    return slot->handle;
}

// Bytes transferred count also when the call fails part way: the position
// has moved past them.
void fat_file_account (fat_file_t *slot, unsigned int done, unsigned int *actual, boolean reading)
{
    if (done > 0)
    {
        if (reading)
            slot->fileSize -= done;
        else
            slot->fileSize += done;
        slot->filePosition += done;
        slot->status |= FAT_STATUS_UNSYNC;
    }
    if (actual != NULL)
        *actual = done;
}

fat_error_t fat_file_read (fat_file_t *slot, unsigned char *buffer, unsigned int length, unsigned int *done)
{
    const unsigned int n = (length < slot->fileSize) ? length : slot->fileSize;
    while (*done < n)
    {
        if (slot->currentSector == fat_disk.sectorsPerCluster)
        {
            fat_cluster_t next = 0;
            const fat_error_t error = fat_cluster_getnext (slot->currentCluster, &next);
            if (error != FAT_ERROR_NONE)
                return error;
            slot->currentCluster = next;
            slot->currentSector = 0;
        }
        // The chain may end before the size in the entry says.
        if (!fat_is_cluster_inside (slot->currentCluster))
            return FAT_ERROR_NONE;
        const fat_sector_t sector = fat_cluster_to_sector (slot->currentCluster) + slot->currentSector;
        UTIL_ASSERT (FAT_IS_FIL_SECTOR_VALID (sector));
        const unsigned int wanted = n - *done;
        const unsigned int k =
            (wanted < FAT_SECTOR_SIZE - slot->currentOffset) ? wanted : FAT_SECTOR_SIZE - slot->currentOffset;
        if (slot->currentOffset == 0 && k == FAT_SECTOR_SIZE)
        {
            if (!fat_sector_read (sector, buffer + *done))
                return FAT_ERROR_READ;
            slot->cachedSector = 0;
        }
        else
        {
            const fat_error_t error = fat_file_cache_sector_load (slot, sector);
            if (error != FAT_ERROR_NONE)
                return error;
            util_memcpy (buffer + *done, slot->cachedBuffer.data () + slot->currentOffset, k);
            slot->currentOffset = (slot->currentOffset + k) % FAT_SECTOR_SIZE;
        }
        *done += k;
        if (slot->currentOffset == 0)
            slot->currentSector++;
    }
    return FAT_ERROR_NONE;
}

// Takes back the cluster that the write just allocated and linked when
// nothing of the file reached it: the chain ends where the file's bytes end
// again. If the link cannot be undone the cluster stays the current one and
// the next write fills it.
void fat_file_cluster_release (fat_file_t *slot, fat_cluster_t previous, fat_sector_t previousSector)
{
    const fat_cluster_t cluster = slot->currentCluster;
    if (fat_is_cluster_inside (previous))
    {
        if (fat_cluster_setend (previous) != FAT_ERROR_NONE)
            return;
    }
    else
    {
        slot->fileCluster = 0;
    }
    // A failure here leaves a lost cluster, outside every chain.
    static_cast<void> (fat_cluster_clear (cluster));
    slot->currentCluster = previous;
    slot->currentSector = previousSector;
}

// The data part of one step of a write: k bytes to the current position.
fat_error_t fat_file_write_sector (fat_file_t *slot, fat_sector_t sector, const unsigned char *data,
                                   unsigned int k)
{
    if (slot->currentOffset == 0 && k == FAT_SECTOR_SIZE)
    {
        if (!fat_sector_write (sector, data))
            return FAT_ERROR_WRITE;
        slot->cachedSector = 0;
        return FAT_ERROR_NONE;
    }
    fat_error_t error = fat_file_cache_sector_load (slot, sector);
    if (error != FAT_ERROR_NONE)
        return error;
    util_memcpy (slot->cachedBuffer.data () + slot->currentOffset, data, k);
    error = fat_file_cache_sector_save (slot);
    if (error != FAT_ERROR_NONE)
        return error;
    slot->currentOffset = (slot->currentOffset + k) % FAT_SECTOR_SIZE;
    return FAT_ERROR_NONE;
}

fat_error_t fat_file_write (fat_file_t *slot, const unsigned char *buffer, unsigned int length,
                            unsigned int *done)
{
    while (*done < length)
    {
        // Where the chain ended before this step, when the step allocates.
        boolean allocated = FALSE;
        fat_cluster_t previous = 0;
        fat_sector_t previousSector = 0;
        if (!fat_is_cluster_inside (slot->currentCluster) ||
            slot->currentSector == fat_disk.sectorsPerCluster)
        {
            allocated = TRUE;
            previous = fat_is_cluster_inside (slot->currentCluster) ? slot->currentCluster : 0;
            previousSector = slot->currentSector;
            fat_cluster_t cluster = 0;
            fat_error_t error = fat_cluster_allocate (&cluster);
            if (error != FAT_ERROR_NONE)
                return error;
            if (fat_is_cluster_inside (slot->currentCluster))
            {
                error = fat_cluster_setnext (slot->currentCluster, cluster);
                if (error != FAT_ERROR_NONE)
                {
                    static_cast<void> (fat_cluster_clear (cluster));
                    return error;
                }
            }
            else
            {
                slot->fileCluster = cluster;
            }
            slot->currentCluster = cluster;
            slot->currentSector = 0;
        }
        const fat_sector_t sector = fat_cluster_to_sector (slot->currentCluster) + slot->currentSector;
        UTIL_ASSERT (FAT_IS_FIL_SECTOR_VALID (sector));
        const unsigned int wanted = length - *done;
        const unsigned int k =
            (wanted < FAT_SECTOR_SIZE - slot->currentOffset) ? wanted : FAT_SECTOR_SIZE - slot->currentOffset;
        const fat_error_t error = fat_file_write_sector (slot, sector, buffer + *done, k);
        if (error != FAT_ERROR_NONE)
        {
            if (allocated)
                fat_file_cluster_release (slot, previous, previousSector);
            return error;
        }
        *done += k;
        if (slot->currentOffset == 0)
            slot->currentSector++;
    }
    return FAT_ERROR_NONE;
}

// Checksum of a short name that its long-name parts carry.
unsigned char fat_file_name_checksum (const unsigned char *name)
{
    unsigned int sum = 0;
    for (unsigned int k = 0; k < DIR_NAME_SIZE; k++)
        sum = (((sum & 1) << 7) + (sum >> 1) + name [k]) & 0xFF;
    return static_cast<unsigned char> (sum);
}

// Number of long-name parts that belong to the short entry with root
// directory index `index`: the entries directly before it holding ordinals
// 1, 2, ... and its checksum, up to the one flagged last. Anything else ends
// the run, so another file's parts are never counted.
fat_error_t fat_file_longname_count (unsigned int index, unsigned int *count)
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
fat_error_t fat_file_entry_delete (const fat_file_entry_t &found)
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

    if (fat_filesys_load (fat_disk.sectorsOffset) != FAT_ERROR_NONE || !fat_filesys_identify ())
    {
        const fat_error_t error = fat_filesys_getpartoffset ();
        if (error != FAT_ERROR_NONE)
            return error;
        if (!fat_filesys_identify ())
            return FAT_ERROR_NO_FILESYSTEM;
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
    fat_file_t *slot = fat_handle_locate (handle);
    fat_error_t error = fat_check_volume ();
    if (error == FAT_ERROR_NONE)
        error = fat_transfer_check (slot, FAT_OPT_READ, buffer, length);
    if (error != FAT_ERROR_NONE)
        return error;
    unsigned int done = 0;
    error = fat_file_read (slot, buffer, length, &done);
    fat_file_account (slot, done, actual, TRUE);
    if (error != FAT_ERROR_NONE)
        return error;
    if ((slot->options & FAT_OPT_SYNC) != 0)
        return fat_sync (slot);
    return FAT_ERROR_NONE;
}

fat_error_t fat_write (fat_handle_t handle, const unsigned char *buffer, unsigned int length,
                       unsigned int *actual)
{
    if (fat_host_active ())
        return fat_host_write (handle, buffer, length, actual);
    fat_file_t *slot = fat_handle_locate (handle);
    fat_error_t error = fat_check_volume ();
    if (error == FAT_ERROR_NONE)
        error = fat_transfer_check (slot, FAT_OPT_WRITE, buffer, length);
    if (error != FAT_ERROR_NONE)
        return error;
    unsigned int done = 0;
    error = fat_file_write (slot, buffer, length, &done);
    fat_file_account (slot, done, actual, FALSE);
    if (error != FAT_ERROR_NONE)
        return error;
    if ((slot->options & FAT_OPT_SYNC) == 0)
        return FAT_ERROR_NONE;
    // The chain goes to the card before the entry that points into it, as
    // in fat_close; while it cannot, the entry keeps its old size.
    error = fat_cluster_sector_sync ();
    if (error != FAT_ERROR_NONE)
        return error;
    return fat_sync (slot);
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

// ---------------------------------------------------------------------------
// Self-test.

namespace
{
constexpr unsigned int FAT_TEST_BUFFER = 16384;
constexpr unsigned int FAT_TEST_FILE = 8192;

// Handles the test holds, closed when a step fails part way.
std::array<fat_handle_t, FAT_FILE_SLOTS + 1> fat_test_handles{};

void fat_test_track (fat_handle_t handle)
{
    for (fat_handle_t &held : fat_test_handles)
    {
        if (held < 0)
        {
            held = handle;
            return;
        }
    }
}

fat_error_t fat_test_close (fat_handle_t handle)
{
    for (fat_handle_t &held : fat_test_handles)
        if (held == handle)
            held = -1;
    return fat_close (handle);
}

void fat_test_print ()
{
    util_printf ("fatlib:\n");
    util_printf ("\tconfig: %s\n", "none");
    util_printf ("disk-info:\n");
    util_printf ("\tfile-system=%s\n", fat_disk.fileSys == 1 ? "fat16" : "unknown");
    util_printf ("\tsectors: offset=%lu, reserved=%d, total=%lu\n",
                 static_cast<unsigned long> (fat_disk.sectorsOffset),
                 static_cast<int> (fat_disk.sectorsReserved),
                 static_cast<unsigned long> (fat_disk.sectorsTotal));
    util_printf ("\tfat: sector-offset=%d, sectors-per-fat=%d, number-of-fat=%d, sectors-per-cluster=%d\n",
                 static_cast<int> (fat_disk.sectorsReserved), static_cast<int> (fat_disk.sectorsPerFAT),
                 static_cast<int> (fat_disk.numberFAT), static_cast<int> (fat_disk.sectorsPerCluster));
    util_printf ("\tdirectory: sector-offset=%lu, sector-count=%d\n",
                 static_cast<unsigned long> (fat_disk.rootDirectory),
                 static_cast<int> (fat_disk.rootSectors));
    util_printf ("\tdata: sector-offset=%lu\n", static_cast<unsigned long> (fat_disk.dataStarts));
    util_printf ("\tcached: fat-sector=%lu, dir-sector=%lu, fat-alloc-offset=%d\n",
                 static_cast<unsigned long> (fat_disk.cachedFATsector),
                 static_cast<unsigned long> (fat_disk.cachedDIRsector),
                 static_cast<int> (fat_disk.cachedFATsector_allocateLastOffset));
    util_printf ("file-info:\n");
    for (unsigned int i = 0; i < FAT_FILE_SLOTS; i++)
    {
        const fat_file_t &slot = fat_file [i];
        const boolean active = (slot.options & FAT_OPT_ACTIVE) != 0 ? TRUE : FALSE;
        util_printf ("\tfile-handle=%d, active=%s\n", static_cast<int> (i), active ? "yes" : "no");
        if (!active)
            continue;
        util_printf ("\t\toption: %s%s%s%s\n", "active ", (slot.options & FAT_OPT_READ) != 0 ? "read " : "",
                     (slot.options & FAT_OPT_WRITE) != 0 ? "write " : "",
                     (slot.options & FAT_OPT_SYNC) != 0 ? "sync " : "");
        util_printf ("\t\tdirectory: sector=%lu, offset=%d\n", static_cast<unsigned long> (slot.dirSector),
                     static_cast<int> (slot.dirOffset));
        util_printf ("\t\tfile: cluster=%u, size=%lu\n", static_cast<unsigned int> (slot.fileCluster),
                     static_cast<unsigned long> (slot.fileSize));
        util_printf ("\t\tcurrent: cluster=%u, sector=%lu, offset=%d\n",
                     static_cast<unsigned int> (slot.currentCluster),
                     static_cast<unsigned long> (slot.currentSector), static_cast<int> (slot.currentOffset));
        util_printf ("\t\tcached: sector=%lu\n", static_cast<unsigned long> (slot.cachedSector));
        util_printf ("\t\tstatus: %s\n", (slot.status & FAT_STATUS_UNSYNC) != 0 ? "unsync " : "");
    }
}

// Bytes of the test pattern are written and read in three whole sectors,
// then single bytes up to single_end, then random pieces of 1..1024 bytes.
unsigned int fat_test_piece (unsigned int offset, unsigned int single_end)
{
    if (offset < 3 * FAT_SECTOR_SIZE)
        return FAT_SECTOR_SIZE;
    if (offset < single_end)
        return 1;
    const unsigned int piece = util_rand () % 1024 + 1;
    return (piece < FAT_TEST_FILE - offset) ? piece : FAT_TEST_FILE - offset;
}

test_result_t fat_test_run (unsigned char *data)
{
    unsigned char *const back = data + FAT_TEST_FILE;
    for (unsigned int i = 0; i < FAT_TEST_FILE; i++)
        data [i] = static_cast<unsigned char> ((i / 256 + i) % 256);

    char name [16];
    unsigned int number = 0;
    TEST_CHECK (fat_test_name (name, &number));
    util_rand_seed (FAT_TEST_FILE);
    unsigned int actual = 0;

    // 1: write.
    fat_handle_t handle = fat_open (name, FAT_OPT_WRITE);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    for (unsigned int offset = 0; offset < FAT_TEST_FILE;)
    {
        const unsigned int piece = fat_test_piece (offset, 1630);
        TEST_CHECK (fat_write (handle, data + offset, piece, &actual) == FAT_ERROR_NONE);
        TEST_CHECK (actual == piece);
        offset += piece;
    }
    TEST_CHECK (fat_write (handle, data, 0, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_write (handle, NULL, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_write (static_cast<fat_handle_t> (handle + 1), data, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);

    // 2: read back.
    handle = fat_open (name, FAT_OPT_READ);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    util_memset (back, 0, FAT_TEST_FILE);
    for (unsigned int offset = 0; offset < FAT_TEST_FILE;)
    {
        const unsigned int piece = fat_test_piece (offset, 2048);
        TEST_CHECK (fat_read (handle, back + offset, piece, &actual) == FAT_ERROR_NONE);
        TEST_CHECK (actual == piece);
        offset += piece;
    }
    TEST_CHECK (util_memcmp (data, back, FAT_TEST_FILE) == 0);
    TEST_CHECK (fat_read (handle, back, 0, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_read (handle, NULL, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_read (static_cast<fat_handle_t> (handle + 1), back, 1, &actual) != FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);

    // 3: sharing and the four handles.
    handle = fat_open (name, FAT_OPT_READ);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    TEST_CHECK (!FAT_HANDLE_VALID (fat_open (name, FAT_OPT_READ)));
    TEST_CHECK (!FAT_HANDLE_VALID (fat_open (name, FAT_OPT_WRITE)));
    std::array<fat_handle_t, 3> more{};
    char other [16];
    for (unsigned int i = 0; i < more.size (); i++)
    {
        util_makenumberedfn (other, "TEST", "TMP", number + 1 + i);
        more [i] = fat_open (other, FAT_OPT_WRITE);
        TEST_CHECK (FAT_HANDLE_VALID (more [i]));
        fat_test_track (more [i]);
    }
    util_makenumberedfn (other, "TEST", "TMP", number + 4);
    const fat_handle_t fifth = fat_open (other, FAT_OPT_WRITE);
    if (FAT_HANDLE_VALID (fifth))
    {
        fat_close (fifth);
        static_cast<void> (fat_unlink (other));
    }
    TEST_CHECK (fifth == FAT_ERROR_BAD_HANDLE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    for (const fat_handle_t h : more)
        TEST_CHECK (fat_test_close (h) == FAT_ERROR_NONE);
    for (unsigned int i = 0; i < 4; i++)
    {
        util_makenumberedfn (other, "TEST", "TMP", number + i);
        TEST_CHECK (fat_unlink (other) == FAT_ERROR_NONE);
    }

    // 4: the sync option.
    char second [16];
    util_makenumberedfn (second, "TEST", "TMP", number + 1);
    handle = fat_open (name, FAT_OPT_WRITE | FAT_OPT_SYNC);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    const fat_handle_t handle2 = fat_open (second, FAT_OPT_WRITE | FAT_OPT_SYNC);
    TEST_CHECK (FAT_HANDLE_VALID (handle2));
    fat_test_track (handle2);
    for (unsigned int offset = 0; offset < 2048; offset += 256)
    {
        TEST_CHECK (fat_write (handle, data + offset, 256, &actual) == FAT_ERROR_NONE);
        TEST_CHECK (actual == 256);
    }
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle2) == FAT_ERROR_NONE);
    handle = fat_open (name, FAT_OPT_READ | FAT_OPT_SYNC);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    TEST_CHECK (fat_read (handle, back, 256, &actual) == FAT_ERROR_NONE && actual == 256);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    handle = fat_open (name, FAT_OPT_READ);
    TEST_CHECK (FAT_HANDLE_VALID (handle));
    fat_test_track (handle);
    TEST_CHECK (fat_read (handle, back, 256, &actual) == FAT_ERROR_NONE && actual == 256);
    TEST_CHECK (util_memcmp (data, back, 256) == 0);
    TEST_CHECK (fat_flush () == FAT_ERROR_NONE);
    TEST_CHECK (fat_test_close (handle) == FAT_ERROR_NONE);
    TEST_CHECK (fat_unlink (name) == FAT_ERROR_NONE);
    TEST_CHECK (fat_unlink (second) == FAT_ERROR_NONE);

    if (debug_trace)
        fat_test_print ();
    return 0;
}
} // namespace

boolean fat_test_name (char *name, unsigned int *number)
{
    UTIL_ASSERT (name != NULL);
    UTIL_ASSERT (number != NULL);
    for (*number = 0; *number < 990U; (*number)++)
    {
        util_makenumberedfn (name, "TEST", "TMP", *number);
        const fat_handle_t probe = fat_open (name, FAT_OPT_READ);
        if (!FAT_HANDLE_VALID (probe))
            return TRUE;
        fat_close (probe);
    }
    return FALSE;
}

test_result_t fat_test ()
{
    fat_test_handles.fill (-1);
    unsigned char *const data = util_buffer_alloc (FAT_TEST_BUFFER);
    test_result_t result = 0;
    if (data == NULL)
        result = __LINE__;
    else
        result = fat_test_run (data);
    for (const fat_handle_t held : fat_test_handles)
        if (held >= 0)
            static_cast<void> (fat_close (held));
    util_buffer_reset ();
    return result;
}
