// The GPS receiver's producer: one line at a time into the receive buffer,
// from the source file or from the generator. With the timer thread ticking
// on its own it is a repeating one-second emulated timer, a line a tick; when
// emulated time follows the lines, the timer thread runs it as fast as the
// buffer takes the lines, and the reader's own ticks give each line its
// second.
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// The producer's state; touched on the timer thread only (and by the reset
// while no thread runs).
emu_timer_t *emu_gps_timectx = NULL;
std::array<char, EMU_GPS_LINE_SIZE> emu_gps_line{};
std::uint32_t emu_gps_line_length = 0; // a line waiting for room when > 0
boolean emu_gps_line_open = FALSE;     // the last piece read did not end a line

// With emulated time following the lines: the port is open and the source
// has not ended. Set on the main thread, looked at by the timer thread.
std::mutex emu_gps_run_lock;
std::condition_variable emu_gps_run_wakeup;
boolean emu_gps_running = FALSE;
boolean emu_gps_finished = FALSE; // the timer thread: the source has ended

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

// The source has ended: no more lines; the readers learn it once they have
// taken every byte.
void emu_gps_end ()
{
    if (emu_gps_timectx != NULL)
        emu_timer_stop (emu_gps_timectx);
    emu_gps_finished = TRUE;
    emu_gps_buffer_end ();
}

// One line offered. A file line that does not fit whole waits in the line
// buffer and is offered again next time, so every byte of the file arrives,
// in order, whatever the reader's pace; a generated line that does not fit
// is dropped whole. The last line of a file carries the end of the source
// with it.
emu_gps_offer_t emu_gps_offer ()
{
    // A receiver's lines are handed over as they come, between ticks too.
    if (emu_gps_receiver_attached ())
    {
        if (!emu_gps_receiver_take ())
            emu_gps_end ();
        return EMU_GPS_OFFER_PLACED;
    }
    std::FILE *const file = emu_gps_source_file;
    if (emu_gps_line_length == 0 && !emu_gps_populate (emu_gps_line.data (), emu_gps_line_length))
    {
        emu_gps_end ();
        return EMU_GPS_OFFER_ENDED;
    }
    const boolean last = (file != NULL && emu_gps_source_ended (file)) ? TRUE : FALSE;
    if (emu_gps_line_length == 0)
    {
        if (!last)
            return EMU_GPS_OFFER_QUIET;
        emu_gps_end ();
        return EMU_GPS_OFFER_ENDED;
    }
    if (emu_gps_buffer_put (emu_gps_line.data (), emu_gps_line_length, last))
    {
        emu_gps_line_length = 0;
        if (last)
        {
            if (emu_gps_timectx != NULL)
                emu_timer_stop (emu_gps_timectx);
            emu_gps_finished = TRUE;
            return EMU_GPS_OFFER_ENDED;
        }
        return EMU_GPS_OFFER_PLACED;
    }
    if (file == NULL)
        emu_gps_line_length = 0;
    return EMU_GPS_OFFER_REFUSED;
}

// One tick of the receiver, when the timer thread ticks on its own.
void emu_gps_ticker (emu_timer_t *c, std::int32_t s)
{
    UTIL_ASSERT (c != NULL && c == emu_gps_timectx);
    UTIL_ASSERT (s > 0);
    static_cast<void> (emu_gps_offer ());
}

// At full speed, how many lines go by before a sleeping GPS reader is
// handed what has come meanwhile: some dozens of lines per wake-up.
constexpr unsigned int EMU_GPS_LINES_PER_HAND_OVER = 64;
} // namespace

void emu_gps_init ()
{
    if (emu_time_paced ())
    {
        {
            std::lock_guard<std::mutex> lock (emu_gps_run_lock);
            emu_gps_running = TRUE;
        }
        emu_gps_run_wakeup.notify_all ();
        return;
    }
    emu_timer_suspend ();
    emu_timer_start (emu_gps_timectx, emu_gps_ticker, 1, TRUE);
    UTIL_ASSERT (emu_gps_timectx != NULL);
    emu_timer_resume ();
}

void emu_gps_term ()
{
    {
        std::lock_guard<std::mutex> lock (emu_gps_run_lock);
        emu_gps_running = FALSE;
    }
    emu_timer_stop (emu_gps_timectx);
    emu_gps_buffer_withdraw ();
}

void emu_gps_produce (boolean (*stopping) ())
{
    unsigned int placed = 0;
    while (!stopping ())
    {
        {
            std::unique_lock<std::mutex> lock (emu_gps_run_lock);
            if (!emu_gps_running || emu_gps_finished)
            {
                emu_gps_run_wakeup.wait (lock, [&]
                                         { return (emu_gps_running && !emu_gps_finished) || stopping (); });
                continue;
            }
        }
        switch (emu_gps_offer ())
        {
            case EMU_GPS_OFFER_PLACED:
                emu_gps_buffer_flow ((++placed % EMU_GPS_LINES_PER_HAND_OVER == 0) ? TRUE : FALSE, stopping);
                break;
            case EMU_GPS_OFFER_REFUSED:
                emu_gps_buffer_flow (FALSE, stopping);
                break;
            case EMU_GPS_OFFER_QUIET:
                // The reader gets what has come before the wait for more.
                emu_gps_buffer_flow (TRUE, stopping);
                emu_gps_source_wait (stopping);
                break;
            case EMU_GPS_OFFER_ENDED:
                break;
        }
    }
}

void emu_gps_release ()
{
    {
        std::lock_guard<std::mutex> lock (emu_gps_run_lock);
    }
    emu_gps_run_wakeup.notify_all ();
    emu_gps_receiver_wake ();
}

void emu_gps_reset ()
{
    emu_gps_term ();
    emu_gps_line_length = 0;
    emu_gps_line_open = FALSE;
    emu_gps_finished = FALSE;
}
