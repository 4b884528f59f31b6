// The GPS receiver's source file (option -f): read a piece of a line at a
// time as it comes, never waiting for a source that is silent.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
boolean emu_gps_source_failed = FALSE; // the source gave a read error

// The source is read straight from its descriptor into a buffer of the
// producer's own, and only when poll says that the read will not wait: a
// silent source (a pipe or a serial line with nothing to say) never holds
// the timer thread, so emulated time, and every time-out counted in it,
// goes on. A piece of a line gathers here across ticks until its line feed
// (or its length limit, or the end) has come.
struct emu_gps_source_t
{
    std::FILE *file;             // the source this state belongs to
    std::array<char, 4096> data; // read ahead, not yet taken
    std::uint32_t pos;           // next byte to take in data
    std::uint32_t length;        // bytes held in data
    boolean ended;               // the read reported the end
    std::array<char, EMU_GPS_LINE_SIZE> piece;
    std::uint32_t piece_length; // bytes gathered of the next piece
};
emu_gps_source_t emu_gps_source{};

constexpr int EMU_GPS_SOURCE_QUIET = -2; // nothing has come yet

// The next byte of the source, EOF at its end (or after a read error, which
// ends it, or the port would wait for ever), or EMU_GPS_SOURCE_QUIET.
int emu_gps_source_getc (std::FILE *file)
{
    emu_gps_source_t &src = emu_gps_source;
    if (src.pos < src.length)
        return static_cast<unsigned char> (src.data [src.pos++]);
    if (src.ended || emu_gps_source_failed)
        return EOF;
    const int fd = ::fileno (file);
    int error = EBADF;
    if (fd >= 0)
    {
        struct pollfd ready = {fd, POLLIN, 0};
        const int polled = ::poll (&ready, 1, 0);
        if (polled == 0)
            return EMU_GPS_SOURCE_QUIET;
        const ssize_t got = (polled > 0) ? ::read (fd, src.data.data (), src.data.size ()) : -1;
        if (got > 0)
        {
            src.pos = 1;
            src.length = static_cast<std::uint32_t> (got);
            return static_cast<unsigned char> (src.data [0]);
        }
        if (got == 0)
        {
            src.ended = TRUE;
            return EOF;
        }
        error = errno;
        // Tried again on the next tick.
        if (error == EINTR || error == EAGAIN)
            return EMU_GPS_SOURCE_QUIET;
    }
    emu_gps_source_failed = TRUE;
    std::fprintf (stderr, "warning: cannot read source file (%s), taken as its end\n", std::strerror (error));
    return EOF;
}
} // namespace

// Reads the next piece of the source: up to and including a line feed, at
// most 511 bytes, byte for byte (NUL bytes too); at the end of the source,
// whatever is left. Returns its length; 0 while the piece has not come
// whole.
std::uint32_t emu_gps_populate_file (std::FILE *file, char *buffer)
{
    emu_gps_source_t &src = emu_gps_source;
    if (src.file != file)
        src = emu_gps_source_t{file, {}, 0, 0, FALSE, {}, 0};
    boolean whole = FALSE;
    while (!whole && src.piece_length < EMU_GPS_LINE_SIZE - 1)
    {
        const int ch = emu_gps_source_getc (file);
        if (ch == EMU_GPS_SOURCE_QUIET)
            return 0;
        if (ch == EOF)
        {
            whole = TRUE;
            break;
        }
        src.piece [src.piece_length++] = static_cast<char> (ch);
        whole = (ch == '\n') ? TRUE : FALSE;
    }
    if (whole && src.piece_length > 0 && src.piece [src.piece_length - 1] == '\n')
    {
        // A look at the next byte tells whether this was the last line, so
        // that the end of the source goes out together with it. A source
        // that has not spoken yet is not at its end.
        if (emu_gps_source_getc (file) >= 0)
            src.pos--;
    }
    const std::uint32_t length = src.piece_length;
    std::memcpy (buffer, src.piece.data (), length);
    src.piece_length = 0;
    return length;
}

boolean emu_gps_source_ended (std::FILE *file)
{
    const emu_gps_source_t &src = emu_gps_source;
    return (emu_gps_source_failed || (src.file == file && src.ended && src.pos == src.length)) ? TRUE : FALSE;
}

void emu_gps_source_reset ()
{
    emu_gps_source_failed = FALSE;
    emu_gps_source = emu_gps_source_t{};
}
