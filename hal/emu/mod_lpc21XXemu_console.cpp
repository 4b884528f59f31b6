// The console, UART0's line out: the trace text on standard output and the
// port's bytes, both dropped once the console has gone away.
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

// Writes the byte to standard output (straight to its descriptor: the
// stream is unbuffered, and a failed stdio write could leave the byte behind
// to go out again later). A full non-blocking output is waited for, as the
// board's UART waits for its transmitter; any other failure ends the console.
void emu_console_write (unsigned char ch)
{
    for (;;)
    {
        const ssize_t written = ::write (STDOUT_FILENO, &ch, 1);
        if (written == 1)
            return;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            struct pollfd room = {STDOUT_FILENO, POLLOUT, 0};
            if (::poll (&room, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        break;
    }
    emu_console_lost ();
}
} // namespace

// Trace text: standard output, which the console port makes unbuffered when
// it opens.
void lpc21XX_console_vprintf (const char *format, std::va_list args)
{
    std::vprintf (format, args);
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
    if (!emu_console_gone.load ())
        emu_console_write (ch);
}

void emu_console_check ()
{
    if (!emu_console_gone.load () && std::ferror (stdout))
        emu_console_lost ();
}

void emu_console_reset ()
{
    emu_console_gone.store (FALSE);
}
