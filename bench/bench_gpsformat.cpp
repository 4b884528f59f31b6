// Cost of formatting one received line, per output format.
//
// Input: the reference GGA sentence (68 characters with CR), formatted again
// and again in a 97-byte line buffer. The baseline is the raw format, which
// only looks for the line end: the difference is the cost of the checksum,
// the decoding and the encoding.
#include <array>
#include <cstring>

#include <benchmark/benchmark.h>

#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsprocess.h"
#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

namespace
{
constexpr char reference [] = "$GPGGA,123519,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";

void BM_FormatLine (benchmark::State &state)
{
    debug_trace = FALSE;
    gps_format_reset ();
    const gps_config_process_t process{FALSE};
    (void) gps_process_init (&process);
    const gps_config_format_t config{static_cast<gps_config_format_type_t> (state.range (0)), "gga,zda",
                                     "lat,lon,alt,tim", state.range (1) != 0 ? TRUE : FALSE};
    (void) gps_format_init (&config);
    std::array<unsigned char, GPS_LINE_SIZE> line{};
    std::uint64_t bytes = 0;
    for (auto _ : state)
    {
        std::memcpy (line.data (), reference, sizeof reference);
        bytes += gps_format_process (line.data (), GPS_LINE_SIZE);
        benchmark::DoNotOptimize (line);
    }
    state.counters ["out_bytes_per_line"] =
        benchmark::Counter (static_cast<double> (bytes), benchmark::Counter::kAvgIterations);
    gps_format_reset ();
}

BENCHMARK (BM_FormatLine)
    ->ArgNames ({"format", "binary"})
    ->Args ({gps_config_format_raw, 0})
    ->Args ({gps_config_format_nmea, 0})
    ->Args ({gps_config_format_kml, 0})
    ->Args ({gps_config_format_csv, 0})
    ->Args ({gps_config_format_csv, 1});
} // namespace

BENCHMARK_MAIN ();
