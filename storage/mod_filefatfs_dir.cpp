// Mounting: the volume's boot sector, found at card sector 0 or at the first
// partition, and its geometry; and the cache of the root directory's sector,
// whose every change is written at once.
#include "storage/mod_filefatfs_int.h"

namespace filefatfs
{
namespace
{
std::array<unsigned char, FAT_FILESYS_INFO_SIZE> fat_filesys_info{};
} // namespace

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

const char *fat_filesys_other ()
{
    // Where each kind writes its name into its boot sector.
    struct
    {
        unsigned int offset;
        const char *label;
        const char *name;
    } static constexpr kinds [] = {
        {BS_FIL_SYS_TYPE, "FAT12   ", "FAT12"},
        {BS_FIL_SYS_TYPE_32, "FAT32   ", "FAT32"},
        {BS_OEM_NAME, "EXFAT   ", "exFAT"},
        {BS_OEM_NAME, "NTFS    ", "NTFS"},
    };
    const unsigned char *sector = fat_disk.cachedDIRbuffer.data ();
    for (const auto &kind : kinds)
        if (util_memcmp (sector + kind.offset, kind.label, 8) == 0)
            return kind.name;
    return NULL;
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
} // namespace filefatfs
