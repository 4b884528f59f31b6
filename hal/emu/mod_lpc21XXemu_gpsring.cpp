// The GPS receiver's receive buffer: a ring with one producer, the
// receiver's tick on the timer thread, and one consumer, the firmware on the
// main thread. The consumer sleeps on a condition variable while the buffer
// stays empty and the producer wakes it when it publishes, so a waiting
// reader costs no processor time, and a reader that keeps up with a fast
// source takes no lock at all.
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// Empty when both positions are equal, full when the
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
} // namespace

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

namespace
{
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
} // namespace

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

void emu_gps_interrupt ()
{
    emu_gps_interrupted.store (TRUE);
    {
        std::lock_guard<std::mutex> lock (emu_gps_wait_lock);
    }
    emu_gps_wait_wakeup.notify_all ();
}

void emu_gps_interrupt_clear ()
{
    emu_gps_interrupted.store (FALSE);
}

void emu_gps_buffer_end ()
{
    emu_gps_publish (emu_gps_head_wr (emu_gps_buffer_head.load (std::memory_order_relaxed)), TRUE);
}

// ---------------------------------------------------------------------------
// Test control.

void emu_gps_buffer_reset ()
{
    emu_gps_buffer_head.store (0);
    emu_gps_buffer_offs_rd.store (0);
    emu_gps_reader_sleeping.store (FALSE);
    emu_gps_interrupted.store (FALSE);
    emu_gps_at_line_start = TRUE;
    emu_gps_buffer_refused.store (0);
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
