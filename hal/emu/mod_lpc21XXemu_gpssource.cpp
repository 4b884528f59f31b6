// The GPS receiver's source file (option -f): read a piece of a line at a
// time as it comes, never waiting for a source that is silent. A terminal
// device (a serial port) is a receiver wired to the board's port: its line
// is set up as the firmware asks, each whole line is handed over as soon as
// it has come, and the receiver going away ends the source.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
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
    std::FILE *file;              // the source this state belongs to
    std::array<char, 65536> data; // read ahead, not yet taken
    std::uint32_t pos;            // next byte to take in data
    std::uint32_t length;         // bytes held in data
    boolean ended;                // the read reported the end
    std::array<char, EMU_GPS_LINE_SIZE> piece;
    std::uint32_t piece_length; // bytes gathered of the next piece
};
emu_gps_source_t emu_gps_source{};

constexpr int EMU_GPS_SOURCE_QUIET = -2; // nothing has come yet

// The receiver on a terminal device. The flags are set on the main thread
// when the port opens and read by the timer thread; the rest belongs to one
// thread, as marked.
std::atomic<boolean> emu_gps_receiver_present{FALSE}; // the source is a terminal
std::atomic<boolean> emu_gps_receiver_reading{FALSE}; // the port is open on it
boolean emu_gps_receiver_gone = FALSE;                // timer thread: it went away
std::atomic<std::uint32_t> emu_gps_receiver_lost_lines{0};
// Main thread: the device's own settings, given back when the port closes
// and at every end of the run.
boolean emu_gps_receiver_saved = FALSE;
int emu_gps_receiver_saved_fd = -1;
struct termios emu_gps_receiver_saved_settings;
boolean emu_gps_receiver_atexit = FALSE;
// The timer thread's wait for the receiver, or for a silent source when
// emulated time follows the lines, also watches this pipe, so that the end
// of the timer thread cuts the wait short. Made once, kept open.
std::atomic<int> emu_gps_receiver_wake_rd{-1};
std::atomic<int> emu_gps_receiver_wake_wr{-1};

void emu_gps_receiver_went_away (const char *reason)
{
    char text [160];
    std::snprintf (text, sizeof text, "zendrel: the GPS receiver went away (%s); the run ends\n", reason);
    emu_write_stderr (text);
}

// The next byte of the source, EOF at its end (or after a read error, which
// ends it, or the port would wait for ever), or EMU_GPS_SOURCE_QUIET. For a
// receiver (live), the end and a read error are the receiver going away: a
// hang-up, an unplugged USB device.
int emu_gps_source_getc (std::FILE *file, boolean live = FALSE)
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
            if (live)
                emu_gps_receiver_went_away ("hang-up");
            return EOF;
        }
        error = errno;
        // Tried again on the next tick; but a device that reports a hang-up
        // and gives nothing has gone, or its wait would spin.
        const boolean hung_up =
            (live && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) ? TRUE : FALSE;
        if ((error == EINTR || error == EAGAIN) && !hung_up)
            return EMU_GPS_SOURCE_QUIET;
    }
    emu_gps_source_failed = TRUE;
    if (live)
        emu_gps_receiver_went_away (std::strerror (error));
    else
        std::fprintf (stderr, "warning: cannot read source file (%s), taken as its end\n",
                      std::strerror (error));
    return EOF;
}

// Hands the line gathered so far to the receive buffer. A receiver does not
// wait: a line that does not fit is lost, and counted.
void emu_gps_receiver_put (boolean end)
{
    emu_gps_source_t &src = emu_gps_source;
    if (!emu_gps_buffer_put (src.piece.data (), src.piece_length, end))
        emu_gps_receiver_lost_lines.fetch_add (1);
    src.piece_length = 0;
}

speed_t emu_gps_receiver_speed (unsigned int baud_rate)
{
    switch (baud_rate)
    {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        default:
            return B115200;
    }
}

void emu_gps_receiver_restore ()
{
    if (!emu_gps_receiver_saved)
        return;
    emu_gps_receiver_saved = FALSE;
    // A device that has gone away keeps nothing to give back.
    static_cast<void> (::tcsetattr (emu_gps_receiver_saved_fd, TCSANOW, &emu_gps_receiver_saved_settings));
}

// A run that ends by exit without passing the board's end (a "fatal:" stop)
// gives the device back too.
void emu_gps_receiver_restore_at_exit ()
{
    emu_gps_receiver_restore ();
}

void emu_gps_receiver_wake_drain ()
{
    const int fd = emu_gps_receiver_wake_rd.load ();
    char junk [16];
    while (fd >= 0 && ::read (fd, junk, sizeof junk) > 0)
    {
    }
}

void emu_gps_receiver_wake_make ()
{
    if (emu_gps_receiver_wake_rd.load () >= 0)
        return;
    int ends [2];
    if (::pipe (ends) != 0)
        return;
    for (const int fd : ends)
    {
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    }
    emu_gps_receiver_wake_wr.store (ends [1]);
    emu_gps_receiver_wake_rd.store (ends [0]);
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
        // What has been read ahead is taken a run at a time, through the
        // first line feed at most; a byte at a time only to read more.
        if (src.pos < src.length)
        {
            const char *const from = &src.data [src.pos];
            std::uint32_t run = std::min (src.length - src.pos, EMU_GPS_LINE_SIZE - 1 - src.piece_length);
            const void *const feed = std::memchr (from, '\n', run);
            whole = (feed != NULL) ? TRUE : FALSE;
            if (feed != NULL)
                run = static_cast<std::uint32_t> (static_cast<const char *> (feed) - from) + 1;
            std::memcpy (&src.piece [src.piece_length], from, run);
            src.piece_length += run;
            src.pos += run;
            continue;
        }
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

// ---------------------------------------------------------------------------
// The receiver on a terminal device.

void emu_gps_receiver_detect ()
{
    std::FILE *const file = emu_gps_source_file;
    // Standard input stays a plain source even on a terminal: that is the
    // user's own keyboard, not a receiver.
    const boolean terminal =
        (file != NULL && file != stdin && ::isatty (::fileno (file)) == 1) ? TRUE : FALSE;
    emu_gps_receiver_wake_make ();
    emu_gps_receiver_present.store (terminal);
}

boolean emu_gps_receiver_attached ()
{
    return emu_gps_receiver_present.load ();
}

// Raw 8N1 at the asked speed, set by hand rather than by a helper that only
// some systems have: no line editing, echo, signals or translation of any
// byte; eight data bits, no parity, one stop bit; no modem lines; a read
// gives whatever has come.
void emu_gps_receiver_open (unsigned int baud_rate)
{
    emu_gps_receiver_detect ();
    if (!emu_gps_receiver_present.load ())
        return;
    const int fd = ::fileno (emu_gps_source_file);
    struct termios settings;
    if (::tcgetattr (fd, &settings) == 0)
    {
        if (!emu_gps_receiver_saved)
        {
            emu_gps_receiver_saved_settings = settings;
            emu_gps_receiver_saved_fd = fd;
            emu_gps_receiver_saved = TRUE;
            if (!emu_gps_receiver_atexit)
                emu_gps_receiver_atexit =
                    (std::atexit (emu_gps_receiver_restore_at_exit) == 0) ? TRUE : FALSE;
        }
        settings.c_iflag &= ~static_cast<tcflag_t> (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                    ICRNL | IXON | IXOFF | INPCK);
        settings.c_oflag &= ~static_cast<tcflag_t> (OPOST);
        settings.c_lflag &= ~static_cast<tcflag_t> (ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        settings.c_cflag &= ~static_cast<tcflag_t> (CSIZE | PARENB | CSTOPB);
        settings.c_cflag |= static_cast<tcflag_t> (CS8 | CREAD | CLOCAL);
        settings.c_cc [VMIN] = 1;
        settings.c_cc [VTIME] = 0;
        const speed_t speed = emu_gps_receiver_speed (baud_rate);
        if (::cfsetispeed (&settings, speed) != 0 || ::cfsetospeed (&settings, speed) != 0 ||
            ::tcsetattr (fd, TCSANOW, &settings) != 0)
        {
            char text [160];
            std::snprintf (text, sizeof text, "zendrel: cannot set up the GPS receiver's line (%s)\n",
                           std::strerror (errno));
            emu_write_stderr (text);
        }
    }
    emu_gps_receiver_reading.store (TRUE);
    // A wait under way watches the device from now on.
    emu_gps_receiver_wake ();
}

void emu_gps_receiver_close ()
{
    emu_gps_receiver_reading.store (FALSE);
    emu_gps_receiver_restore ();
}

boolean emu_gps_receiver_take ()
{
    std::FILE *const file = emu_gps_source_file;
    emu_gps_source_t &src = emu_gps_source;
    if (src.file != file)
        src = emu_gps_source_t{file, {}, 0, 0, FALSE, {}, 0};
    if (emu_gps_receiver_gone)
        return FALSE;
    for (;;)
    {
        const int ch = emu_gps_source_getc (file, TRUE);
        if (ch == EMU_GPS_SOURCE_QUIET)
            return TRUE;
        if (ch == EOF)
            break;
        src.piece [src.piece_length++] = static_cast<char> (ch);
        if (ch == '\n' || src.piece_length == EMU_GPS_LINE_SIZE - 1)
            emu_gps_receiver_put (FALSE);
    }
    // As at the end of a file: the last line, cut short, still goes out
    // whole, and the end of the source with it.
    if (src.piece_length > 0)
    {
        src.piece [src.piece_length++] = '\n';
        emu_gps_receiver_put (TRUE);
    }
    emu_gps_buffer_end ();
    emu_gps_receiver_gone = TRUE;
    return FALSE;
}

void emu_gps_receiver_wait (std::chrono::steady_clock::time_point until, const std::atomic<boolean> &running)
{
    const int wake = emu_gps_receiver_wake_rd.load ();
    for (;;)
    {
        const auto now = std::chrono::steady_clock::now ();
        if (now >= until)
            return;
        // Rounded up: a wait that ends a little early would only come
        // round again at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (until - now);
        struct pollfd ready [2] = {{wake, POLLIN, 0}, {-1, POLLIN, 0}};
        const boolean reading = (emu_gps_receiver_reading.load () && !emu_gps_receiver_gone) ? TRUE : FALSE;
        if (reading)
            ready [1].fd = ::fileno (emu_gps_source_file);
        const int polled = ::poll (ready, 2, static_cast<int> (left.count ()));
        if (polled < 0 && errno != EINTR)
        {
            std::this_thread::sleep_until (until);
            return;
        }
        if (polled <= 0)
            continue;
        if (ready [0].revents != 0)
        {
            emu_gps_receiver_wake_drain ();
            if (!running.load ())
                return;
        }
        if (ready [1].revents != 0 && emu_gps_receiver_reading.load ())
            static_cast<void> (emu_gps_receiver_take ());
    }
}

void emu_gps_source_wait (boolean (*stopping) ())
{
    std::FILE *const file = emu_gps_source_file;
    const int wake = emu_gps_receiver_wake_rd.load ();
    if (file == NULL || emu_gps_source_ended (file))
        return;
    struct pollfd ready [2] = {{wake, POLLIN, 0}, {::fileno (file), POLLIN, 0}};
    while (!stopping ())
    {
        // Without the wake-up pipe (none could be made) the wait looks at
        // stopping() now and then.
        const int polled = ::poll (ready, 2, (wake >= 0) ? -1 : 100);
        if (polled < 0 && errno != EINTR)
            return;
        if (polled <= 0)
            continue;
        if (ready [0].revents != 0)
            emu_gps_receiver_wake_drain ();
        if (ready [1].revents != 0)
            return;
    }
}

void emu_gps_receiver_wake ()
{
    const int fd = emu_gps_receiver_wake_wr.load ();
    const char byte = 0;
    if (fd >= 0)
        static_cast<void> (::write (fd, &byte, 1));
}

void emu_gps_receiver_term ()
{
    emu_gps_receiver_reading.store (FALSE);
    emu_gps_receiver_restore ();
    const std::uint32_t lost = emu_gps_receiver_lost_lines.exchange (0);
    if (lost == 0)
        return;
    char text [160];
    std::snprintf (text, sizeof text,
                   "zendrel: %lu sentence%s from the receiver %s lost: the receive buffer was full\n",
                   static_cast<unsigned long> (lost), lost == 1 ? "" : "s", lost == 1 ? "was" : "were");
    emu_write_stderr (text);
}

std::uint32_t emu_gps_receiver_lost ()
{
    return emu_gps_receiver_lost_lines.load ();
}

void emu_gps_source_reset ()
{
    emu_gps_source_failed = FALSE;
    emu_gps_source = emu_gps_source_t{};
    emu_gps_receiver_close ();
    emu_gps_receiver_present.store (FALSE);
    emu_gps_receiver_gone = FALSE;
    emu_gps_receiver_lost_lines.store (0);
}
