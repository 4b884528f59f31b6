// The FAT: its sector cache with delayed write-back, cluster chains and the
// cluster allocator.
#include "storage/mod_filefatfs_int.h"

namespace filefatfs
{
namespace
{
// Handed to util_timer_create as the write-back delay. Every change of the cached sector restarts
// the timer, so a run of changes can share one write.
constexpr std::uint32_t FAT_WRITEBACK_SECS = 5;
} // namespace

// cachedFATsector is a sector of the first copy, and each further copy lies sectorsPerFAT later:
// with 200 sectors per FAT, sector 2 also goes to 202. The dirty flag is cleared only after all
// copies are written, so after a failure the next sync writes them all again.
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

static fat_error_t fat_cluster_sector_load (fat_sector_t sector)
{
    if (sector == fat_disk.cachedFATsector)
        return FAT_ERROR_NONE;
    // The buffer is about to be overwritten, so pending changes go out first. If that fails, the
    // old sector stays cached and dirty.
    const fat_error_t error = fat_cluster_sector_sync ();
    if (error != FAT_ERROR_NONE)
        return error;
    fat_disk.cachedFATsector = sector;
    if (!fat_sector_read (sector, fat_disk.cachedFATbuffer.data ()))
    {
        // The buffer no longer matches a known sector. Sector 0 lies before the FAT as long as
        // sectorsReserved is at least 1, so the next load cannot take it for a hit.
        fat_disk.cachedFATsector = 0;
        return FAT_ERROR_READ;
    }
    return FAT_ERROR_NONE;
}

static void fat_cluster_sector_save ()
{
    fat_disk.cachedFATbuffer_dirty = TRUE;
    // Until fat_cluster_sector_init has created the timer, a change waits for an explicit sync or
    // for the load of another sector.
    if (UTIL_TIMER_HANDLE_VALID (fat_disk.cachedFATbuffer_handleTimer))
        util_timer_restart (fat_disk.cachedFATbuffer_handleTimer);
}

static void fat_cluster_sector_handler_timer (const void *)
{
    // Only raises the flag the poller was created with; the card is accessed later, in the
    // scheduler handler.
    util_flag_set (fat_disk.cachedFATbuffer_expired, TRUE);
}

static boolean fat_cluster_sector_handler_scheduler (const void *)
{
    card_state_resume ();
    // The error can be dropped here: the buffer stays dirty, so a later sync or load tries again.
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
static fat_sector_t fat_cluster_fat_sector (fat_cluster_t cluster)
{
    return fat_disk.sectorsReserved + (static_cast<fat_sector_t> (cluster) * 2) / FAT_SECTOR_SIZE;
}

static unsigned int fat_cluster_fat_offset (fat_cluster_t cluster)
{
    // Cluster 300 is byte 600 of the FAT: offset 88 in its second sector.
    return (static_cast<unsigned int> (cluster) * 2) % FAT_SECTOR_SIZE;
}

fat_sector_t fat_cluster_to_sector (fat_cluster_t cluster)
{
    UTIL_ASSERT (FAT_IS_CLUSTER_VALID (cluster));
    // The data area begins with cluster 2. With 4 sectors per cluster and dataStarts 433, cluster
    // 5 starts at 3 * 4 + 433 = 445.
    return (static_cast<fat_sector_t> (cluster) - 2) * fat_disk.sectorsPerCluster + fat_disk.dataStarts;
}

// Hands out the raw entry, which may be 0, an end mark or a damaged value, so the caller must
// check it before following it. On an error *clusterNext is left as it was.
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

static fat_error_t fat_cluster_setentry (fat_cluster_t cluster, std::uint16_t value)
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

// Frees this one entry only. To free a chain, read the next cluster before clearing, as the link
// is lost here.
fat_error_t fat_cluster_clear (fat_cluster_t cluster)
{
    return fat_cluster_setentry (cluster, 0x0000);
}

// Walks the FAT circularly from the sector of the last find, each sector at
// most once per call; the first free entry becomes an end of chain.
fat_error_t fat_cluster_allocate (fat_cluster_t *cluster)
{
    // With no FAT sectors the loop's count, already 1 at its first test, would not match 0.
    if (fat_disk.sectorsPerFAT == 0)
        return FAT_ERROR_VOLUME_FULL;
    unsigned int searched = 0;
    for (;;)
    {
        // A find leaves this index in place, so the next search starts in the same, probably still
        // cached, sector.
        const fat_offset_t index = fat_disk.cachedFATsector_allocateLastOffset;
        const fat_error_t error = fat_cluster_sector_load (fat_disk.sectorsReserved + index);
        if (error != FAT_ERROR_NONE)
            return error;
        for (unsigned int offset = 0; offset < FAT_SECTOR_SIZE; offset += 2)
        {
            // Data clusters are numbered 2 to clustersMax + 1: the last
            // one is the volume's too.
            const std::uint32_t candidate = index * FAT_ENTRIES_PER_SECTOR + offset / 2;
            // Leaves only this sector's scan; the search still wraps to the FAT's start. With
            // clustersMax 1000 the last candidate is 1001.
            if (candidate > static_cast<std::uint32_t> (fat_disk.clustersMax) + 1U)
                break;
            // Entries 0 and 1 are reserved, whatever a damaged FAT holds there.
            if (candidate < 2)
                continue;
            if (ld_word (fat_disk.cachedFATbuffer.data () + offset) == 0x0000)
            {
                // Marked as used at once, so a second call cannot return the same cluster before
                // the caller links it.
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
} // namespace filefatfs
