// The GPS receiver's receive buffer: a ring with one producer, the
// receiver's tick on the timer thread, and one consumer, the firmware on the
// main thread. Each side sleeps on a condition variable when it cannot go
// on, the reader while the buffer is empty and the producer (at full speed)
// while its next line does not fit, and each side wakes the other only when
// that one sleeps. At full speed the hand-over goes in batches: the producer
// runs ahead through many lines while the reader is off the processor, and
// the reader takes what is there and is woken again only after dozens of
// lines, so that a busy host, where every wake-up can wait for a time slice,
// costs a wait per batch rather than per line.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// Empty when both positions are equal, full when the
// write position is one behind the read position: it holds at most 16383
// bytes. Bytes are written before the write position is published (release)
// and read before the read position is published (release). The reader
// acquires the write position afresh at every look; the producer acquires
// the read position afresh whenever a line does not fit the room it saw
// last (that room can only have grown since).
constexpr std::int32_t EMU_GPS_BUFFER_SIZE = 16384;
static_assert ((EMU_GPS_BUFFER_SIZE & (EMU_GPS_BUFFER_SIZE - 1)) == 0, "positions wrap by a mask");
// Each side's position has a cache line of its own, so that the producer's
// stores do not take the consumer's line away at every byte, and back.
constexpr std::size_t EMU_GPS_CACHE_LINE = 64;
alignas (EMU_GPS_CACHE_LINE) std::array<unsigned char, EMU_GPS_BUFFER_SIZE> emu_gps_buffer_data{};
// The producer's side in one word: the write position, and the end of the
// source in the top bit, so that one load always sees the two together (the
// reader that takes the last byte of the source always knows that it was
// the last).
alignas (EMU_GPS_CACHE_LINE) std::atomic<std::uint32_t> emu_gps_buffer_head{
    0}; // advanced by the producer only
// The read position as the producer saw it last: the room it leaves only
// grows, so it is looked at afresh only when a line does not fit.
std::int32_t emu_gps_buffer_rd_seen = 0;
alignas (EMU_GPS_CACHE_LINE) std::atomic<std::int32_t> emu_gps_buffer_offs_rd{
    0}; // advanced by the consumer only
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
std::condition_variable emu_gps_wait_wakeup;
// The producer sleeps here at full speed while the line it offered last does
// not fit, in the same way: it says so, and the consumer, after publishing
// its read position, wakes it once half the buffer is free, so that the
// producer comes back to a run of many lines rather than one.
std::atomic<boolean> emu_gps_writer_sleeping{FALSE};
std::condition_variable emu_gps_room_wakeup;
constexpr std::int32_t EMU_GPS_ROOM_WAKE = EMU_GPS_BUFFER_SIZE / 2;
// A reader that has stopped reading must not stop the clock for good (the
// watchdog and the time-outs still count): the producer gives up waiting
// after a while, and the tick comes as if the line had been refused again.
constexpr auto EMU_GPS_ROOM_WAIT = std::chrono::milliseconds (10);
// Length of the line the producer offered last and could not place, 0 when
// it was placed or the producer has stopped.
std::atomic<std::uint32_t> emu_gps_buffer_wanted{0};
// Set by the shutdown input; a wait for the next line ends on it.
std::atomic<boolean> emu_gps_interrupted{FALSE};
// The consumer's side: the last byte taken ended a line (or none was taken),
// so that a wait now is a wait for the next line.
boolean emu_gps_at_line_start = TRUE;

constexpr std::int32_t emu_gps_advance (std::int32_t offs, std::uint32_t count)
{
    return static_cast<std::int32_t> ((static_cast<std::uint32_t> (offs) + count) &
                                      static_cast<std::uint32_t> (EMU_GPS_BUFFER_SIZE - 1));
}

std::int32_t emu_gps_used (std::int32_t rd, std::int32_t wr)
{
    return (wr - rd + EMU_GPS_BUFFER_SIZE) % EMU_GPS_BUFFER_SIZE;
}

// Wakes a sleeping reader. The lock, taken and given back, makes sure that
// a reader between its last look and its sleep has got to the sleep.
void emu_gps_reader_wake ()
{
    {
        std::lock_guard<std::mutex> lock (emu_gps_wait_lock);
    }
    emu_gps_wait_wakeup.notify_one ();
}

// Publishes a new write position and, with the last line of the source,
// the end of the source in one step. The free-running timer thread leaves a
// sleeping reader to its next hand-over (emu_gps_buffer_flow); every other
// producer, and a receiver's lines, which keep to the wall clock whatever
// the pace, wake it at once.
void emu_gps_publish (std::int32_t wr, boolean end)
{
    const std::uint32_t ended =
        end ? EMU_GPS_HEAD_EOF : (emu_gps_buffer_head.load (std::memory_order_relaxed) & EMU_GPS_HEAD_EOF);
    emu_gps_buffer_head.store (static_cast<std::uint32_t> (wr) | ended);
    if (!emu_gps_reader_sleeping.load ())
        return;
    const boolean batched =
        (emu_timer_scale == 0 && emu_timer_on_thread () && !emu_gps_receiver_attached ()) ? TRUE : FALSE;
    if (end || !batched)
        emu_gps_reader_wake ();
}

std::int32_t emu_gps_room (std::int32_t rd, std::int32_t wr)
{
    return EMU_GPS_BUFFER_SIZE - 1 - emu_gps_used (rd, wr);
}

// Consumer side, after publishing a new read position: wakes a producer that
// sleeps for room once half the buffer is free (once: the flag goes with
// the wake-up).
void emu_gps_consumed (std::int32_t rd)
{
    if (!emu_gps_writer_sleeping.load () || emu_gps_room (rd, emu_gps_buffer_offs_wr ()) < EMU_GPS_ROOM_WAKE)
        return;
    if (!emu_gps_writer_sleeping.exchange (FALSE))
        return;
    {
        std::lock_guard<std::mutex> lock (emu_gps_wait_lock);
    }
    emu_gps_room_wakeup.notify_one ();
}
} // namespace

// Appends the whole line, or nothing when it does not fit; end: it is the
// last line of the source.
boolean emu_gps_buffer_put (const char *line, std::uint32_t length, boolean end)
{
    const std::int32_t wr = emu_gps_head_wr (emu_gps_buffer_head.load (std::memory_order_relaxed));
    if (static_cast<std::int32_t> (length) > emu_gps_room (emu_gps_buffer_rd_seen, wr))
    {
        emu_gps_buffer_rd_seen = emu_gps_buffer_offs_rd.load (std::memory_order_acquire);
        if (static_cast<std::int32_t> (length) > emu_gps_room (emu_gps_buffer_rd_seen, wr))
        {
            emu_gps_buffer_wanted.store (length, std::memory_order_relaxed);
            emu_gps_buffer_refused.fetch_add (1);
            return FALSE;
        }
    }
    emu_gps_buffer_wanted.store (0, std::memory_order_relaxed);
    // In at most two runs: up to the end of the ring, then from its start.
    const std::uint32_t first = std::min (length, static_cast<std::uint32_t> (EMU_GPS_BUFFER_SIZE - wr));
    std::memcpy (&emu_gps_buffer_data [static_cast<std::size_t> (wr)], line, first);
    std::memcpy (emu_gps_buffer_data.data (), line + first, length - first);
    emu_gps_publish (emu_gps_advance (wr, length), end);
    return TRUE;
}

void emu_gps_buffer_flow (boolean hand_over, boolean (*stopping) ())
{
    // The line is looked at afresh at every look: one withdrawn while the
    // producer sleeps (the port closed) leaves nothing to wait for.
    const auto fits = []
    {
        const std::uint32_t wanted = emu_gps_buffer_wanted.load (std::memory_order_relaxed);
        return (wanted == 0 || emu_gps_room (emu_gps_buffer_offs_rd.load (), emu_gps_buffer_offs_wr ()) >=
                                   static_cast<std::int32_t> (wanted))
                   ? TRUE
                   : FALSE;
    };
    if (fits ())
    {
        if (hand_over && emu_gps_reader_sleeping.load () && emu_gps_buffer_fill () > 0)
            emu_gps_reader_wake ();
        return;
    }
    // Said before the last look at the read position, as the reader does.
    emu_gps_writer_sleeping.store (TRUE);
    if (emu_gps_reader_sleeping.load ())
        emu_gps_reader_wake ();
    {
        std::unique_lock<std::mutex> lock (emu_gps_wait_lock);
        emu_gps_room_wakeup.wait_for (lock, EMU_GPS_ROOM_WAIT, [&] { return fits () || stopping (); });
    }
    emu_gps_writer_sleeping.store (FALSE);
}

void emu_gps_buffer_release ()
{
    {
        std::lock_guard<std::mutex> lock (emu_gps_wait_lock);
    }
    emu_gps_room_wakeup.notify_all ();
}

void emu_gps_buffer_withdraw ()
{
    emu_gps_buffer_wanted.store (0, std::memory_order_relaxed);
    emu_gps_buffer_release ();
}

namespace
{
// Lines whose first byte the consumer has taken since the reset: when
// emulated time follows the lines, line k is taken in second k.
std::uint64_t emu_gps_lines_begun = 0;

// Consumer side: waits until a byte has come after rd or the source has
// ended; FALSE when it stopped waiting for the shutdown input instead (only
// at the start of a line), or, with until_tick, once the timer thread has
// run a tick since the wait began. It sleeps at once rather than yielding:
// on a busy host a yield hands the processor to another process for a whole
// time slice, while a sleeper that is woken gets it back soon.
boolean emu_gps_wait (std::int32_t rd, boolean until_tick = FALSE)
{
    const auto ready = [rd]
    {
        const std::uint32_t head = emu_gps_buffer_head.load ();
        return emu_gps_head_wr (head) != rd || emu_gps_head_eof (head);
    };
    const std::uint64_t ticks = emu_timer_ticks ();
    const auto interrupted = [&]
    {
        return (emu_gps_at_line_start && emu_gps_interrupted.load ()) ||
               (until_tick && emu_timer_ticks () != ticks);
    };
    if (ready ())
        return TRUE;
    // The firmware waits: what it has written to the console goes out now.
    emu_console_flush ();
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

// After a byte was taken: when emulated time does not follow the lines, the
// end of the source is told as soon as its last byte is taken.
void emu_gps_taken (std::int32_t rd)
{
    if (!emu_time_paced () && emu_gps_drained (rd))
        lpc21XX_shutdown_trigger ();
}

// At the start of a line: TRUE when its first byte is to be taken now; FALSE
// when the read gives nothing, the shutdown input raised if the source has
// ended. With must_take (a read of one byte, which has to give one) it waits
// for the byte, or the end.
//
// When emulated time follows the lines, line k waits for second k: a read
// before it runs the ticks up to that second on this thread and gives
// nothing (the line had not come when the firmware looked), except with
// must_take; the end of the source comes one second after the last line.
// Waiting for the source does not count as time. Otherwise a read that
// finds nothing gives nothing at once without the timer thread (hand-driven
// ticks), and else once a tick has gone by with nothing come, so that the
// firmware's time-outs run while the receiver is silent.
boolean emu_gps_line_begins (boolean must_take)
{
    const std::int32_t rd = emu_gps_buffer_offs_rd.load (std::memory_order_relaxed);
    if (emu_time_paced ())
    {
        if (!emu_gps_wait (rd))
            return FALSE;
        const std::uint64_t second = emu_gps_lines_begun + 1;
        boolean waited = FALSE;
        for (std::uint64_t ticks = emu_timer_ticks (); ticks < second; ticks = emu_timer_ticks ())
        {
            emu_timer_advance ();
            waited = TRUE;
            if (emu_timer_ticks () == ticks)
                break; // the firmware holds the timer suspended
        }
        if (emu_gps_drained (rd))
        {
            if (!waited || must_take)
                lpc21XX_shutdown_trigger ();
            return FALSE;
        }
        if (waited && !must_take)
            return FALSE;
        emu_gps_lines_begun = second;
        return TRUE;
    }
    if (emu_gps_buffer_offs_wr () == rd && !emu_gps_drained (rd))
    {
        if (!must_take && !emu_timer_free_running ())
        {
            // Nothing to read: the firmware has nothing to do, and what it
            // wrote to the console goes out.
            emu_console_flush ();
            return FALSE;
        }
        if (!emu_gps_wait (rd, must_take ? FALSE : TRUE))
            return FALSE;
    }
    if (emu_gps_drained (rd))
    {
        lpc21XX_shutdown_trigger ();
        return FALSE;
    }
    if (emu_gps_buffer_offs_wr () == rd)
        return FALSE;
    emu_gps_lines_begun++;
    return TRUE;
}
} // namespace

unsigned char emu_gps_getchar ()
{
    if (emu_gps_at_line_start && !emu_gps_line_begins (TRUE))
        return '\n';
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
    rd = emu_gps_advance (rd, 1);
    emu_gps_buffer_offs_rd.store (rd);
    emu_gps_consumed (rd);
    emu_gps_at_line_start = (ch == '\n') ? TRUE : FALSE;
    emu_gps_taken (rd);
    return ch;
}

unsigned int emu_gps_getstring (unsigned char *buffer, unsigned int length)
{
    if (emu_gps_at_line_start && !emu_gps_line_begins (FALSE))
        return 0;
    unsigned int count = 0;
    std::int32_t rd = emu_gps_buffer_offs_rd.load (std::memory_order_relaxed);
    while (count < length)
    {
        if (emu_gps_drained (rd))
        {
            lpc21XX_shutdown_trigger ();
            return count;
        }
        const std::int32_t wr = emu_gps_buffer_offs_wr ();
        if (wr == rd)
        {
            if (!emu_gps_wait (rd))
                return count;
            continue;
        }
        // One run of what has come, up to the end of the ring and through
        // the first line feed at most.
        const unsigned char *const from = &emu_gps_buffer_data [static_cast<std::size_t> (rd)];
        std::uint32_t run =
            std::min (static_cast<std::uint32_t> ((wr > rd ? wr : EMU_GPS_BUFFER_SIZE) - rd), length - count);
        const void *const feed = std::memchr (from, '\n', run);
        const boolean line_end = (feed != NULL) ? TRUE : FALSE;
        if (feed != NULL)
            run = static_cast<std::uint32_t> (static_cast<const unsigned char *> (feed) - from) + 1;
        std::memcpy (buffer + count, from, run);
        count += run;
        rd = emu_gps_advance (rd, run);
        emu_gps_at_line_start = line_end;
        emu_gps_buffer_offs_rd.store (rd);
        emu_gps_consumed (rd);
        emu_gps_taken (rd);
        if (line_end)
            break;
    }
    return count;
}

void emu_gps_tick_passed ()
{
    if (emu_gps_reader_sleeping.load ())
        emu_gps_reader_wake ();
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
    emu_gps_buffer_rd_seen = 0;
    emu_gps_reader_sleeping.store (FALSE);
    emu_gps_writer_sleeping.store (FALSE);
    emu_gps_buffer_wanted.store (0, std::memory_order_relaxed);
    emu_gps_interrupted.store (FALSE);
    emu_gps_at_line_start = TRUE;
    emu_gps_lines_begun = 0;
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
