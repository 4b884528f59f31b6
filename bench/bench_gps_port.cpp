// The GPS port's reader: processor time while it waits, and replay speed.
//
// Waiting: at -s 1000000 (real-time pace) the generator delivers one line per
// second; a reader takes lines for 20 s of wall time and the process's CPU
// time (every thread, getrusage) is reported as a share of one core. The
// port's own reader sleeps until the producer wakes it; the baseline is a
// reader that polls the buffer and yields the processor between looks.
//
// Replay: a 100 000-line file at -s 0 read to its end by the same two
// readers; lines per second of wall time, and CPU share.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

namespace
{
enum reader_kind : int64_t
{
    reader_blocking = 0, // the port's own read
    reader_polling = 1   // baseline: look, yield, look again
};

double cpu_seconds ()
{
    struct rusage usage;
    ::getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double> (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One line (or what is left at the end); 0 when the source has ended.
unsigned int read_line (reader_kind kind, unsigned char *line, unsigned int length)
{
    if (kind == reader_polling)
        while (emu_gps_buffer_fill () == 0 && !emu_gps_buffer_ended ())
            ::sched_yield ();
    return lpc21XX_uart1_gets (line, length);
}

boolean start_board (std::uint32_t scale)
{
    debug_trace = FALSE;
    emu_test_reset ();
    emu_timer_scale = scale;
    return emu_test_start (TRUE);
}

void stop_board ()
{
    emu_test_reset ();
    emu_timer_scale = 0;
}

void BM_GpsReaderWaitingAtRealTimePace (benchmark::State &state)
{
    const auto kind = static_cast<reader_kind> (state.range (0));
    const auto seconds = std::chrono::seconds (state.range (1));
    if (!start_board (1000000))
    {
        state.SkipWithError ("timer thread did not start");
        return;
    }
    lpc21XX_uart1_init (4800, FALSE);
    unsigned char line [128];
    double cpu = 0, wall = 0;
    std::uint64_t lines = 0;
    for (auto _ : state)
    {
        const double cpu_before = cpu_seconds ();
        const auto start = std::chrono::steady_clock::now ();
        while (std::chrono::steady_clock::now () - start < seconds)
            if (read_line (kind, line, sizeof (line)) > 0)
                lines++;
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
        cpu += cpu_seconds () - cpu_before;
    }
    lpc21XX_uart1_term ();
    stop_board ();
    state.counters ["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters ["cpu_s"] = cpu;
    state.counters ["lines"] = static_cast<double> (lines);
}

BENCHMARK (BM_GpsReaderWaitingAtRealTimePace)
    ->ArgNames ({"polling", "secs"})
    ->Args ({reader_blocking, 20})
    ->Args ({reader_polling, 20})
    ->Iterations (1)
    ->UseRealTime ()
    ->MeasureProcessCPUTime ()
    ->Unit (benchmark::kSecond);

void BM_GpsReplayAtFullSpeed (benchmark::State &state)
{
    const auto kind = static_cast<reader_kind> (state.range (0));
    const std::filesystem::path path = std::filesystem::temp_directory_path () /
                                       ("zendrel-bench-gps-" + std::to_string (::getpid ()) + ".nmea");
    constexpr int line_count = 100000;
    {
        std::FILE *f = std::fopen (path.c_str (), "w");
        if (f == nullptr)
        {
            state.SkipWithError ("cannot write the replay file");
            return;
        }
        for (int i = 0; i < line_count; i++)
            std::fprintf (f, "$GPGGA,%06d,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                          i % 240000);
        std::fclose (f);
    }
    unsigned char line [97];
    double cpu = 0, wall = 0;
    std::uint64_t lines = 0;
    for (auto _ : state)
    {
        state.PauseTiming ();
        emu_gps_source_file = std::fopen (path.c_str (), "r");
        if (emu_gps_source_file == nullptr || !start_board (0))
        {
            state.SkipWithError ("cannot start the replay");
            break;
        }
        state.ResumeTiming ();
        const double cpu_before = cpu_seconds ();
        const auto start = std::chrono::steady_clock::now ();
        lpc21XX_uart1_init (4800, FALSE);
        while (read_line (kind, line, sizeof (line)) > 0)
            lines++;
        lpc21XX_uart1_term ();
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
        cpu += cpu_seconds () - cpu_before;
        state.PauseTiming ();
        stop_board ();
        std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
        state.ResumeTiming ();
    }
    std::filesystem::remove (path);
    state.counters ["lines_per_s"] = static_cast<double> (lines) / wall;
    state.counters ["cpu_pct_of_core"] = 100.0 * cpu / wall;
}

BENCHMARK (BM_GpsReplayAtFullSpeed)
    ->ArgNames ({"polling"})
    ->Arg (reader_blocking)
    ->Arg (reader_polling)
    ->Iterations (5)
    ->UseRealTime ()
    ->MeasureProcessCPUTime ()
    ->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN ();
