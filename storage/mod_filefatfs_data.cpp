// The data path: reading and writing a file's bytes through its slot's
// sector buffer, following and growing its cluster chain.
#include "storage/mod_filefatfs_int.h"

namespace filefatfs
{
static fat_error_t fat_file_cache_sector_load (fat_file_t *slot, fat_sector_t sector)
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

static fat_error_t fat_file_cache_sector_save (fat_file_t *slot)
{
    if (!fat_sector_write (slot->cachedSector, slot->cachedBuffer.data ()))
    {
        slot->cachedSector = 0;
        return FAT_ERROR_WRITE;
    }
    return FAT_ERROR_NONE;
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
static void fat_file_cluster_release (fat_file_t *slot, fat_cluster_t previous, fat_sector_t previousSector)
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
static fat_error_t fat_file_write_sector (fat_file_t *slot, fat_sector_t sector, const unsigned char *data,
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
} // namespace filefatfs
