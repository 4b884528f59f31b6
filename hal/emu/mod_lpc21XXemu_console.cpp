// The console, UART0's line out: the trace text on standard output and the
// port's bytes, both dropped once the console has gone away. The port's
// bytes are gathered and written in blocks, rather than a system call per
// byte: whatever is pending goes out before any trace text, whenever the
// firmware waits (idle, or the GPS port with no more bytes to give) and at
// the end, so that what reaches standard output, and in what order, stays
// the same. A line that the firmware writes while the next sentence is
// already waiting goes out with those that follow: a replay writes blocks,
// and a receiver's lines, which the firmware waits for, go out one by one
// as they are written.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// The console has failed a write (its reader went away, or its file): from
// then on what goes to it is dropped, as the board's UART sends into an
// unplugged cable, and the logging goes on.
std::atomic<boolean> emu_console_gone{FALSE};
// Trace text has been printed since the last look at standard output's error
// flag. Only a trace print can raise that flag, and the look takes the
// stream's lock, so it is taken only after one (a replay without tracing
// looks at every line otherwise).
std::atomic<boolean> emu_console_traced{FALSE};

// The port's pending bytes. They belong to the thread that opened the port
// (the firmware's main thread): only it gathers and flushes them, without a
// lock. A byte from any other thread goes out at once, and a trace or an end
// there leaves the pending bytes to their own thread.
std::array<unsigned char, 4096> emu_console_pending{};
std::size_t emu_console_pending_length = 0;
thread_local boolean emu_console_owner_here = FALSE;

// Says once that the console went away, and puts the null device in its
// place, so that the trace, which is printed on standard output with stdio
// rather than through the port, is dropped too and costs no failing write.
void emu_console_lost ()
{
    if (emu_console_gone.exchange (TRUE))
        return;
    std::fputs ("zendrel: console output closed; logging goes on\n", stderr);
    const int null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
    {
        ::dup2 (null, STDOUT_FILENO);
        ::close (null);
    }
    std::clearerr (stdout);
}

// Writes the bytes to standard output (straight to its descriptor: the
// stream is unbuffered, and a failed stdio write could leave bytes behind to
// go out again later). A full non-blocking output is waited for, as the
// board's UART waits for its transmitter; any other failure ends the console.
void emu_console_write (const unsigned char *bytes, std::size_t length)
{
    while (length > 0)
    {
        const ssize_t written = ::write (STDOUT_FILENO, bytes, length);
        if (written > 0)
        {
            bytes += written;
            length -= static_cast<std::size_t> (written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            struct pollfd room = {STDOUT_FILENO, POLLOUT, 0};
            if (::poll (&room, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        emu_console_lost ();
        return;
    }
}
} // namespace

void emu_console_flush ()
{
    if (!emu_console_owner_here || emu_console_pending_length == 0)
        return;
    const std::size_t length = emu_console_pending_length;
    emu_console_pending_length = 0;
    if (!emu_console_gone.load ())
        emu_console_write (emu_console_pending.data (), length);
}

void emu_console_open ()
{
    emu_console_owner_here = TRUE;
}

// Trace text: standard output, which the console port makes unbuffered when
// it opens.
void lpc21XX_console_vprintf (const char *format, std::va_list args)
{
    emu_console_flush ();
    std::vprintf (format, args);
    emu_console_traced.store (TRUE);
}

void emu_printf (const char *format, ...)
{
    std::va_list args;
    va_start (args, format);
    lpc21XX_console_vprintf (format, args);
    va_end (args);
}

void emu_console_putc (unsigned char ch)
{
    if (emu_console_gone.load ())
        return;
    if (!emu_console_owner_here)
    {
        emu_console_write (&ch, 1);
        return;
    }
    emu_console_pending [emu_console_pending_length++] = ch;
    if (emu_console_pending_length == emu_console_pending.size ())
        emu_console_flush ();
}

void emu_console_watch ()
{
    if (!emu_console_traced.load (std::memory_order_relaxed) || !emu_console_traced.exchange (FALSE))
        return;
    if (!emu_console_gone.load () && std::ferror (stdout))
        emu_console_lost ();
}

void emu_console_check ()
{
    emu_console_flush ();
    emu_console_watch ();
}

void emu_console_reset ()
{
    if (emu_console_owner_here)
        emu_console_pending_length = 0;
    emu_console_owner_here = FALSE;
    emu_console_gone.store (FALSE);
}
