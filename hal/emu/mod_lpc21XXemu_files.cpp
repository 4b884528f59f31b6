// Host-directory file mode (option -d): the files of a host directory stand
// in for the card's root directory. A handle is the host's descriptor.
//
// At most four files are open at once, counted here: that is the limit the
// firmware relies on, and it holds whatever other descriptors the process
// has (an absolute descriptor ceiling would refuse every open in a process
// that holds more descriptors, and allow a fifth in one that holds fewer).
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "hal/emu/mod_lpc21XXemu.h"
// Declared beside the file system whose contract it takes over (see there).
#include "storage/mod_filehost.h"

namespace
{
constexpr int EMU_FILE_MAP_SIZE = 128;
constexpr unsigned int EMU_FILE_OPEN_MAX = FAT_FILE_SLOTS;
constexpr unsigned int EMU_FILE_PATH_SIZE = 128;
// The largest file a FAT16 card holds: its size is a 32-bit count.
constexpr std::uint64_t EMU_FILE_SIZE_MAX = 0xFFFFFFFFU;

// Per descriptor: 0 not opened here, else the options it was opened with.
std::array<fat_options_t, EMU_FILE_MAP_SIZE> emu_file_map{};
unsigned int emu_file_open_count = 0;

// emu_file_dir "/" filename, at most 127 characters; FALSE when longer.
boolean emu_file_path (char *path, const char *filename)
{
    if (std::strlen (emu_file_dir) + 1 + std::strlen (filename) >= EMU_FILE_PATH_SIZE)
        return FALSE;
    std::strcpy (path, emu_file_dir);
    std::strcat (path, "/");
    std::strcat (path, filename);
    return TRUE;
}

fat_options_t emu_file_mode (fat_handle_t handle)
{
    if (handle < 0)
        return 0;
    // The map covers every handle on this board; the check keeps it so if
    // the handle type ever widens.
    const auto index = static_cast<std::size_t> (handle);
    if (index >= static_cast<std::size_t> (EMU_FILE_MAP_SIZE))
        return 0;
    return emu_file_map [index];
}

fat_error_t emu_file_checks (fat_handle_t handle, const void *buffer, unsigned int length, fat_options_t mode)
{
    const fat_options_t opened = emu_file_mode (handle);
    if (opened == 0)
        return FAT_ERROR_BAD_HANDLE;
    if ((opened & mode) == 0)
        return FAT_ERROR_WRONG_MODE;
    if (buffer == NULL)
        return FAT_ERROR_BUFFER;
    if (length == 0)
        return FAT_ERROR_LENGTH;
    return FAT_ERROR_NONE;
}
} // namespace

boolean fat_host_active ()
{
    return (emu_file_dir != NULL) ? TRUE : FALSE;
}

fat_handle_t fat_host_open (const char *filename, fat_options_t fileopts)
{
    UTIL_ASSERT (filename != NULL);
    const fat_options_t mode = fileopts & (FAT_OPT_READ | FAT_OPT_WRITE);
    char path [EMU_FILE_PATH_SIZE];
    if (!emu_file_path (path, filename))
        return FAT_ERROR_NOT_FOUND;
    if (emu_file_open_count >= EMU_FILE_OPEN_MAX)
        return FAT_ERROR_BAD_HANDLE;

    const boolean reading = (mode == FAT_OPT_READ) ? TRUE : FALSE;
    const int fd = reading ? ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return FAT_ERROR_NOT_FOUND;
    if (fd >= EMU_FILE_MAP_SIZE)
    {
        ::close (fd);
        if (!reading)
            ::unlink (path);
        return FAT_ERROR_BAD_HANDLE;
    }
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        if (!reading)
        {
            ::unlink (path);
            return FAT_ERROR_OPEN_WRITE;
        }
        return FAT_ERROR_OPEN_READ;
    }
    emu_file_map [static_cast<std::size_t> (fd)] = mode;
    emu_file_open_count++;
    return static_cast<fat_handle_t> (fd);
}

fat_error_t fat_host_read (fat_handle_t handle, unsigned char *buffer, unsigned int length,
                           unsigned int *actual)
{
    const fat_error_t error = emu_file_checks (handle, buffer, length, FAT_OPT_READ);
    if (error != FAT_ERROR_NONE)
        return error;
    ssize_t got;
    do
        got = ::read (handle, buffer, length);
    while (got < 0 && errno == EINTR);
    if (got < 0)
    {
        if (actual != NULL)
            *actual = 0;
        return FAT_ERROR_READ;
    }
    if (actual != NULL)
        *actual = static_cast<unsigned int> (got);
    return FAT_ERROR_NONE;
}

fat_error_t fat_host_write (fat_handle_t handle, const unsigned char *buffer, unsigned int length,
                            unsigned int *actual)
{
    const fat_error_t error = emu_file_checks (handle, buffer, length, FAT_OPT_WRITE);
    if (error != FAT_ERROR_NONE)
        return error;
    // A file on a card ends at 4 GiB - 1 bytes, where its 32-bit size ends:
    // what would go past it is refused as on a full card, after the bytes
    // that still fit.
    const off_t position = ::lseek (handle, 0, SEEK_CUR);
    const std::uint64_t room = (position < 0 || static_cast<std::uint64_t> (position) >= EMU_FILE_SIZE_MAX)
                                   ? 0U
                                   : EMU_FILE_SIZE_MAX - static_cast<std::uint64_t> (position);
    const unsigned int fits = (length > room) ? static_cast<unsigned int> (room) : length;
    unsigned int done = 0;
    while (done < fits)
    {
        const ssize_t put = ::write (handle, buffer + done, fits - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            if (actual != NULL)
                *actual = done;
            // The host's disk is full: the card is.
            return (put < 0 && errno == ENOSPC) ? FAT_ERROR_VOLUME_FULL : FAT_ERROR_WRITE;
        }
        done += static_cast<unsigned int> (put);
    }
    if (actual != NULL)
        *actual = done;
    return (fits < length) ? FAT_ERROR_VOLUME_FULL : FAT_ERROR_NONE;
}

fat_error_t fat_host_tell (fat_handle_t handle, fat_filesize_t *filesize)
{
    if (emu_file_mode (handle) == 0)
        return FAT_ERROR_BAD_HANDLE;
    UTIL_ASSERT (filesize != NULL);
    const off_t position = ::lseek (handle, 0, SEEK_CUR);
    *filesize = (position < 0) ? 0 : static_cast<fat_filesize_t> (position);
    return FAT_ERROR_NONE;
}

fat_error_t fat_host_close (fat_handle_t handle)
{
    if (emu_file_mode (handle) == 0)
        return FAT_ERROR_BAD_HANDLE;
    emu_file_map [static_cast<std::size_t> (handle)] = 0;
    emu_file_open_count--;
    ::close (handle);
    return FAT_ERROR_NONE;
}

fat_error_t fat_host_unlink (const char *filename)
{
    if (filename == NULL || filename [0] == '\0')
        return FAT_ERROR_NO_NAME;
    char path [EMU_FILE_PATH_SIZE];
    if (!emu_file_path (path, filename))
        return FAT_ERROR_NOT_FOUND;
    ::unlink (path);
    return FAT_ERROR_NONE;
}

fat_error_t fat_host_term ()
{
    emu_files_reset ();
    return FAT_ERROR_NONE;
}

void emu_files_reset ()
{
    for (int fd = 0; fd < EMU_FILE_MAP_SIZE; fd++)
    {
        if (emu_file_map [static_cast<std::size_t> (fd)] != 0)
            ::close (fd);
        emu_file_map [static_cast<std::size_t> (fd)] = 0;
    }
    emu_file_open_count = 0;
}
