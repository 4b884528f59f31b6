// What every board layer for the board's own processor shares: the board
// has no host directory, so the card is the only file system, and the C
// library gets no heap.
#include <cstddef>

#include "storage/mod_filehost.h"

// The board has no host directory: the card is the only file system.

boolean fat_host_active ()
{
    return FALSE;
}

fat_handle_t fat_host_open (const char *filename, fat_options_t fileopts)
{
    static_cast<void> (filename);
    static_cast<void> (fileopts);
    return FAT_ERROR_NOT_FOUND;
}

fat_error_t fat_host_read (fat_handle_t handle, unsigned char *buffer, unsigned int length,
                           unsigned int *actual)
{
    static_cast<void> (handle);
    static_cast<void> (buffer);
    static_cast<void> (length);
    static_cast<void> (actual);
    return FAT_ERROR_BAD_HANDLE;
}

fat_error_t fat_host_write (fat_handle_t handle, const unsigned char *buffer, unsigned int length,
                            unsigned int *actual)
{
    static_cast<void> (handle);
    static_cast<void> (buffer);
    static_cast<void> (length);
    static_cast<void> (actual);
    return FAT_ERROR_BAD_HANDLE;
}

fat_error_t fat_host_tell (fat_handle_t handle, fat_filesize_t *filesize)
{
    static_cast<void> (handle);
    static_cast<void> (filesize);
    return FAT_ERROR_BAD_HANDLE;
}

fat_error_t fat_host_close (fat_handle_t handle)
{
    static_cast<void> (handle);
    return FAT_ERROR_BAD_HANDLE;
}

fat_error_t fat_host_unlink (const char *filename)
{
    static_cast<void> (filename);
    return FAT_ERROR_NONE;
}

fat_error_t fat_host_term ()
{
    return FAT_ERROR_NONE;
}

// The firmware has no heap, and the board gives the C library none: any
// attempt to grow one fails.
extern "C" void *_sbrk (std::ptrdiff_t increment);
extern "C" void *_sbrk (std::ptrdiff_t increment)
{
    static_cast<void> (increment);
    return reinterpret_cast<void *> (-1);
}
