// zendrel-log's throughput as a user runs it (the whole program: reading the
// file, decoding, writing the result to /dev/null), beside `gzip -dc` of the
// same text compressed with gzip, in the same run.
//
// Input: every recording in ZENDREL_SHARED_DATA/nmea concatenated and
// repeated to about 16 MB of NMEA text (generated NMEA sentences when the
// recordings are absent), run through the firmware's own format stage and
// compressor as the logger writes them:
// - BM_LogBinaryCsv: a binary CSV log (lat,lon,alt,tim) converted to text
//   CSV; BM_GzipCsvText: gzip -dc of that text CSV.
// - BM_LogCompressedNmea: an LZARI-compressed NMEA log decompressed to its
//   text, and BM_LogCompressedNmeaToGpx converted to GPX;
//   BM_GzipNmeaText: gzip -dc of that NMEA text.
// - BM_LogBinaryCsvFound and BM_LogCompressedNmeaTold: the same logs without
//   their settings on the command line: the binary CSV log's field list found
//   by reading it with every list, the compression told by compressing the
//   start of what the log decodes to again.
// Rates are MB/s of the text (the text CSV or the NMEA text). Wall time: the
// work is done by child processes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "gps/mod_gpsformat.h"
#include "hal/emu/mod_lpc21XXemu.h"
#include "pack/lzari_codec.h"
#include "pack/mod_packlzari.h"
#include "support/recordings.h"
#include "util/mod_util.h"

namespace
{
using lzari_test::bytes;

std::string lzari_out;

boolean lzari_sink (const unsigned char *data, unsigned int size)
{
    lzari_out.append (reinterpret_cast<const char *> (data), size);
    return TRUE;
}

std::string nmea_text ()
{
    std::string one;
    for (const auto &file : recorded_nmea_files ())
        one += read_whole_file (file);
    if (one.empty ())
    {
        const bytes generated = lzari_test::nmea_text (4U << 20);
        one.assign (generated.begin (), generated.end ());
    }
    std::string all;
    while (all.size () < (16U << 20))
        all += one;
    return all;
}

// The logger's output for every line of text with the given settings.
std::string logger_output (const std::string &text, gps_config_format_type_t format, const char *content,
                           bool binary)
{
    gps_format_reset ();
    const gps_config_format_t config{format, "gga,rmc,zda", content, binary ? TRUE : FALSE};
    (void) gps_format_init (&config);
    std::string out;
    std::array<unsigned char, GPS_LINE_SIZE> buffer;
    std::size_t start = 0;
    while (start < text.size ())
    {
        std::size_t end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size ();
        buffer.fill (0);
        const std::size_t n = std::min (end - start, buffer.size () - 1);
        std::copy_n (text.begin () + static_cast<std::ptrdiff_t> (start), n, buffer.begin ());
        const unsigned int length = gps_format_process (buffer.data (), buffer.size ());
        out.append (reinterpret_cast<const char *> (buffer.data ()), length);
        start = end + 1;
    }
    if (gps_format_term (buffer.data (), buffer.size ()) == 1)
        out += static_cast<char> (buffer [0]);
    return out;
}

std::string compressed (const std::string &text)
{
    lzari_out.clear ();
    (void) packlzari_encode_init (lzari_sink);
    (void) packlzari_encode_write (reinterpret_cast<const unsigned char *> (text.data ()),
                                   static_cast<unsigned int> (text.size ()));
    (void) packlzari_encode_term ();
    return lzari_out;
}

void write_file (const std::string &path, const std::string &data)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (data.data (), static_cast<std::streamsize> (data.size ()));
}

struct inputs_t
{
    std::string dir;
    std::size_t csv_text_size = 0;
    std::size_t nmea_text_size = 0;
    std::size_t binary_size = 0;
    std::size_t lzari_size = 0;
    std::size_t gzip_csv_size = 0;
    std::size_t gzip_nmea_size = 0;
};

const inputs_t &inputs ()
{
    static const inputs_t in = []
    {
        debug_trace = FALSE;
        emu_test_reset ();
        (void) emu_test_start (FALSE);
        util_init ();
        inputs_t r;
        char pattern [] = "/tmp/zendrel-bench-log-XXXXXX";
        r.dir = ::mkdtemp (pattern);
        const std::string nmea = nmea_text ();
        const std::string nmea_log = logger_output (nmea, gps_config_format_nmea, "", false);
        const std::string binary = logger_output (nmea, gps_config_format_csv, "lat,lon,alt,tim", true);
        const std::string csv_text = logger_output (nmea, gps_config_format_csv, "lat,lon,alt,tim", false);
        const std::string lzari = compressed (nmea_log);
        write_file (r.dir + "/binary.txt", binary);
        write_file (r.dir + "/lzari.txt", lzari);
        write_file (r.dir + "/csv.txt", csv_text);
        write_file (r.dir + "/nmea.txt", nmea_log);
        (void) std::system (("gzip -6 -k -f " + r.dir + "/csv.txt " + r.dir + "/nmea.txt").c_str ());
        r.csv_text_size = csv_text.size ();
        r.nmea_text_size = nmea_log.size ();
        r.binary_size = binary.size ();
        r.lzari_size = lzari.size ();
        r.gzip_csv_size = std::filesystem::file_size (r.dir + "/csv.txt.gz");
        r.gzip_nmea_size = std::filesystem::file_size (r.dir + "/nmea.txt.gz");
        return r;
    }();
    return in;
}

void run (benchmark::State &state, const std::string &command, std::size_t text_size, std::size_t file_size)
{
    for (auto _ : state)
    {
        if (std::system ((command + " > /dev/null").c_str ()) != 0)
            state.SkipWithError (("failed: " + command).c_str ());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * text_size));
    state.counters ["ratio"] = static_cast<double> (file_size) / static_cast<double> (text_size);
}

const std::string tool = ZENDREL_LOG_BINARY;

void BM_LogBinaryCsv (benchmark::State &state)
{
    const inputs_t &in = inputs ();
    run (state,
         tool + " --to csv --format csv --encoding binary --content lat,lon,alt,tim --no-compressed " +
             in.dir + "/binary.txt",
         in.csv_text_size, in.binary_size);
}

void BM_GzipCsvText (benchmark::State &state)
{
    const inputs_t &in = inputs ();
    run (state, "gzip -dc " + in.dir + "/csv.txt.gz", in.csv_text_size, in.gzip_csv_size);
}

void BM_LogCompressedNmea (benchmark::State &state)
{
    const inputs_t &in = inputs ();
    run (state, tool + " --to text --format nmea --compressed --ignore-damage " + in.dir + "/lzari.txt",
         in.nmea_text_size, in.lzari_size);
}

void BM_LogCompressedNmeaToGpx (benchmark::State &state)
{
    const inputs_t &in = inputs ();
    run (state, tool + " --to gpx --format nmea --compressed --ignore-damage " + in.dir + "/lzari.txt",
         in.nmea_text_size, in.lzari_size);
}

void BM_GzipNmeaText (benchmark::State &state)
{
    const inputs_t &in = inputs ();
    run (state, "gzip -dc " + in.dir + "/nmea.txt.gz", in.nmea_text_size, in.gzip_nmea_size);
}

void BM_LogBinaryCsvFound (benchmark::State &state)
{
    const inputs_t &in = inputs ();
    run (state, tool + " --to csv " + in.dir + "/binary.txt", in.csv_text_size, in.binary_size);
}

void BM_LogCompressedNmeaTold (benchmark::State &state)
{
    const inputs_t &in = inputs ();
    run (state, tool + " --to text --ignore-damage " + in.dir + "/lzari.txt", in.nmea_text_size,
         in.lzari_size);
}

BENCHMARK (BM_LogBinaryCsv)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_GzipCsvText)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_LogCompressedNmea)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_LogCompressedNmeaToGpx)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_GzipNmeaText)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_LogBinaryCsvFound)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_LogCompressedNmeaTold)->Unit (benchmark::kMillisecond)->UseRealTime ();
} // namespace

int main (int argc, char **argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks ();
    benchmark::Shutdown ();
    const std::string dir = inputs ().dir;
    std::filesystem::remove_all (dir);
    return 0;
}
