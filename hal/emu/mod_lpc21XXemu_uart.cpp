// Emulated serial ports: UART0 is the console on standard output and
// standard input; UART1 is the GPS receiver.
//
// The receiver is a ring buffer with one producer and one consumer. The
// producer is a repeating one-second emulated timer on the timer thread that
// appends one line per tick, from the source file or from the built-in GGA
// generator. The consumer is the firmware on the main thread; it sleeps on a
// condition variable while the buffer stays empty and the producer wakes it
// when it publishes, so a waiting reader costs no processor time, and a
// reader that keeps up with a fast source takes no lock at all.
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "gps/mod_gpsformat_def.h"
#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

namespace
{
constexpr std::array<unsigned int, 8> lpc21XX_uart_baud_cfg_list{1200,  2400,  4800,  9600,
                                                                 19200, 38400, 57600, 115200};

boolean lpc21XX_uart0_init_flag = FALSE;
boolean lpc21XX_uart1_init_flag = FALSE;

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

// ---------------------------------------------------------------------------
// The receive buffer. Empty when both positions are equal, full when the
// write position is one behind the read position: it holds at most 16383
// bytes. Bytes are written before the write position is published (release)
// and read before the read position is published (release); each side
// acquires the other's position afresh at every look.

constexpr std::int32_t EMU_GPS_BUFFER_SIZE = 16384;
std::array<unsigned char, EMU_GPS_BUFFER_SIZE> emu_gps_buffer_data{};
// The producer's side in one word: the write position, and the end of the
// source in the top bit, so that one load always sees the two together (the
// reader that takes the last byte of the source always knows that it was
// the last).
std::atomic<std::uint32_t> emu_gps_buffer_head{0};   // advanced by the producer only
std::atomic<std::int32_t> emu_gps_buffer_offs_rd{0}; // advanced by the consumer only
std::atomic<std::uint32_t> emu_gps_buffer_refused{0};
constexpr std::uint32_t EMU_GPS_HEAD_EOF = 0x80000000U;

std::int32_t emu_gps_head_wr (std::uint32_t head)
{
    return static_cast<std::int32_t> (head & ~EMU_GPS_HEAD_EOF);
}

boolean emu_gps_head_eof (std::uint32_t head)
{
    return (head & EMU_GPS_HEAD_EOF) != 0 ? TRUE : FALSE;
}

std::int32_t emu_gps_buffer_offs_wr ()
{
    return emu_gps_head_wr (emu_gps_buffer_head.load (std::memory_order_acquire));
}

// The consumer sleeps here while the buffer is empty. It says so first, and
// the producer, after publishing, takes the lock and wakes it only then:
// both the flag and the head are sequentially consistent, so either the
// producer sees the sleeper or the sleeper sees the new head.
std::atomic<boolean> emu_gps_reader_sleeping{FALSE};
std::mutex emu_gps_wait_lock;
// How often an empty buffer is looked at again before the reader sleeps.
constexpr unsigned int EMU_GPS_WAIT_LOOKS = 200;
std::condition_variable emu_gps_wait_wakeup;
// Set by the shutdown input; a wait for the next line ends on it.
std::atomic<boolean> emu_gps_interrupted{FALSE};
// The consumer's side: the last byte taken ended a line (or none was taken),
// so that a wait now is a wait for the next line.
boolean emu_gps_at_line_start = TRUE;

// The producer's state; touched on the timer thread only (and by the reset
// while no thread runs).
emu_timer_t *emu_gps_timectx = NULL;
constexpr std::uint32_t EMU_GPS_LINE_SIZE = 512;
std::array<char, EMU_GPS_LINE_SIZE> emu_gps_line{};
std::uint32_t emu_gps_line_length = 0; // a line waiting for room when > 0
boolean emu_gps_line_open = FALSE;     // the last piece read did not end a line
boolean emu_gps_source_failed = FALSE; // the source gave a read error
std::int32_t zero_run = 0;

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

constexpr std::int32_t emu_gps_next (std::int32_t offs)
{
    return (offs + 1) % EMU_GPS_BUFFER_SIZE;
}

std::int32_t emu_gps_used (std::int32_t rd, std::int32_t wr)
{
    return (wr - rd + EMU_GPS_BUFFER_SIZE) % EMU_GPS_BUFFER_SIZE;
}

// Publishes a new write position and, with the last line of the source,
// the end of the source in one step.
void emu_gps_publish (std::int32_t wr, boolean end)
{
    const std::uint32_t ended = end ? EMU_GPS_HEAD_EOF : (emu_gps_buffer_head.load () & EMU_GPS_HEAD_EOF);
    emu_gps_buffer_head.store (static_cast<std::uint32_t> (wr) | ended);
    if (emu_gps_reader_sleeping.load ())
    {
        {
            std::lock_guard<std::mutex> lock (emu_gps_wait_lock);
        }
        emu_gps_wait_wakeup.notify_one ();
    }
}

// Appends the whole line, or nothing when it does not fit; end: it is the
// last line of the source.
boolean emu_gps_buffer_put (const char *line, std::uint32_t length, boolean end)
{
    const std::int32_t wr = emu_gps_head_wr (emu_gps_buffer_head.load (std::memory_order_relaxed));
    const std::int32_t rd = emu_gps_buffer_offs_rd.load (std::memory_order_acquire);
    const std::int32_t room = EMU_GPS_BUFFER_SIZE - 1 - emu_gps_used (rd, wr);
    if (static_cast<std::int32_t> (length) > room)
    {
        emu_gps_buffer_refused.fetch_add (1);
        return FALSE;
    }
    std::int32_t offs = wr;
    for (std::uint32_t i = 0; i < length; i++)
    {
        emu_gps_buffer_data [static_cast<std::size_t> (offs)] = static_cast<unsigned char> (line [i]);
        offs = emu_gps_next (offs);
    }
    emu_gps_publish (offs, end);
    return TRUE;
}

// Consumer side: waits until a byte has come after rd or the source has
// ended; FALSE when it stopped waiting for the shutdown input instead (only
// at the start of a line). A reader that keeps up with a fast source (a file
// at -s 0) finds the next line within a few yields of the processor, so it
// looks a while before it sleeps: a sleep and wake-up per line would cost
// more than the line's whole processing. At real-time pace the look costs
// some microseconds a second.
boolean emu_gps_wait (std::int32_t rd)
{
    const auto ready = [rd]
    {
        const std::uint32_t head = emu_gps_buffer_head.load ();
        return emu_gps_head_wr (head) != rd || emu_gps_head_eof (head);
    };
    const auto interrupted = [] { return emu_gps_at_line_start && emu_gps_interrupted.load (); };
    for (unsigned int look = 0; look < EMU_GPS_WAIT_LOOKS; look++)
    {
        if (ready ())
            return TRUE;
        if (interrupted ())
            return FALSE;
        std::this_thread::yield ();
    }
    std::unique_lock<std::mutex> lock (emu_gps_wait_lock);
    emu_gps_reader_sleeping.store (TRUE);
    emu_gps_wait_wakeup.wait (lock, [&] { return ready () || interrupted (); });
    emu_gps_reader_sleeping.store (FALSE);
    return ready () ? TRUE : FALSE;
}

// TRUE when the source has ended and every byte it gave has been taken.
boolean emu_gps_drained (std::int32_t rd)
{
    const std::uint32_t head = emu_gps_buffer_head.load (std::memory_order_acquire);
    return (emu_gps_head_eof (head) && emu_gps_head_wr (head) == rd) ? TRUE : FALSE;
}

unsigned char emu_gps_getchar ()
{
    std::int32_t rd = emu_gps_buffer_offs_rd.load (std::memory_order_relaxed);
    for (;;)
    {
        if (emu_gps_drained (rd))
        {
            lpc21XX_shutdown_trigger ();
            return '\n';
        }
        if (emu_gps_buffer_offs_wr () != rd)
            break;
        if (!emu_gps_wait (rd))
            return '\n';
    }
    const unsigned char ch = emu_gps_buffer_data [static_cast<std::size_t> (rd)];
    rd = emu_gps_next (rd);
    emu_gps_buffer_offs_rd.store (rd, std::memory_order_release);
    emu_gps_at_line_start = (ch == '\n') ? TRUE : FALSE;
    if (emu_gps_drained (rd))
        lpc21XX_shutdown_trigger ();
    return ch;
}

unsigned int emu_gps_getstring (unsigned char *buffer, unsigned int length)
{
    unsigned int count = 0;
    std::int32_t rd = emu_gps_buffer_offs_rd.load (std::memory_order_relaxed);
    while (count < length)
    {
        if (emu_gps_drained (rd))
        {
            lpc21XX_shutdown_trigger ();
            return 0;
        }
        const std::int32_t wr = emu_gps_buffer_offs_wr ();
        if (wr == rd)
        {
            if (!emu_gps_wait (rd))
                return count;
            continue;
        }
        boolean line_end = FALSE;
        while (rd != wr && count < length && !line_end)
        {
            const unsigned char ch = emu_gps_buffer_data [static_cast<std::size_t> (rd)];
            buffer [count++] = ch;
            rd = emu_gps_next (rd);
            line_end = (ch == '\n') ? TRUE : FALSE;
        }
        emu_gps_at_line_start = line_end;
        emu_gps_buffer_offs_rd.store (rd, std::memory_order_release);
        if (emu_gps_drained (rd))
            lpc21XX_shutdown_trigger ();
        if (line_end)
            break;
    }
    return count;
}

void emu_gps_putchar (unsigned char ch)
{
    static_cast<void> (ch);
}

// ---------------------------------------------------------------------------
// The producer.

char emu_gps_tohexchar (unsigned int c)
{
    return static_cast<char> (c < 10 ? '0' + c : 'A' + (c - 10));
}

// Checksum trailer: "*hh" CR LF, where hh is the XOR of every character
// after the first "$", as two upper-case hexadecimal digits, high first.
// Returns the new length.
std::uint32_t emu_gps_populate_csum (char *buffer, std::uint32_t length)
{
    const char *const start = static_cast<const char *> (std::memchr (buffer, '$', length));
    const unsigned int sum = (start != NULL) ? gps_nmea_checksum (start + 1, buffer + length) : 0U;
    buffer [length++] = '*';
    buffer [length++] = emu_gps_tohexchar ((sum >> 4) & 0x0Fu);
    buffer [length++] = emu_gps_tohexchar (sum & 0x0Fu);
    buffer [length++] = '\r';
    buffer [length++] = '\n';
    return length;
}

// A fresh draw of the seeded generator, reduced modulo n.
int emu_gps_draw (int n)
{
    return std::rand () % n;
}

// Generated sentences, before their checksum:
//   no fix:   $GPGGA,,,,,,,01,,,,,,,,
//   position: $GPGGA,hhmmss,ddmm.mmmm,N|S,dddmm.mmmm,E|W,1,06,1.5,a.t,M,,,,,
//             hhmmss: the host's UTC time; latitude degrees 0-89, longitude
//             degrees 0-179, minutes 0-59, ten-thousandths 0-9998; altitude
//             a (0-999) metres and t (0-8) tenths. Every position is drawn
//             afresh. A no-fix run starts with a chance of 2 in 1000 per
//             sentence and lasts 1 to 750 sentences.
std::uint32_t emu_gps_populate_rand (char *buffer, std::uint32_t size)
{
    static constexpr char no_fix [] = "$GPGGA,,,,,,,01,,,,,,,,";
    int written;
    if (zero_run != 0)
    {
        zero_run--;
        written = std::snprintf (buffer, size, "%s", no_fix);
    }
    else if (emu_gps_draw (1000) > 997)
    {
        zero_run = emu_gps_draw (750);
        written = std::snprintf (buffer, size, "%s", no_fix);
    }
    else
    {
        const std::time_t now = std::time (NULL);
        struct tm utc;
        if (::gmtime_r (&now, &utc) == NULL)
            std::memset (&utc, 0, sizeof (utc));
        // The draws are made in the order the fields appear.
        const int lat_deg = emu_gps_draw (90);
        const int lat_min = emu_gps_draw (60);
        const int lat_frac = emu_gps_draw (9999);
        const char lat_hemi = (emu_gps_draw (2) != 0) ? 'N' : 'S';
        const int lon_deg = emu_gps_draw (180);
        const int lon_min = emu_gps_draw (60);
        const int lon_frac = emu_gps_draw (9999);
        const char lon_hemi = (emu_gps_draw (2) != 0) ? 'E' : 'W';
        const int alt = emu_gps_draw (1000);
        const int alt_tenths = emu_gps_draw (9);
        written = std::snprintf (
            buffer, size, "$GPGGA,%02d%02d%02d,%02d%02d.%04d,%c,%03d%02d.%04d,%c,1,06,1.5,%d.%0d,M,,,,,",
            utc.tm_hour, utc.tm_min, utc.tm_sec, lat_deg, lat_min, lat_frac, lat_hemi, lon_deg, lon_min,
            lon_frac, lon_hemi, alt, alt_tenths);
    }
    return written > 0 ? static_cast<std::uint32_t> (written) : 0;
}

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

// Fills the line buffer from the file or the generator; FALSE when the file
// has ended.
boolean emu_gps_populate (char *buffer, std::uint32_t &length)
{
    std::FILE *const file = emu_gps_source_file;
    if (file == NULL)
    {
        length = emu_gps_populate_rand (buffer, EMU_GPS_LINE_SIZE - 5);
        length = emu_gps_populate_csum (buffer, length);
        return TRUE;
    }
    if (emu_gps_source_ended (file))
        return FALSE;
    length = emu_gps_populate_file (file, buffer);
    if (length > 0)
        emu_gps_line_open = (buffer [length - 1] != '\n') ? TRUE : FALSE;
    // A last line without its line feed is still a whole sentence.
    if (emu_gps_line_open && emu_gps_source_ended (file))
    {
        buffer [length++] = '\n';
        emu_gps_line_open = FALSE;
    }
    return TRUE;
}

// The source has ended: no more ticks; the readers learn it once they have
// taken every byte.
void emu_gps_end ()
{
    emu_timer_stop (emu_gps_timectx);
    emu_gps_publish (emu_gps_head_wr (emu_gps_buffer_head.load (std::memory_order_relaxed)), TRUE);
}

// One tick of the receiver. A file line that does not fit whole waits in the
// line buffer and is offered again on the next tick, so every byte of the
// file arrives, in order, whatever the reader's pace; a generated line that
// does not fit is dropped whole. The last line of a file carries the end of
// the source with it.
void emu_gps_ticker (emu_timer_t *c, std::int32_t s)
{
    UTIL_ASSERT (c != NULL && c == emu_gps_timectx);
    UTIL_ASSERT (s > 0);
    std::FILE *const file = emu_gps_source_file;
    if (emu_gps_line_length == 0 && !emu_gps_populate (emu_gps_line.data (), emu_gps_line_length))
    {
        emu_gps_end ();
        return;
    }
    const boolean last = (file != NULL && emu_gps_source_ended (file)) ? TRUE : FALSE;
    if (emu_gps_line_length == 0)
    {
        if (last)
            emu_gps_end ();
        return;
    }
    if (emu_gps_buffer_put (emu_gps_line.data (), emu_gps_line_length, last))
    {
        emu_gps_line_length = 0;
        if (last)
            emu_timer_stop (emu_gps_timectx);
    }
    else if (file == NULL)
    {
        emu_gps_line_length = 0;
    }
}

void emu_gps_init ()
{
    emu_timer_suspend ();
    emu_timer_start (emu_gps_timectx, emu_gps_ticker, 1, TRUE);
    UTIL_ASSERT (emu_gps_timectx != NULL);
    emu_timer_resume ();
}

void emu_gps_term ()
{
    emu_timer_stop (emu_gps_timectx);
}
} // namespace

void emu_gps_interrupt ()
{
    emu_gps_interrupted.store (TRUE);
    {
        std::lock_guard<std::mutex> lock (emu_gps_wait_lock);
    }
    emu_gps_wait_wakeup.notify_all ();
}

boolean lpc21XX_uart_baud_supported (unsigned int baud_rate)
{
    for (const unsigned int supported : lpc21XX_uart_baud_cfg_list)
        if (supported == baud_rate)
            return TRUE;
    return FALSE;
}

// ---------------------------------------------------------------------------
// UART0: the console.

void lpc21XX_uart0_init (unsigned int baud_rate, boolean enable_interrupts)
{
    const boolean okay = lpc21XX_uart_baud_supported (baud_rate);
    UTIL_ASSERT (okay);
    UTIL_ASSERT (baud_rate > 0);
    UTIL_ASSERT (!lpc21XX_uart0_init_flag);
    static_cast<void> (enable_interrupts);
    lpc21XX_uart0_init_flag = TRUE;
    std::setvbuf (stdout, NULL, _IONBF, 0);
}

void lpc21XX_uart0_term ()
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    lpc21XX_uart0_init_flag = FALSE;
    std::fflush (stdout);
}

namespace
{
// Writes the byte to standard output (straight to its descriptor: the
// stream is unbuffered, and a failed stdio write could leave the byte behind
// to go out again later). A full non-blocking output is waited for, as the
// board's UART waits for its transmitter; any other failure ends the console.
void emu_console_putc (unsigned char ch)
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

void emu_console_check ()
{
    if (!emu_console_gone.load () && std::ferror (stdout))
        emu_console_lost ();
}

void lpc21XX_uart0_putc (unsigned char ch)
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    if (!emu_console_gone.load ())
        emu_console_putc (ch);
}

unsigned char lpc21XX_uart0_getc ()
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    const int ch = std::fgetc (stdin);
    return ch == EOF ? static_cast<unsigned char> (255) : static_cast<unsigned char> (ch);
}

unsigned int lpc21XX_uart0_gets (unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    if (length == 0 || length > static_cast<unsigned int> (INT32_MAX))
        return 0;
    auto *const text = reinterpret_cast<char *> (buffer);
    if (std::fgets (text, static_cast<int> (length), stdin) == NULL)
        return 0;
    return util_strlen (text);
}

void lpc21XX_uart0_set_fifo_level (unsigned char value)
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    static_cast<void> (value);
}

// ---------------------------------------------------------------------------
// UART1: the GPS receiver.

void lpc21XX_uart1_init (unsigned int baud_rate, boolean enable_interrupts)
{
    const boolean okay = lpc21XX_uart_baud_supported (baud_rate);
    UTIL_ASSERT (okay);
    UTIL_ASSERT (baud_rate > 0);
    UTIL_ASSERT (!lpc21XX_uart1_init_flag);
    static_cast<void> (enable_interrupts);
    lpc21XX_uart1_init_flag = TRUE;
    emu_gps_interrupted.store (FALSE);
    emu_gps_init ();
}

void lpc21XX_uart1_term ()
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    lpc21XX_uart1_init_flag = FALSE;
    emu_gps_term ();
}

void lpc21XX_uart1_putc (unsigned char ch)
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    emu_gps_putchar (ch);
}

unsigned char lpc21XX_uart1_getc ()
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    emu_console_check ();
    return emu_gps_getchar ();
}

unsigned int lpc21XX_uart1_gets (unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    emu_console_check ();
    if (length == 0)
        return 0;
    UTIL_ASSERT (buffer != NULL);
    return emu_gps_getstring (buffer, length);
}

void lpc21XX_uart1_set_fifo_level (unsigned char value)
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    static_cast<void> (value);
}

// ---------------------------------------------------------------------------
// Test control.

void emu_uart_reset ()
{
    emu_timer_stop (emu_gps_timectx);
    lpc21XX_uart0_init_flag = FALSE;
    lpc21XX_uart1_init_flag = FALSE;
    emu_console_gone.store (FALSE);
    emu_gps_buffer_head.store (0);
    emu_gps_buffer_offs_rd.store (0);
    emu_gps_reader_sleeping.store (FALSE);
    emu_gps_interrupted.store (FALSE);
    emu_gps_at_line_start = TRUE;
    emu_gps_buffer_refused.store (0);
    emu_gps_line_length = 0;
    emu_gps_line_open = FALSE;
    emu_gps_source_failed = FALSE;
    emu_gps_source = emu_gps_source_t{};
    zero_run = 0;
}

std::uint32_t emu_gps_buffer_fill ()
{
    const std::int32_t rd = emu_gps_buffer_offs_rd.load (std::memory_order_acquire);
    const std::int32_t wr = emu_gps_buffer_offs_wr ();
    return static_cast<std::uint32_t> (emu_gps_used (rd, wr));
}

boolean emu_gps_buffer_ended ()
{
    return emu_gps_head_eof (emu_gps_buffer_head.load (std::memory_order_acquire));
}

std::uint32_t emu_gps_buffer_refusals ()
{
    return emu_gps_buffer_refused.load ();
}

void emu_gps_zero_run_set (std::int32_t count)
{
    zero_run = count;
}
