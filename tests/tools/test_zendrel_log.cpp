// zendrel-log as a user runs it: logs written by the firmware's own format
// stage and compressor, put on FAT16 images and in directories, read back;
// KML and GPX checked by the field's own tools; damaged inputs; usage.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/mod_gpsformat.h"
#include "pack/mod_packlzari.h"
#include "support/emu_fixture.h"
#include "support/fat_image.h"
#include "support/process.h"
#include "support/recordings.h"
#include "tools/gps_csv_reader.h"

namespace
{
// ---------------------------------------------------------------------------
// What the logger writes.

std::string lzari_out;

boolean lzari_sink (const unsigned char *data, unsigned int size)
{
    lzari_out.append (reinterpret_cast<const char *> (data), size);
    return TRUE;
}

struct logger_settings
{
    const char *legend;
    gps_config_format_type_t format;
    const char *content; // CSV
    bool binary;
    const char *config_text; // GPSCONFG.TXT lines for these settings
};

const logger_settings formats [] = {
    {"raw", gps_config_format_raw, "", false, "format = raw\r\n"},
    {"nmea", gps_config_format_nmea, "", false, "format = nmea\r\nformat_nmea_sentences = gga,zda\r\n"},
    {"kml", gps_config_format_kml, "", false, "format = kml\r\n"},
    {"csv text", gps_config_format_csv, "lon,lat,alt,tim", false,
     "format = csv\r\nformat_csv_content = lon,lat,alt,tim\r\n"},
    {"csv binary", gps_config_format_csv, "lat,lon,tim", true,
     "format = csv\r\nformat_csv_content = lat,lon,tim\r\nformat_csv_encoding = binary\r\n"},
};

// The firmware's format stage over every line of the recording, then the
// firmware's compressor when asked: the bytes of the log file.
std::string logger_file (const std::string &recording, const logger_settings &s, bool compressed)
{
    gps_format_reset ();
    const gps_config_format_t config{s.format, "gga,zda", s.content, s.binary ? TRUE : FALSE};
    EXPECT_TRUE (gps_format_init (&config));
    std::string out;
    std::istringstream lines (recording);
    std::string line;
    std::array<unsigned char, GPS_LINE_SIZE> buffer;
    while (std::getline (lines, line))
    {
        buffer.fill (0);
        const std::size_t n = std::min (line.size (), buffer.size () - 1);
        std::copy (line.begin (), line.begin () + static_cast<std::ptrdiff_t> (n), buffer.begin ());
        const unsigned int length = gps_format_process (buffer.data (), buffer.size ());
        out.append (reinterpret_cast<const char *> (buffer.data ()), length);
    }
    if (gps_format_term (buffer.data (), buffer.size ()) == 1)
        out += static_cast<char> (buffer [0]);
    if (!compressed)
        return out;
    lzari_out.clear ();
    EXPECT_TRUE (packlzari_encode_init (lzari_sink));
    EXPECT_TRUE (packlzari_encode_write (reinterpret_cast<const unsigned char *> (out.data ()),
                                         static_cast<unsigned int> (out.size ())));
    EXPECT_TRUE (packlzari_encode_term ());
    return lzari_out;
}

// ---------------------------------------------------------------------------
// The source's fixes, read independently of the tool.

struct fix
{
    double lat;
    double lon;
    std::string time; // hhmmss
};

double nmea_degrees (const std::string &value, const std::string &hemisphere)
{
    const std::size_t dot = value.find ('.');
    const std::size_t whole = dot == std::string::npos ? value.size () : dot;
    const double v = std::stod (value.substr (0, whole - 2)) + std::stod (value.substr (whole - 2)) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -v : v;
}

std::vector<std::string> split (const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in (text);
    while (std::getline (in, part, separator))
        parts.push_back (part);
    if (!text.empty () && text.back () == separator)
        parts.push_back ("");
    return parts;
}

// Every $GPGGA with a good checksum and a fix.
std::vector<fix> source_fixes (const std::string &recording)
{
    std::vector<fix> fixes;
    std::istringstream lines (recording);
    std::string line;
    while (std::getline (lines, line))
    {
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        const std::size_t star = line.rfind ('*');
        if (line.rfind ("$GPGGA,", 0) != 0 || star == std::string::npos || star + 3 != line.size ())
            continue;
        unsigned int sum = 0;
        for (std::size_t i = 1; i < star; i++)
            sum ^= static_cast<unsigned char> (line [i]);
        if (sum != std::stoul (line.substr (star + 1), nullptr, 16))
            continue;
        const std::vector<std::string> f = split (line.substr (0, star), ',');
        if (f.size () < 10 || f [6].empty () || f [6] == "0" || f [2].empty () || f [4].empty ())
            continue;
        fixes.push_back ({nmea_degrees (f [2], f [3]), nmea_degrees (f [4], f [5]), f [1].substr (0, 6)});
    }
    return fixes;
}

// ---------------------------------------------------------------------------
// The tool's output read back.

// Rows of a CSV text with a header row, by field name.
std::vector<std::map<std::string, std::string>> csv_rows (const std::string &text)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream lines (text);
    std::string line;
    std::vector<std::string> header;
    while (std::getline (lines, line))
    {
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        const std::vector<std::string> cells = split (line, ',');
        if (header.empty ())
        {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size () && i < cells.size (); i++)
            row [header [i]] = cells [i];
        rows.push_back (row);
    }
    return rows;
}

void expect_positions (const std::vector<std::map<std::string, std::string>> &rows,
                       const std::vector<fix> &fixes, const char *lat, const char *lon, bool times)
{
    ASSERT_EQ (rows.size (), fixes.size ());
    for (std::size_t i = 0; i < rows.size (); i++)
    {
        SCOPED_TRACE ("record " + std::to_string (i));
        ASSERT_TRUE (rows [i].count (lat) && rows [i].count (lon));
        EXPECT_NEAR (std::stod (rows [i].at (lat)), fixes [i].lat, 1.0000001e-6);
        EXPECT_NEAR (std::stod (rows [i].at (lon)), fixes [i].lon, 1.0000001e-6);
        if (times)
        {
            EXPECT_EQ (rows [i].at ("tim").substr (0, 6), fixes [i].time);
        }
    }
}

process_result run_tool (std::vector<std::string> args)
{
    args.insert (args.begin (), ZENDREL_LOG_BINARY);
    return run_process (emulated_command (args));
}

bool have_command (const char *name)
{
    return std::system ((std::string ("command -v ") + name + " > /dev/null 2>&1").c_str ()) == 0;
}

void write_file (const std::string &path, const std::string &data)
{
    std::FILE *f = std::fopen (path.c_str (), "wb");
    ASSERT_NE (f, nullptr);
    ASSERT_EQ (std::fwrite (data.data (), 1, data.size (), f), data.size ());
    std::fclose (f);
}

const char *const RECORDING = "gpsd-mt3339-gp-zda.log";

class ZendrelLog : public EmuManual
{
  protected:
    void SetUp () override
    {
        EmuManual::SetUp ();
        if (!std::filesystem::exists (recordings_dir () / RECORDING))
            GTEST_SKIP () << "recordings not found in " << recordings_dir ();
        recording = read_whole_file (recordings_dir () / RECORDING);
        fixes = source_fixes (recording);
        ASSERT_GT (fixes.size (), 10U);
    }

    std::string recording;
    std::vector<fix> fixes;
    temp_dir dir;
};

TEST_F (ZendrelLog, ACardOfEveryFormatReadsBackToTheSourcePositionsAndTimes)
{
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    for (const logger_settings &s : formats)
    {
        for (const bool compressed : {false, true})
        {
            SCOPED_TRACE (std::string (s.legend) + (compressed ? ", compressed" : ""));
            const std::string config =
                std::string (s.config_text) + "compress = " + (compressed ? "y" : "n") + "\r\n";
            const std::string log = logger_file (recording, s, compressed);
            // The same log twice: the card's files come in number order.
            const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries ().front ());
            ASSERT_FALSE (image.path.empty ());
            ASSERT_TRUE (image.write ("GPSCONFG.TXT", config));
            ASSERT_TRUE (image.write ("GPS00000.TXT", log));
            ASSERT_TRUE (image.write ("GPS00003.TXT", log));
            const bool times = s.format != gps_config_format_kml;
            const bool binary = s.binary;
            std::vector<fix> twice = fixes;
            twice.insert (twice.end (), fixes.begin (), fixes.end ());

            const std::string before = read_whole_file (image.path);
            const process_result r = run_tool ({"--to", "csv", image.path});
            EXPECT_EQ (r.status, 0) << r.err;
            expect_positions (csv_rows (r.out), twice, "lat", "lon", times);
            EXPECT_TRUE (read_whole_file (image.path) == before) << "the card was written to";

            // The card as a directory gives the same.
            std::filesystem::create_directory (dir.file ("card"));
            write_file (dir.file ("card/GPSCONFG.TXT"), config);
            write_file (dir.file ("card/GPS00000.TXT"), log);
            write_file (dir.file ("card/GPS00003.TXT"), log);
            const process_result d = run_tool ({"--to", "csv", dir.file ("card")});
            EXPECT_EQ (d.status, 0) << d.err;
            EXPECT_EQ (d.out, r.out);
            std::filesystem::remove_all (dir.file ("card"));
            std::filesystem::remove (image.path);

            // One file alone: its settings are recognised from its contents,
            // except the binary field list.
            write_file (dir.file ("GPS00000.TXT"), log);
            std::vector<std::string> args{"--to", "csv", dir.file ("GPS00000.TXT")};
            if (binary)
                args.insert (args.begin (), "--content=lat,lon,tim");
            const process_result f = run_tool (args);
            EXPECT_EQ (f.status, 0) << f.err;
            expect_positions (csv_rows (f.out), fixes, "lat", "lon", times);
        }
    }
}

TEST_F (ZendrelLog, TheLoggersOwnCardsReadBackToTheSourcePositionsAndTimes)
{
    // The logger itself (the zendrel program) replays the recording onto a
    // card with each format's settings in its GPSCONFG.TXT; the tool reads
    // the card back.
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    for (const logger_settings &s : formats)
    {
        for (const bool compressed : {false, true})
        {
            SCOPED_TRACE (std::string (s.legend) + (compressed ? ", compressed" : ""));
            const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
            ASSERT_FALSE (image.path.empty ());
            ASSERT_TRUE (image.write (
                "GPSCONFG.TXT", std::string (s.config_text) +
                                    "debug = none\r\ncompress = " + (compressed ? "yes" : "no") + "\r\n"));
            const process_result run =
                run_process (emulated_command ({ZENDREL_BINARY, "-i", image.path, "-f",
                                                (recordings_dir () / RECORDING).string (), "-s", "0"}));
            ASSERT_EQ (run.status, 0) << run.out << run.err;
            ASSERT_TRUE (image.read ("GPS00000.TXT").has_value ());
            const process_result r = run_tool ({"--to", "csv", image.path});
            EXPECT_EQ (r.status, 0) << r.err;
            expect_positions (csv_rows (r.out), fixes, "lat", "lon", s.format != gps_config_format_kml);
            std::filesystem::remove (image.path);
        }
    }
}

TEST_F (ZendrelLog, ABinaryLogThatAlsoDecodesAsCompressedIsReadAsBinary)
{
    // A regular track whose binary CSV stream happens to reach the
    // decompressor's end code: taken as compressed it gives one record.
    std::string track;
    for (unsigned int i = 0; i < 600; i++)
    {
        char body [96];
        std::snprintf (body, sizeof body,
                       "GPGGA,%02u%02u%02u,48%02u.%04u,N,011%02u.%04u,E,1,08,0.9,%u.4,M,46.9,M,,", i / 3600,
                       i / 60 % 60, i % 60, i / 10000 % 60, i % 10000, i / 7000 % 60, i * 7 % 10000, i);
        unsigned int sum = 0;
        for (const char *c = body; *c != '\0'; c++)
            sum ^= static_cast<unsigned char> (*c);
        char line [128];
        std::snprintf (line, sizeof line, "$%s*%02X\r\n", body, sum);
        track += line;
    }
    const logger_settings binary{"csv binary", gps_config_format_csv, "lon,lat,alt,tim", true, ""};
    const std::string log = logger_file (track, binary, false);
    util_buffer_reset ();
    lzari_out.clear ();
    ASSERT_TRUE (packlzari_decode_init (lzari_sink));
    const boolean decodes = packlzari_decode_write (reinterpret_cast<const unsigned char *> (log.data ()),
                                                    static_cast<unsigned int> (log.size ())) &&
                            packlzari_decode_term ();
    util_buffer_reset ();
    ASSERT_TRUE (decodes) << "the stream no longer shows the ambiguity";
    write_file (dir.file ("GPS00000.TXT"), log);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--content=lon,lat,alt,tim"},
          std::vector<std::string>{"--format=csv", "--encoding=binary", "--content=lon,lat,alt,tim"}})
    {
        std::vector<std::string> args = options;
        args.insert (args.end (), {"--to", "csv", dir.file ("GPS00000.TXT")});
        const process_result r = run_tool (args);
        EXPECT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (csv_rows (r.out).size (), 600U);
    }
}

TEST_F (ZendrelLog, GpsbabelReadsTheKmlAndGpxBackWithTheLogsPositions)
{
    if (!have_command ("gpsbabel") || !have_command ("xmllint"))
        GTEST_SKIP () << "gpsbabel or xmllint missing";
    const struct
    {
        const char *legend;
        const logger_settings &settings;
    } logs [] = {{"raw log", formats [0]}, {"KML log", formats [2]}, {"CSV log", formats [3]}};
    for (const auto &row : logs)
    {
        SCOPED_TRACE (row.legend);
        write_file (dir.file ("GPS00000.TXT"), logger_file (recording, row.settings, false));
        for (const char *form : {"kml", "gpx"})
        {
            SCOPED_TRACE (form);
            const std::string out = dir.file (std::string ("track.") + form);
            const process_result r = run_tool ({"--to", form, "-o", out, dir.file ("GPS00000.TXT")});
            ASSERT_EQ (r.status, 0) << r.err;
            EXPECT_EQ (run_process ({"/usr/bin/env", "xmllint", "--noout", out}).status, 0);
            const process_result babel = run_process ({"/usr/bin/env", "gpsbabel", "-t", "-i", form, "-f",
                                                       out, "-o", "unicsv,fields=lat+lon", "-F", "-"});
            ASSERT_EQ (babel.status, 0) << babel.err;
            std::vector<std::map<std::string, std::string>> rows = csv_rows (babel.out);
            expect_positions (rows, fixes, "Latitude", "Longitude", false);
        }
    }
}

TEST_F (ZendrelLog, GpxHasTheTimeStampsOfTheLogsDateAndTime)
{
    write_file (dir.file ("GPS00000.TXT"), recording);
    const process_result r = run_tool ({"--to", "gpx", dir.file ("GPS00000.TXT")});
    ASSERT_EQ (r.status, 0) << r.err;
    // The recording's first fix is at 20:26:40 on 13 April 2015 (its ZDA).
    EXPECT_NE (r.out.find ("<time>2015-04-13T20:26:40Z</time>"), std::string::npos) << r.out.substr (0, 600);
    // A CSV log has times of day only: a date given on the command line
    // makes them time stamps.
    write_file (dir.file ("GPS00001.TXT"), logger_file (recording, formats [3], false));
    const process_result without = run_tool ({"--to", "gpx", dir.file ("GPS00001.TXT")});
    EXPECT_EQ (without.out.find ("<time>"), std::string::npos);
    const process_result with = run_tool ({"--to", "gpx", "--date", "2015-04-13", dir.file ("GPS00001.TXT")});
    EXPECT_NE (with.out.find ("<time>2015-04-13T20:26:40Z</time>"), std::string::npos);
}

TEST_F (ZendrelLog, DamagedInputsGiveTheGoodRecordsBeforeTheDamageAndAWarning)
{
    const std::string compressed = logger_file (recording, formats [1], true);
    const std::string binary = logger_file (recording, formats [4], false);
    // A cut of the binary stream that leaves part of a record: not a
    // record's end followed by what looks like padding.
    std::size_t binary_cut = binary.size () / 2;
    const std::vector<gps_csv_reader::csv_field> binary_fields =
        gps_csv_reader::parse_content ("lat,lon,tim");
    while (
        gps_csv_reader::read_stream (
            std::span (reinterpret_cast<const unsigned char *> (binary.data ()), binary_cut), binary_fields)
            .ok)
        binary_cut++;
    // A GGA sentence with a wrong checksum: the 5th fix's.
    std::string bad_sum = recording;
    std::size_t at = 0;
    for (int i = 0; i < 5; i++)
        at = bad_sum.find ("$GPGGA", at + 1);
    const std::size_t star = bad_sum.find ('*', at);
    bad_sum [star + 1] = bad_sum [star + 1] == '0' ? '1' : '0';
    std::vector<fix> without_fifth = fixes;
    without_fifth.erase (without_fifth.begin () + 4);
    const std::string text_csv = logger_file (recording, formats [3], false);

    const struct
    {
        const char *legend;
        std::string file;
        std::vector<std::string> options;
        std::string warning;
        std::size_t records_at_least;
        std::size_t records_at_most;
        const std::vector<fix> &expected; // the records are its first ones
    } rows [] = {
        {"compressed file cut in half",
         compressed.substr (0, compressed.size () / 2),
         {"--compressed"},
         "the compressed stream ends before its end code",
         1,
         fixes.size () - 1,
         fixes},
        {"compressed file without its last four bytes",
         compressed.substr (0, compressed.size () - 4),
         {"--compressed"},
         "the compressed stream ends before its end code",
         fixes.size () - 2,
         fixes.size (),
         fixes},
        {"binary stream stopping mid-record",
         binary.substr (0, binary_cut),
         {"--format=csv", "--encoding=binary", "--content=lat,lon,tim"},
         "reading stopped there",
         1,
         fixes.size () - 1,
         fixes},
        {"bad checksum",
         bad_sum,
         {},
         "bad checksum; sentence skipped",
         fixes.size () - 1,
         fixes.size () - 1,
         without_fifth},
        {"text CSV cut in a line",
         text_csv.substr (0, text_csv.size () - 5),
         {"--format=csv"},
         "the last line is cut short",
         fixes.size () - 1,
         fixes.size () - 1,
         fixes},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        write_file (dir.file ("GPS00000.TXT"), row.file);
        for (const bool ignore : {false, true})
        {
            std::vector<std::string> args = row.options;
            args.insert (args.end (), {"--to", "csv", dir.file ("GPS00000.TXT")});
            if (ignore)
                args.push_back ("--ignore-damage");
            const process_result r = run_tool (args);
            ASSERT_TRUE (r.exited);
            EXPECT_EQ (r.status, ignore ? 0 : 1);
            EXPECT_NE (r.err.find ("warning: GPS00000.TXT: "), std::string::npos) << r.err;
            EXPECT_NE (r.err.find (row.warning), std::string::npos) << r.err;
            const auto records = csv_rows (r.out);
            EXPECT_GE (records.size (), row.records_at_least);
            EXPECT_LE (records.size (), row.records_at_most);
            const std::vector<fix> prefix (
                row.expected.begin (), row.expected.begin () + static_cast<std::ptrdiff_t> (std::min (
                                                                   records.size (), row.expected.size ())));
            expect_positions (records, prefix, "lat", "lon", true);
        }
    }
}

TEST_F (ZendrelLog, AnyInputGivesAResultAndNeverACrash)
{
    // Random bytes and every recording, read as every kind of log, written
    // in every form: exit status 0 or 1, never a signal.
    std::mt19937 rng (9);
    std::vector<std::pair<std::string, std::string>> inputs;
    for (unsigned int i = 0; i < 4; i++)
    {
        std::string noise (1 + rng () % 3000, '\0');
        for (char &c : noise)
            c = static_cast<char> (rng ());
        inputs.push_back ({"random bytes " + std::to_string (i), noise});
    }
    for (const auto &file : recorded_nmea_files ())
        if (std::filesystem::file_size (file) < 50000)
            inputs.push_back ({file.filename ().string (), read_whole_file (file)});
    const std::vector<std::vector<std::string>> kinds = {
        {},
        {"--compressed"},
        {"--format=csv", "--encoding=binary", "--content=lat,lon,alt,tim,dat"},
        {"--format=csv", "--encoding=binary", "--compressed"},
        {"--format=kml", "--no-compressed"},
        {"--format=csv", "--content=tim,alt"},
    };
    for (const auto &[legend, data] : inputs)
    {
        SCOPED_TRACE (legend);
        write_file (dir.file ("GPS00000.TXT"), data);
        for (const auto &kind : kinds)
        {
            for (const char *form : {"text", "csv", "kml", "gpx", "svg"})
            {
                std::vector<std::string> args = kind;
                args.insert (args.end (), {"--to", form, dir.file ("GPS00000.TXT")});
                const process_result r = run_tool (args);
                ASSERT_TRUE (r.exited) << "signal " << r.signal;
                EXPECT_TRUE (r.status == 0 || r.status == 1) << r.status << r.err;
            }
        }
    }
}

TEST_F (ZendrelLog, SvgIsAWellFormedPictureOfTheTrack)
{
    if (!have_command ("xmllint"))
        GTEST_SKIP () << "xmllint missing";
    write_file (dir.file ("GPS00000.TXT"), recording);
    const process_result r =
        run_tool ({"--to", "svg", "-o", dir.file ("track.svg"), dir.file ("GPS00000.TXT")});
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (run_process ({"/usr/bin/env", "xmllint", "--noout", dir.file ("track.svg")}).status, 0);
    const std::string svg = read_whole_file (dir.file ("track.svg"));
    for (const char *part :
         {"<polyline", "<title>start</title>", "<title>end</title>", " m</text>", "latitude ", "longitude "})
        EXPECT_NE (svg.find (part), std::string::npos) << part;
}

TEST_F (ZendrelLog, UsageErrorsExitWithTwoAndSayWhatIsWrong)
{
    write_file (dir.file ("GPS00000.TXT"), recording);
    const std::string log = dir.file ("GPS00000.TXT");
    const struct
    {
        std::vector<std::string> args;
        const char *message;
    } rows [] = {
        {{}, "no input given"},
        {{"--to", "pdf", log}, "unknown output form 'pdf'"},
        {{"--format", "xml", log}, "unknown log format 'xml'"},
        {{"--encoding", "hex", log}, "unknown encoding 'hex'"},
        {{"--content", "speed", log}, "names none of"},
        {{"--date", "13.4.2015", log}, "is not YYYY-MM-DD"},
        {{"--bogus", log}, "unknown option '--bogus'"},
        {{log, log}, "more than one input"},
        {{dir.file ("missing.txt")}, "no such file"},
        {{"-o", dir.file ("no/such/dir/out.gpx"), log}, "cannot create"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.message);
        const process_result r = run_tool (row.args);
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, 2);
        EXPECT_NE (r.err.find (row.message), std::string::npos) << r.err;
    }
    const process_result help = run_tool ({"--help"});
    EXPECT_EQ (help.status, 0);
    EXPECT_NE (help.out.find ("Usage: zendrel-log [OPTIONS] INPUT"), std::string::npos);
}
} // namespace
