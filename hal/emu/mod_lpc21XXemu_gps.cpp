// The GPS receiver's producer: a repeating one-second emulated timer that
// appends one line per tick to the receive buffer, from the source file or
// from the generator.
#include <array>
#include <cstdio>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
// The producer's state; touched on the timer thread only (and by the reset
// while no thread runs).
emu_timer_t *emu_gps_timectx = NULL;
std::array<char, EMU_GPS_LINE_SIZE> emu_gps_line{};
std::uint32_t emu_gps_line_length = 0; // a line waiting for room when > 0
boolean emu_gps_line_open = FALSE;     // the last piece read did not end a line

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
    emu_gps_buffer_end ();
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
    // A receiver's lines are handed over as they come, between ticks too.
    if (emu_gps_receiver_attached ())
    {
        if (!emu_gps_receiver_take ())
            emu_gps_end ();
        return;
    }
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
} // namespace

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
    emu_gps_buffer_withdraw ();
}

void emu_gps_reset ()
{
    emu_timer_stop (emu_gps_timectx);
    emu_gps_buffer_withdraw ();
    emu_gps_line_length = 0;
    emu_gps_line_open = FALSE;
}
