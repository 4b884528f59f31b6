// File slots: the four open files, and opening a slot on a file to read or
// on a new entry to write.
#include "storage/mod_filefatfs_int.h"

namespace filefatfs
{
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

static void fat_handle_setup (fat_file_t *slot, fat_sector_t dirSector, fat_offset_t dirOffset,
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
} // namespace filefatfs
