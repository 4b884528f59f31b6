// What the pieces of the FAT16 module share: the volume's and the open
// files' state, the validity rules its assertions check, volume-relative
// sector access, and the operations each piece offers the others. Users of
// the file system include storage/mod_filefatfs.h only.
#ifndef ZENDREL_STORAGE_MOD_FILEFATFS_INT_H
#define ZENDREL_STORAGE_MOD_FILEFATFS_INT_H

#include <array>
#include <cstdint>

#include "storage/mod_filefatfs.h"
#include "storage/mod_filefatfs_disk.h"
#include "storage/mod_filespisd.h"
#include "util/mod_util.h"

namespace filefatfs
{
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

struct fat_file_entry_t
{
    fat_sector_t dirSector;
    fat_offset_t dirOffset;
    fat_cluster_t cluster;
    fat_filesize_t size;
};

// The mounted volume and the four file slots.
extern fat_disk_t fat_disk;
extern std::array<fat_file_t, FAT_FILE_SLOTS> fat_file;

// ---------------------------------------------------------------------------
// Validity rules.

inline boolean fat_is_cluster_valid (std::uint32_t cluster)
{
    return (cluster >= 2 && cluster <= FAT_CLUSTER_LAST_VALID &&
            cluster < static_cast<std::uint32_t> (fat_disk.sectorsPerFAT) * FAT_ENTRIES_PER_SECTOR)
               ? TRUE
               : FALSE;
}

// A cluster of the data area: what a chain read from the card may lead to.
// Anything else ends the chain.
inline boolean fat_is_cluster_inside (std::uint32_t cluster)
{
    return (cluster >= 2 && cluster <= static_cast<std::uint32_t> (fat_disk.clustersMax) + 1) ? TRUE : FALSE;
}

inline boolean fat_is_dsk_sector_valid (fat_sector_t sector)
{
    return (sector >= fat_disk.sectorsReserved && sector < fat_disk.sectorsReserved + fat_disk.sectorsPerFAT)
               ? TRUE
               : FALSE;
}

inline boolean fat_is_dir_sector_valid (fat_sector_t sector)
{
    return (sector >= fat_disk.rootDirectory && sector < fat_disk.rootDirectory + fat_disk.rootSectors)
               ? TRUE
               : FALSE;
}

inline boolean fat_is_fil_sector_valid (fat_sector_t sector)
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

inline boolean fat_sector_read (fat_sector_t sector, unsigned char *buffer)
{
    return (card_sector_read (fat_disk.sectorsOffset + sector, buffer) == CARD_SECTOR_SIZE) ? TRUE : FALSE;
}

inline boolean fat_sector_write (fat_sector_t sector, const unsigned char *buffer)
{
    return (card_sector_write (fat_disk.sectorsOffset + sector, buffer) == CARD_SECTOR_SIZE) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// FAT sector cache and cluster chains (mod_filefatfs_fat.cpp).

// Writes the cached FAT sector to every FAT copy when it changed.
fat_error_t fat_cluster_sector_sync ();
// Registers the write-back task and its timer.
void fat_cluster_sector_init ();
fat_sector_t fat_cluster_to_sector (fat_cluster_t cluster);
fat_error_t fat_cluster_getnext (fat_cluster_t cluster, fat_cluster_t *clusterNext);
fat_error_t fat_cluster_setnext (fat_cluster_t cluster, fat_cluster_t clusterNew);
fat_error_t fat_cluster_setend (fat_cluster_t cluster);
fat_error_t fat_cluster_clear (fat_cluster_t cluster);
fat_error_t fat_cluster_allocate (fat_cluster_t *cluster);

// ---------------------------------------------------------------------------
// Mounting and the directory sector cache (mod_filefatfs_dir.cpp).

fat_error_t fat_file_sector_load (fat_sector_t sector);
fat_error_t fat_file_sector_save ();
fat_error_t fat_filesys_load (fat_sector_t card_sector);
boolean fat_filesys_identify ();
// The kind of volume whose boot sector was loaded last when it is not FAT16
// but another that a user may have formatted the card with ("FAT12",
// "FAT32", "exFAT", "NTFS"); NULL when the sector shows none of them.
const char *fat_filesys_other ();
fat_error_t fat_filesys_getpartoffset ();
boolean fat_filesys_getinfo ();

// ---------------------------------------------------------------------------
// 8.3 names (mod_filefatfs_name.cpp).

boolean fat_file_name_match (const char *filename, const unsigned char *entry);
fat_error_t fat_file_name_check (const char *filename);
void fat_file_name_encode (const char *filename, unsigned char *name);
unsigned char fat_file_name_checksum (const unsigned char *name);

// ---------------------------------------------------------------------------
// Directory entries (mod_filefatfs_entry.cpp).

fat_error_t fat_file_locate (const char *filename, fat_file_entry_t *found,
                             unsigned char skip = DIR_ATTR_SKIP_FILE);
fat_error_t fat_file_entry_allocate (fat_sector_t *dirSector, fat_offset_t *dirOffset);
fat_error_t fat_file_create (const char *filename, fat_offset_t dirOffset);
fat_error_t fat_sync (fat_file_t *slot);
fat_error_t fat_file_unlink (const fat_file_entry_t &found);

// ---------------------------------------------------------------------------
// File slots (mod_filefatfs_file.cpp).

fat_file_t *fat_handle_locate (fat_handle_t handle);
fat_file_t *fat_handle_allocate ();
fat_error_t fat_handle_checkifinuse (fat_sector_t dirSector, fat_offset_t dirOffset);
fat_handle_t fat_open_read (fat_file_t *slot, const char *filename, fat_options_t fileopts);
fat_handle_t fat_open_write (fat_file_t *slot, const char *filename, fat_options_t fileopts);

// ---------------------------------------------------------------------------
// The data path (mod_filefatfs_data.cpp).

void fat_file_account (fat_file_t *slot, unsigned int done, unsigned int *actual, boolean reading);
fat_error_t fat_file_read (fat_file_t *slot, unsigned char *buffer, unsigned int length, unsigned int *done);
fat_error_t fat_file_write (fat_file_t *slot, const unsigned char *buffer, unsigned int length,
                            unsigned int *done);
} // namespace filefatfs

#endif
