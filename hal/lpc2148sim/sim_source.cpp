// The GPS receiver on UART1: the recording, one line per emulated second in
// line time or byte by byte at 4800 bit/s in real time, then the shutdown
// button at its end, or the supply failing where the options say.
//
// Line time delivers a line as hal/semihost does (see
// mod_lpc21XXsemihost_gps.cpp): its bytes go into UART1's FIFO only when the
// firmware waits for them, never more than the ring has room for once the
// FIFO is emptied into it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "hal/lpc2148sim/sim.h"

namespace
{
// A byte at 4800 bit/s: start, 8 data bits, stop.
constexpr std::uint64_t GPS_BYTE_CYCLES = SIM_CYCLE_HZ * 10 / 4800;
// What the firmware may take to end after the shutdown button.
constexpr std::uint64_t SHUTDOWN_GRACE_SECONDS = 600;

// The firmware's receive ring in RAM (0: its symbols are unknown).
std::uint32_t ring_head = 0;
std::uint32_t ring_tail = 0;
std::uint32_t ring_size = 0;

// The recording.
std::vector<unsigned char> source;
bool has_source = false;
std::size_t source_pos = 0;
bool missing_lf = false; // the last line lacks its line feed: one is added
bool in_line = false;
std::size_t line_end = 0;
std::uint64_t lines_begun = 0;
bool pressed = false; // the button pressed, or the supply failing: the source has ended
std::uint64_t pressed_at = 0;
// The supply fails: before line power_fail_lines + 1 (line time; -1: never),
// or at power_fail_at (real time).
std::int64_t power_fail_lines = -1;
std::uint64_t power_fail_at = SIM_NEVER;

// Real time: the next byte's arrival, and the button a second after the last.
std::uint64_t arrival_at = SIM_NEVER;
bool streaming = false;

bool source_left ()
{
    return source_pos < source.size ();
}

bool line_left ()
{
    return in_line && (source_pos < line_end || missing_lf);
}

void line_begin ()
{
    lines_begun++;
    in_line = true;
    const auto lf =
        std::find (source.begin () + static_cast<std::ptrdiff_t> (source_pos), source.end (), '\n');
    line_end = static_cast<std::size_t> (lf - source.begin ()) + (lf == source.end () ? 0 : 1);
    missing_lf = lf == source.end ();
}

unsigned char line_next ()
{
    unsigned char byte = '\n';
    if (source_pos < line_end)
        byte = source [source_pos++];
    else
        missing_lf = false;
    if (source_pos >= line_end && !missing_lf)
        in_line = false;
    return byte;
}
} // namespace

bool sim_source_open (const sim_options_t &options)
{
    power_fail_lines = options.real_time ? -1 : options.power_fail_lines;
    if (options.real_time && options.power_fail_seconds >= 0)
        power_fail_at = static_cast<std::uint64_t> (options.power_fail_seconds * SIM_CYCLE_HZ);
    if (options.source.empty ())
        return true;
    has_source = true;
    if (options.source == "-")
    {
        source.assign (std::istreambuf_iterator<char> (std::cin), std::istreambuf_iterator<char> ());
        return true;
    }
    std::ifstream in (options.source, std::ios::binary);
    if (!in)
    {
        std::fprintf (stderr, "zendrel-board-sim: cannot read the source '%s'\n", options.source.c_str ());
        return false;
    }
    source.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
    return true;
}

void sim_source_ring (std::uint32_t head, std::uint32_t tail, std::uint32_t size)
{
    ring_head = head;
    ring_tail = tail;
    ring_size = size;
}

std::uint32_t sim_ring_fill ()
{
    std::uint32_t head = 0, tail = 0;
    if (ring_head == 0 || !sim_ram_word (ring_head, head) || !sim_ram_word (ring_tail, tail))
        return 0;
    return head - tail;
}

std::uint32_t sim_ring_size ()
{
    return ring_size;
}

void sim_source_fifo_read ()
{
    if (!sim_real_time)
        sim_source_line_feed ();
}

void sim_source_guard (std::uint64_t line_seconds)
{
    if (!pressed || sim_ended ())
        return;
    const bool late = sim_real_time ? sim_now - pressed_at > SHUTDOWN_GRACE_SECONDS * SIM_CYCLE_HZ
                                    : line_seconds - pressed_at > SHUTDOWN_GRACE_SECONDS;
    if (late)
        sim_stop ("the firmware did not end within %llu s of the shutdown button",
                  static_cast<unsigned long long> (SHUTDOWN_GRACE_SECONDS));
}

// ---------------------------------------------------------------------------
// Line time.

bool sim_source_line_left ()
{
    return line_left ();
}

void sim_source_line_feed ()
{
    if (!line_left () || sim_ended ())
        return;
    const std::uint32_t fill = sim_ring_fill () + sim_uart1_fifo_count ();
    std::uint32_t room = 0;
    if (ring_size > 0)
        room = ring_size > fill ? ring_size - fill : 0;
    else if (fill == 0)
        room = 16;
    while (line_left () && sim_uart1_fifo_count () < 16 && room > 0 && !sim_ended ())
    {
        sim_uart1_receive (line_next ());
        room--;
    }
}

sim_source_wait_t sim_source_wait (std::uint64_t line_seconds, std::uint64_t &second)
{
    sim_source_line_feed ();
    if (line_left () || sim_uart1_fifo_count () > 0 || sim_ring_fill () > 0)
        return sim_source_wait_t::bytes;
    const std::uint64_t k = lines_begun + 1;
    if (line_seconds < k)
    {
        second = k;
        return sim_source_wait_t::ticks;
    }
    const bool failing =
        power_fail_lines >= 0 && lines_begun >= static_cast<std::uint64_t> (power_fail_lines);
    if (!source_left () || failing)
    {
        if (pressed)
            return sim_source_wait_t::ended;
        return failing ? sim_source_wait_t::power_fail : sim_source_wait_t::press;
    }
    line_begin ();
    sim_source_line_feed ();
    return sim_source_wait_t::bytes;
}

void sim_source_end (bool power_fail, std::uint64_t at)
{
    pressed = true;
    pressed_at = at;
    if (power_fail)
        sim_power_fail ();
    else
        sim_press_shutdown ();
}

// ---------------------------------------------------------------------------
// Real time.

std::uint64_t sim_source_due ()
{
    if (!sim_real_time)
        return SIM_NEVER;
    return std::min (has_source && streaming ? arrival_at : SIM_NEVER, power_fail_at);
}

void sim_source_advance ()
{
    if (sim_now >= power_fail_at && !sim_ended ())
    {
        // The receiver, on the same supply, falls silent.
        power_fail_at = SIM_NEVER;
        streaming = false;
        arrival_at = SIM_NEVER;
        sim_source_end (true, sim_now);
    }
    while (streaming && sim_now >= arrival_at && !sim_ended ())
    {
        if (source_left () || missing_lf)
        {
            // A last line without its line feed gets one, as in line time.
            const unsigned char byte = source_left () ? source [source_pos++] : '\n';
            if (!source_left ())
                missing_lf = !missing_lf && byte != '\n';
            sim_uart1_receive (byte);
            arrival_at += GPS_BYTE_CYCLES;
            if (!source_left () && !missing_lf)
                arrival_at += SIM_CYCLE_HZ - GPS_BYTE_CYCLES;
        }
        else
        {
            streaming = false;
            arrival_at = SIM_NEVER;
            sim_source_end (false, sim_now);
        }
    }
}

void sim_source_start ()
{
    if (sim_real_time && has_source && !streaming && !pressed && sim_gps_powered ())
    {
        streaming = true;
        arrival_at = sim_now + GPS_BYTE_CYCLES;
        if (source.empty ())
            arrival_at = sim_now + SIM_CYCLE_HZ;
    }
}
