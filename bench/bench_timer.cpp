// Emulated time at full speed: ticks per second of the timer thread.
//
// -s 0 ticks as fast as the host allows (the thread only yields between
// ticks). The baseline is -s 1: a one-microsecond sleep after every tick,
// which is what a sleep system call per tick costs.
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

namespace
{
void repeat_nothing (emu_timer_t *, std::int32_t) {}

// Runs the live timer thread for one iteration's worth of wall time and
// reports ticks per second; range(0) is the scale, range(1) the number of
// one-second repeating timers queued (as the clock and the GPS receiver add).
void BM_TimerThreadTicks (benchmark::State &state)
{
    debug_trace = FALSE;
    emu_test_reset ();
    emu_timer_scale = static_cast<std::uint32_t> (state.range (0));
    for (int64_t i = 0; i < state.range (1); i++)
        emu_timer_create (repeat_nothing, 1, TRUE);
    if (!emu_test_start (TRUE))
    {
        state.SkipWithError ("timer thread did not start");
        return;
    }
    std::uint64_t ticks = 0;
    for (auto _ : state)
    {
        const std::uint64_t before = emu_timer_ticks ();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        ticks += emu_timer_ticks () - before;
    }
    emu_test_reset ();
    emu_timer_scale = 0;
    state.counters ["ticks_per_s"] =
        benchmark::Counter (static_cast<double> (ticks), benchmark::Counter::kIsRate);
}

BENCHMARK (BM_TimerThreadTicks)
    ->Args ({0, 0})
    ->Args ({0, 3})
    ->Args ({1, 0})
    ->Args ({1, 3})
    ->Iterations (10)
    ->UseRealTime ()
    ->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN ();
