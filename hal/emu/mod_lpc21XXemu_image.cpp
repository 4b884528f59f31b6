// The emulated card's store: the image file (option -i), read and written
// one positioned host read or write per block, or without an image a blank
// card that lives in memory and is forgotten when the process ends.
//
// An image that cannot be opened for reading and writing, or that another
// process holds locked, ends the emulator with a "fatal:" message.
//
// A card opened read-only (for a reader on a PC) never writes its image:
// the blocks the firmware writes are kept in memory over the image's and
// read back from there, and are forgotten when the card is closed. Its image
// may also be a block device (a card in a card reader).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// The blank card of a run without an image: 1 MB.
constexpr std::uint32_t EMU_SPI_BLANK_SIZE = 2048 * 512;

int emu_spi_fd = -1;
// The image is opened read-only, and written blocks go to emu_spi_overlay.
boolean emu_spi_read_only = FALSE;
// Blocks written to a read-only card, by byte offset.
std::map<std::uint64_t, std::vector<unsigned char>> emu_spi_overlay;
// The blank card, when no image is given; allocated at the first switch-on.
std::vector<unsigned char> emu_spi_blank;
std::uint64_t emu_spi_size = 0;

// Ends the emulator over the image, closing it first when it is open.
[[noreturn]] void emu_spi_fatal (const char *format)
{
    if (emu_spi_fd >= 0)
        ::close (emu_spi_fd);
    emu_spi_fd = -1;
    emu_console_flush ();
    std::fflush (stdout);
    std::fprintf (stderr, format, emu_spi_file);
    std::fflush (stderr);
    std::_Exit (1);
}

// A read-only card: readers of the same image may share it, a writer may
// not; a regular file or a block device.
void emu_spi_open_read_only ()
{
    emu_spi_fd = ::open (emu_spi_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (emu_spi_fd < 0)
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading\n");
    if (::flock (emu_spi_fd, LOCK_SH | LOCK_NB) != 0)
        emu_spi_fatal ("fatal: sd-fat16 image '%s' is in use by another process\n");
    struct stat info
    {
    };
    const boolean known = (::fstat (emu_spi_fd, &info) == 0) ? TRUE : FALSE;
    off_t size = -1;
    if (known && S_ISREG (info.st_mode))
        size = info.st_size;
    else if (known && S_ISBLK (info.st_mode))
        size = ::lseek (emu_spi_fd, 0, SEEK_END);
    if (size < 0)
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading\n");
    emu_spi_size = static_cast<std::uint64_t> (size);
}
} // namespace

void emu_spi_open ()
{
    if (emu_spi_file == NULL)
    {
        emu_spi_blank.assign (EMU_SPI_BLANK_SIZE, 0);
        emu_spi_size = EMU_SPI_BLANK_SIZE;
        return;
    }
    if (emu_spi_read_only)
    {
        emu_spi_open_read_only ();
        return;
    }
    emu_spi_fd = ::open (emu_spi_file, O_RDWR | O_NONBLOCK);
    if (emu_spi_fd < 0)
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading and writing\n");
    if (::flock (emu_spi_fd, LOCK_EX | LOCK_NB) != 0)
        emu_spi_fatal ("fatal: sd-fat16 image '%s' is in use by another process\n");
    struct stat info;
    if (::fstat (emu_spi_fd, &info) != 0 || !S_ISREG (info.st_mode))
        emu_spi_fatal ("fatal: cannot open sd-fat16 image '%s' for reading and writing\n");
    emu_spi_size = static_cast<std::uint64_t> (info.st_size);
}

boolean emu_spi_is_open ()
{
    return (emu_spi_fd >= 0 || !emu_spi_blank.empty ()) ? TRUE : FALSE;
}

void emu_spi_close ()
{
    if (emu_spi_fd >= 0)
        ::close (emu_spi_fd);
    emu_spi_fd = -1;
    emu_spi_blank.clear ();
    emu_spi_blank.shrink_to_fit ();
    emu_spi_overlay.clear ();
    emu_spi_size = 0;
}

boolean emu_spi_sector_inside (std::uint32_t sector, std::uint32_t blocksz)
{
    if (blocksz == 0)
        return FALSE;
    const std::uint64_t end = (static_cast<std::uint64_t> (sector) + 1) * blocksz;
    return (end <= emu_spi_size) ? TRUE : FALSE;
}

boolean emu_spi_block_read (std::uint32_t sector, std::uint32_t blocksz, unsigned char *data)
{
    const std::uint64_t offset = static_cast<std::uint64_t> (sector) * blocksz;
    if (emu_spi_fd < 0)
    {
        std::memcpy (data, emu_spi_blank.data () + offset, blocksz);
        return TRUE;
    }
    const ssize_t got = ::pread (emu_spi_fd, data, blocksz, static_cast<off_t> (offset));
    if (got != static_cast<ssize_t> (blocksz))
        return FALSE;
    // Blocks written to a read-only card lie over the image's, whatever
    // block length they were written with.
    const std::uint64_t end = offset + blocksz;
    auto block = emu_spi_overlay.lower_bound (offset >= EMU_SPI_BLOCK_MAX ? offset - EMU_SPI_BLOCK_MAX : 0);
    for (; block != emu_spi_overlay.end () && block->first < end; ++block)
    {
        const std::uint64_t from = std::max (block->first, offset);
        const std::uint64_t to = std::min (block->first + block->second.size (), end);
        if (from < to)
            std::memcpy (data + (from - offset), block->second.data () + (from - block->first),
                         static_cast<std::size_t> (to - from));
    }
    return TRUE;
}

boolean emu_spi_block_write (std::uint32_t sector, std::uint32_t blocksz, const unsigned char *data)
{
    const std::uint64_t offset = static_cast<std::uint64_t> (sector) * blocksz;
    if (emu_spi_fd < 0)
    {
        std::memcpy (emu_spi_blank.data () + offset, data, blocksz);
        return TRUE;
    }
    if (emu_spi_read_only)
    {
        emu_spi_overlay [offset].assign (data, data + blocksz);
        return TRUE;
    }
    const ssize_t put = ::pwrite (emu_spi_fd, data, blocksz, static_cast<off_t> (offset));
    return (put == static_cast<ssize_t> (blocksz)) ? TRUE : FALSE;
}

void emu_spi_image_name (const char *path, boolean read_only)
{
    emu_spi_close ();
    emu_spi_read_only = read_only;
    std::free (emu_spi_file);
    emu_spi_file = NULL;
    if (path != NULL)
    {
        emu_spi_file = ::strdup (path);
        UTIL_ASSERT (emu_spi_file != NULL);
    }
}
