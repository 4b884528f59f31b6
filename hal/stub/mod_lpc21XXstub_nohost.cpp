// What every board layer for the board's own processor shares: the board
// has no host directory, so the card is the only file system; the C
// library gets no heap; trace text is formatted in a buffer of the board's
// and goes out through the application's character sink.
#include <array>
#include <cstddef>
#include <cstdio>

#include "hal/mod_lpc21XXhal.h"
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

// The debug port's character sink of the application: trace text goes out
// through it, so it lands on the port the application chose, with CR LF.
int __putchar (int ch);

namespace
{
// Longest trace text the board prints in one call; longer text is cut. The
// longest message of the firmware (an assertion with its file name and
// expression) stays well inside it.
constexpr unsigned int LPC21XX_CONSOLE_SIZE = 160;
std::array<char, LPC21XX_CONSOLE_SIZE> lpc21XX_console_text;
} // namespace

// The C library's string formatter works in the caller's buffer and never
// asks for memory of its own, unlike its stream printers, which would want
// a stream buffer from the heap.
void lpc21XX_console_vprintf (const char *format, std::va_list args)
{
    const int length =
        std::vsnprintf (lpc21XX_console_text.data (), lpc21XX_console_text.size (), format, args);
    for (int i = 0; i < length && i < static_cast<int> (lpc21XX_console_text.size ()) - 1; i++)
        __putchar (static_cast<unsigned char> (lpc21XX_console_text [static_cast<unsigned int> (i)]));
}

// The firmware has no heap, and the board gives the C library none: any
// attempt to grow one fails.
extern "C" void *_sbrk (std::ptrdiff_t increment);
extern "C" void *_sbrk (std::ptrdiff_t increment)
{
    static_cast<void> (increment);
    return reinterpret_cast<void *> (-1);
}
