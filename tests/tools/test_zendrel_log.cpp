// zendrel-log as a user runs it: logs written by the firmware's own format
// stage and compressor, put on FAT16 images and in directories, read back;
// KML and GPX checked by the field's own tools; damaged inputs; usage.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsformat_def.h"
#include "pack/mod_packlzari.h"
#include "support/emu_fixture.h"
#include "support/fat_image.h"
#include "support/process.h"
#include "support/recordings.h"
#include "tools/gps_csv_reader.h"
#include "zendrel_log_support.h"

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

// A sentence of body (between '$' and '*') with its checksum and line end.
std::string sentence_of (const std::string &body)
{
    char tail [8];
    std::snprintf (tail, sizeof tail, "*%02X\r\n",
                   gps_nmea_checksum (body.data (), body.data () + body.size ()));
    return "$" + body + tail;
}

// ---------------------------------------------------------------------------
// The source's fixes, read independently of the tool.

struct fix
{
    double lat;
    double lon;
    std::string time; // hhmmss
};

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
            // hh:mm:ss, as a spreadsheet reads a time of day.
            ASSERT_TRUE (rows [i].count ("time"));
            std::string hhmmss = rows [i].at ("time").substr (0, 8);
            std::erase (hhmmss, ':');
            EXPECT_EQ (hhmmss, fixes [i].time);
        }
    }
}

// A run the tool refuses: status 2, the reason on standard error, and
// nothing on standard output.
struct refusal
{
    std::vector<std::string> args;
    const char *message;
};

void expect_refused (std::initializer_list<refusal> rows)
{
    for (const refusal &row : rows)
    {
        SCOPED_TRACE (row.message);
        const process_result r = run_tool (row.args);
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, 2);
        EXPECT_NE (r.err.find (row.message), std::string::npos) << r.err;
        EXPECT_EQ (r.out, "");
    }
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
            // The same, but for the dates that the image's entries give
            // logs of times of day only (mtools stamps them with today's).
            auto undated = [] (const std::string &csv)
            {
                auto rows = csv_rows (csv);
                for (auto &row : rows)
                    row.erase ("date");
                return rows;
            };
            EXPECT_TRUE (undated (d.out) == undated (r.out))
                << d.out.substr (0, 300) << r.out.substr (0, 300);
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
        track += sentence_of (body);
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

// Every ordered choice of lat, lon, alt and tim: the field lists a binary
// CSV log may have been written with.
std::vector<std::string> every_field_list ()
{
    std::vector<std::string> lists;
    const std::vector<std::string> names{"alt", "lat", "lon", "tim"};
    for (unsigned int subset = 1; subset < 16; subset++)
    {
        std::vector<std::string> chosen;
        for (unsigned int i = 0; i < 4; i++)
            if ((subset >> i) & 1U)
                chosen.push_back (names [i]);
        do
        {
            std::string list;
            for (const std::string &n : chosen)
                list += (list.empty () ? "" : ",") + n;
            lists.push_back (list);
        } while (std::next_permutation (chosen.begin (), chosen.end ()));
    }
    return lists;
}

// The values of the logger's text CSV lines, by field name: what a binary
// log with the same fields must read back as.
std::vector<std::map<std::string, std::string>> text_records (const std::string &text,
                                                              const std::string &list)
{
    std::vector<std::map<std::string, std::string>> rows;
    const std::vector<std::string> names = split (list, ',');
    std::istringstream lines (text);
    std::string line;
    while (std::getline (lines, line))
    {
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        const std::vector<std::string> cells = split (line, ',');
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < names.size () && i < cells.size (); i++)
            row [names [i]] = cells [i];
        rows.push_back (row);
    }
    return rows;
}

// The records of the logger's text CSV but those at exactly 0 degrees
// latitude and longitude: a logger that took a GGA without a fix for a
// position wrote them, and the tool leaves them out.
std::vector<std::map<std::string, std::string>>
positions_only (std::vector<std::map<std::string, std::string>> records)
{
    std::erase_if (records,
                   [] (const std::map<std::string, std::string> &r)
                   {
                       return r.count ("lat") && r.count ("lon") && std::stod (r.at ("lat")) == 0 &&
                              std::stod (r.at ("lon")) == 0;
                   });
    return records;
}

// The rows of the tool's CSV are the records of the logger's text CSV, field
// by field.
void expect_records (const std::vector<std::map<std::string, std::string>> &got,
                     const std::vector<std::map<std::string, std::string>> &expected)
{
    ASSERT_EQ (got.size (), expected.size ());
    for (std::size_t i = 0; i < got.size (); i++)
    {
        for (const auto &[field, value] : expected [i])
        {
            SCOPED_TRACE ("record " + std::to_string (i) + " " + field);
            if (field == "tim")
            {
                ASSERT_TRUE (got [i].count ("time"));
                std::string hhmmss = got [i].at ("time");
                std::erase (hhmmss, ':');
                EXPECT_EQ (hhmmss, value);
            }
            else
            {
                ASSERT_TRUE (got [i].count (field));
                EXPECT_NE (got [i].at (field), "");
                EXPECT_DOUBLE_EQ (std::stod (got [i].at (field)), std::stod (value));
            }
        }
    }
}

TEST_F (ZendrelLog, BinaryCsvLogsOfEveryFieldListAreReadExactlyOrRefusedNeverMisread)
{
    // Short recordings: a receiver standing still, a ship going steadily
    // west (where a stream of lat,lon reads as lon,lat too) and a receiver's
    // cold start (positions that are no track).
    const struct
    {
        const char *source;
        std::size_t tracks_read; // at least, of the 76 logs with lat and lon
    } sources [] = {
        {RECORDING, 76},
        {"gpsd-bundg_zeus_9-marine-long.log", 40},
        {"gpsd-gp-320fw-coldboot-corrupt.log", 0},
    };
    for (const auto &[source, tracks_read] : sources)
    {
        SCOPED_TRACE (source);
        recording = read_whole_file (recordings_dir () / source);
        std::filesystem::remove_all (dir.file ("card"));

        // A card whose settings (in a lower-case gpsconfg.txt, as a mount may
        // show it) say binary CSV lon,lat,alt,tim, compressed; its logs were
        // written before, with every other field list, compressed and not.
        std::filesystem::create_directory (dir.file ("card"));
        const std::vector<std::string> lists = every_field_list ();
        std::map<std::string, std::pair<std::string, bool>> written; // file: list, compressed
        unsigned int number = 0;
        for (const std::string &list : lists)
        {
            for (const bool compressed : {false, true})
            {
                char name [16];
                std::snprintf (name, sizeof name, "GPS%05u.TXT", number++);
                const logger_settings s{"", gps_config_format_csv, list.c_str (), true, ""};
                write_file (dir.file (std::string ("card/") + name), logger_file (recording, s, compressed));
                written [name] = {list, compressed};
            }
        }
        write_file (dir.file ("card/gpsconfg.txt"), "format = csv\r\nformat_csv_content = lon,lat,alt,tim\r\n"
                                                    "format_csv_encoding = binary\r\ncompress = y\r\n");
        std::filesystem::last_write_time (dir.file ("card/gpsconfg.txt"),
                                          std::filesystem::file_time_type::clock::now () +
                                              std::chrono::hours (1));
        const process_result r = run_tool ({"--to", "csv", dir.file ("card")});
        ASSERT_TRUE (r.exited);
        EXPECT_TRUE (r.status == 0 || r.status == 1) << r.err;
        // The card's settings were read from gpsconfg.txt.
        EXPECT_EQ (r.err.find ("no GPSCONFG.TXT"), std::string::npos) << r.err;
        EXPECT_NE (
            r.err.find (
                "the card's settings (csv (lon,lat,alt,tim, binary), compressed) do not read this log"),
            std::string::npos);
        std::map<std::string, std::vector<std::map<std::string, std::string>>> rows;
        for (auto &row : csv_rows (r.out))
            rows [row ["log"]].push_back (row);
        std::size_t positions_read = 0;
        for (const auto &[name, how] : written)
        {
            const auto &[list, compressed] = how;
            SCOPED_TRACE (name + ": " + list + (compressed ? ", compressed" : ""));
            const logger_settings text{"", gps_config_format_csv, list.c_str (), false, ""};
            const auto expected = positions_only (text_records (logger_file (recording, text, false), list));
            if (rows.count (name) == 0 && !expected.empty ())
            {
                // Refused, saying so.
                EXPECT_TRUE (r.err.find (name + ": a binary CSV log that reads alike with the field lists") !=
                                 std::string::npos ||
                             r.err.find (name + ": not a log in any of the logger's formats; left out") !=
                                 std::string::npos)
                    << r.err;
                continue;
            }
            expect_records (rows [name], expected);
            // The note names the list the log was written with.
            if (!expected.empty () && (list != "lon,lat,alt,tim" || !compressed))
            {
                EXPECT_NE (
                    r.err.find (name +
                                ": the card's settings (csv (lon,lat,alt,tim, binary), compressed) do not "
                                "read this log; read as csv (" +
                                list + ", binary), " + (compressed ? "compressed" : "not compressed")),
                    std::string::npos)
                    << r.err;
            }
            if (list.find ("lat") != std::string::npos && list.find ("lon") != std::string::npos)
                positions_read++;
        }
        EXPECT_GE (positions_read, tracks_read);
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

TEST_F (ZendrelLog, GpxOfEveryRecordingHoldsWhatTheReceiverSaidAndSplitsWhereItStopped)
{
    if (!have_command ("gpsbabel") || !have_command ("xmllint"))
        GTEST_SKIP () << "gpsbabel or xmllint missing";
    const std::vector<std::filesystem::path> recordings = recorded_nmea_files ();
    ASSERT_EQ (recordings.size (), 19U);
    std::size_t split = 0;
    std::size_t with_speed = 0;
    for (const std::filesystem::path &file : recordings)
    {
        SCOPED_TRACE (file.filename ().string ());
        const std::string text = read_whole_file (file);
        const std::vector<gga_fix> expected = gga_fixes (text);
        const std::string out = dir.file ("track.gpx");
        const process_result r = run_tool ({"--to", "gpx", "-o", out, file.string ()});
        ASSERT_TRUE (r.status == 0 || r.status == 1) << r.err; // some recordings hold damaged sentences
        EXPECT_EQ (run_process ({"/usr/bin/env", "xmllint", "--noout", out}).status, 0);
        const std::string gpx = read_whole_file (out);

        // A new segment after a GGA without a fix, or more than a minute
        // without a record.
        std::size_t segments = expected.empty () ? 0 : 1;
        for (std::size_t i = 1; i < expected.size (); i++)
        {
            const double dt = std::fmod (expected [i].secs - expected [i - 1].secs + 86400.0, 86400.0);
            if (expected [i].fix_lost_before || dt > 60)
                segments++;
        }
        std::size_t found = 0;
        for (std::size_t at = 0; (at = gpx.find ("<trkseg>", at)) != std::string::npos; at++)
            found++;
        EXPECT_EQ (found, segments);
        split += segments > 1 ? 1 : 0;
        with_speed += gpx.find ("<gpxtpx:speed>") != std::string::npos ? 1 : 0;

        const process_result babel = run_process (
            {"/usr/bin/env", "gpsbabel", "-t", "-i", "gpx", "-f", out, "-o", "unicsv", "-F", "-"});
        ASSERT_EQ (babel.status, 0) << babel.err;
        const auto rows = csv_rows (babel.out);
        ASSERT_EQ (rows.size (), expected.size ());
        for (std::size_t i = 0; i < rows.size (); i++)
        {
            SCOPED_TRACE ("point " + std::to_string (i));
            const gga_fix &e = expected [i];
            EXPECT_NEAR (std::stod (rows [i].at ("Latitude")), e.lat, 1.0000001e-6);
            EXPECT_NEAR (std::stod (rows [i].at ("Longitude")), e.lon, 1.0000001e-6);
            const std::string fix = rows [i].count ("FIX") ? rows [i].at ("FIX") : "";
            // The kind of fix only where the log says it of that second.
            if (e.quality == 1)
            {
                EXPECT_EQ (fix, e.mode == 2 ? "\"2d\"" : e.mode == 3 ? "\"3d\"" : "") << fix;
            }
            else if (e.quality == 2 || e.quality == 4 || e.quality == 5)
            {
                EXPECT_EQ (fix, "\"dgps\"");
            }
            if (!e.sats.empty () && e.sats.size () <= 2 &&
                std::all_of (e.sats.begin (), e.sats.end (), [] (char c) { return c >= '0' && c <= '9'; }))
            {
                ASSERT_TRUE (rows [i].count ("Satellites")) << babel.out.substr (0, 200);
                // gpsbabel takes 0 satellites for none said.
                const std::string sats = rows [i].at ("Satellites");
                EXPECT_EQ (sats.empty () ? 0 : std::stoi (sats), std::stoi (e.sats));
            }
            if (!e.hdop.empty ())
            {
                ASSERT_TRUE (rows [i].count ("HDOP")) << babel.out.substr (0, 200);
                EXPECT_NEAR (std::stod (rows [i].at ("HDOP")), std::stod (e.hdop), 0.005);
            }
        }
    }
    // The recordings hold gaps and fixes lost, and RMC speeds.
    EXPECT_GE (split, 2U);
    EXPECT_GE (with_speed, 10U);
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

TEST_F (ZendrelLog, DamagedInputsGiveTheirGoodRecordsAndAWarning)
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
    // A receiver's fixes at 90 and 180 degrees and some minutes: the logger
    // keeps them as sent (it checks whole degrees only), but they are no
    // place on the globe. Every other fix of the track reads back.
    std::string off_globe;
    std::vector<fix> on_globe;
    for (unsigned int i = 0; i < 120; i++)
    {
        const bool pole = i == 40, date_line = i == 80;
        char lat [16], lon [16], time [8], body [96];
        std::snprintf (lat, sizeof lat, "%s.%04u", pole ? "9030" : "4812", i);
        std::snprintf (lon, sizeof lon, "%s.%04u", date_line ? "18000" : "17959", i);
        std::snprintf (time, sizeof time, "12%02u%02u", i / 60, i % 60);
        std::snprintf (body, sizeof body, "GPGGA,%s,%s,S,%s,W,1,08,0.9,%u.0,M,46.9,M,,", time, lat, lon,
                       100 + i);
        off_globe += sentence_of (body);
        if (!pole && !date_line)
            on_globe.push_back ({nmea_degrees (lat, "S"), nmea_degrees (lon, "W"), time});
    }
    const std::vector<std::string> off_globe_warnings{
        "latitude beyond 90 degrees, no position; record skipped",
        "longitude beyond 180 degrees, no position; record skipped"};

    const struct
    {
        const char *legend;
        std::string file;
        std::vector<std::string> options;
        std::vector<std::string> warnings;
        std::size_t records_at_least;
        std::size_t records_at_most;
        const std::vector<fix> &expected; // the records are its first ones
        bool times = true;
    } rows [] = {
        {"compressed file cut in half",
         compressed.substr (0, compressed.size () / 2),
         {"--compressed"},
         {"the compressed stream ends before its end code"},
         1,
         fixes.size () - 1,
         fixes},
        {"compressed file without its last four bytes",
         compressed.substr (0, compressed.size () - 4),
         {"--compressed"},
         {"the compressed stream ends before its end code"},
         fixes.size () - 2,
         fixes.size (),
         fixes},
        {"binary stream stopping mid-record",
         binary.substr (0, binary_cut),
         {"--format=csv", "--encoding=binary", "--content=lat,lon,tim"},
         {"reading stopped there"},
         1,
         fixes.size () - 1,
         fixes},
        {"bad checksum",
         bad_sum,
         {},
         {"bad checksum; sentence skipped"},
         fixes.size () - 1,
         fixes.size () - 1,
         without_fifth},
        {"text CSV cut in a line",
         text_csv.substr (0, text_csv.size () - 5),
         {"--format=csv"},
         {"the last line is cut short"},
         fixes.size () - 1,
         fixes.size () - 1,
         fixes},
        {"KML with fixes off the globe",
         logger_file (off_globe, formats [2], false),
         {"--format=kml"},
         off_globe_warnings,
         on_globe.size (),
         on_globe.size (),
         on_globe,
         false},
        {"text CSV with fixes off the globe",
         logger_file (off_globe, formats [3], false),
         {"--format=csv", "--content=lon,lat,alt,tim"},
         off_globe_warnings,
         on_globe.size (),
         on_globe.size (),
         on_globe},
        {"binary CSV with fixes off the globe",
         logger_file (off_globe, formats [4], false),
         {"--format=csv", "--encoding=binary", "--content=lat,lon,tim"},
         off_globe_warnings,
         on_globe.size (),
         on_globe.size (),
         on_globe},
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
            for (const std::string &warning : row.warnings)
                EXPECT_NE (r.err.find (warning), std::string::npos) << r.err;
            const auto records = csv_rows (r.out);
            EXPECT_GE (records.size (), row.records_at_least);
            EXPECT_LE (records.size (), row.records_at_most);
            const std::vector<fix> prefix (
                row.expected.begin (), row.expected.begin () + static_cast<std::ptrdiff_t> (std::min (
                                                                   records.size (), row.expected.size ())));
            expect_positions (records, prefix, "lat", "lon", row.times);
        }
    }
}

// Little-endian words of an image's bytes.
unsigned int le_at (const std::string &bytes, std::size_t at, unsigned int width)
{
    unsigned int value = 0;
    for (unsigned int i = 0; i < width; i++)
        value |= static_cast<unsigned int> (static_cast<unsigned char> (bytes [at + i])) << (8 * i);
    return value;
}

std::string le_bytes (std::uint32_t value, unsigned int width)
{
    std::string bytes;
    for (unsigned int i = 0; i < width; i++)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xFF);
    return bytes;
}

// The tool under a limit of its address space, where a limit can be set:
// it runs natively and without a sanitizer, which reserves more than that.
process_result run_tool_limited (std::vector<std::string> args, unsigned long limit_kb, bool &limited)
{
    args.insert (args.begin (), ZENDREL_LOG_BINARY);
    const std::vector<std::string> command = emulated_command (args);
    limited = command == args;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    limited = false;
#endif
    if (!limited)
        return run_process (command);
    std::vector<std::string> shell{"/bin/sh", "-c",
                                   "ulimit -v " + std::to_string (limit_kb) + " && exec \"$0\" \"$@\""};
    shell.insert (shell.end (), command.begin (), command.end ());
    return run_process (shell);
}

TEST_F (ZendrelLog, ALogWhoseClusterChainLoopsIsReadOnceAsFarAsItIsSoundWithAWarning)
{
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    // 1 KB clusters on a 4.4 MB volume: the log takes a few clusters, whose
    // last is made to lead back to its first, and its entry a size that the
    // chain, read once, does not hold: a little more, more than the volume,
    // and nearly 4 GB.
    const fat_geometry geometry = fat_geometries () [1];
    const std::uint64_t volume = std::uint64_t{geometry.size_kb} * 1024;
    const struct
    {
        const char *legend;
        std::uint32_t size;
    } rows [] = {
        {"three times the log", static_cast<std::uint32_t> (recording.size () * 3)},
        {"twice the volume", static_cast<std::uint32_t> (volume * 2)},
        {"4000000000 bytes", 4000000000U},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        const std::string path = dir.file ("card" + std::to_string (&row - rows) + ".img");
        std::string error;
        const fat_image image = fat_image::make (path, geometry, &error);
        ASSERT_FALSE (image.path.empty ()) << error;
        ASSERT_TRUE (image.write ("GPSCONFG.TXT", std::string (formats [0].config_text)));
        ASSERT_TRUE (image.write ("GPS00000.TXT", recording));

        // The volume's layout, from its boot sector.
        const std::uint64_t volume_at = std::uint64_t{image.offset} * 512;
        const std::string boot = image.bytes (volume_at, 512);
        const unsigned int reserved = le_at (boot, 14, 2), fats = static_cast<unsigned char> (boot [16]);
        const unsigned int root_entries = le_at (boot, 17, 2), fat_sectors = le_at (boot, 22, 2);
        const std::uint64_t fat_at = volume_at + std::uint64_t{reserved} * 512;
        const std::uint64_t root_at = fat_at + std::uint64_t{fats} * fat_sectors * 512;
        const std::string root = image.bytes (root_at, root_entries * 32U);
        std::size_t entry = 0;
        while (entry < root_entries && root.compare (entry * 32, 11, "GPS00000TXT") != 0)
            entry++;
        ASSERT_LT (entry, root_entries);
        ASSERT_EQ (le_at (root, entry * 32 + 28, 4), recording.size ());
        const unsigned int first = le_at (root, entry * 32 + 26, 2);

        // Its chain, to its last cluster, which is made to lead back to the
        // first in every FAT.
        const std::string fat = image.bytes (fat_at, fat_sectors * 512U);
        unsigned int last = first, clusters = 1;
        while (le_at (fat, last * 2, 2) < 0xFFF8)
        {
            last = le_at (fat, last * 2, 2);
            clusters++;
            ASSERT_LT (clusters, 100000U);
        }
        const unsigned int cluster_bytes = static_cast<unsigned char> (boot [13]) * 512U;
        ASSERT_EQ (clusters, (recording.size () + cluster_bytes - 1) / cluster_bytes);
        ASSERT_GT (clusters, 1U);
        for (unsigned int f = 0; f < fats; f++)
            image.poke (fat_at + std::uint64_t{f} * fat_sectors * 512 + last * 2, le_bytes (first, 2));
        image.poke (root_at + entry * 32 + 28, le_bytes (row.size, 4));

        for (const bool ignore : {false, true})
        {
            std::vector<std::string> args{"--to", "csv", image.path};
            if (ignore)
                args.push_back ("--ignore-damage");
            bool limited = false;
            // 1 GB: room for the tool, not for a file larger than the volume.
            const process_result r = run_tool_limited (args, 1000000, limited);
            if (!limited)
                std::cerr << "note: the tool ran without a limit of its address space here\n";
            ASSERT_TRUE (r.exited) << "signal " << r.signal << "\n" << r.err.substr (0, 2000);
            EXPECT_EQ (r.status, ignore ? 0 : 1) << r.err;
            EXPECT_NE (r.err.find ("warning: GPS00000.TXT: "), std::string::npos) << r.err;
            EXPECT_NE (r.err.find ("cluster chain"), std::string::npos) << r.err;
            // The log once: each of its clusters read once, up to where the
            // chain comes back.
            expect_positions (csv_rows (r.out), fixes, "lat", "lon", true);
        }
    }
}

TEST_F (ZendrelLog, AnyInputGivesAResultAndNeverACrash)
{
    // Random bytes and every recording, read as every kind of log and
    // written in every form: exit status 0, 1 or 2, never a signal.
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
    // Each input is read as every kind of log, with the form it is written
    // in turning from kind to kind: each input is written in every form, and
    // each kind meets every form over the inputs.
    const char *const forms [] = {"text", "csv", "kml", "gpx", "svg", "geojson"};
    for (std::size_t i = 0; i < inputs.size (); i++)
    {
        SCOPED_TRACE (inputs [i].first);
        write_file (dir.file ("GPS00000.TXT"), inputs [i].second);
        for (std::size_t k = 0; k < kinds.size (); k++)
        {
            const char *const form = forms [(i + k) % std::size (forms)];
            SCOPED_TRACE (form);
            std::vector<std::string> args = kinds [k];
            args.insert (args.end (), {"--to", form, dir.file ("GPS00000.TXT")});
            const process_result r = run_tool (args);
            ASSERT_TRUE (r.exited) << "signal " << r.signal;
            // Read, read in part, or refused as no log: never a crash, and a
            // refusal gives nothing at all.
            if (r.status == 2)
            {
                EXPECT_TRUE (r.err.find ("not a log in any of the logger's formats") != std::string::npos ||
                             r.err.find ("give the one it was written with as --content") !=
                                 std::string::npos)
                    << r.err;
                EXPECT_EQ (r.out, "");
            }
            else
            {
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

// A card of logs on three continents, as its directory.
const char *const far_apart [] = {RECORDING, "gpsd-bundg_zeus_9-marine-long.log",
                                  "gpsd-haicom-305N-south-moving.log"};

TEST_F (ZendrelLog, SvgOfACardDrawsEachLogToItsOwnScaleWithItsElevation)
{
    if (!have_command ("xmllint"))
        GTEST_SKIP () << "xmllint missing";
    std::filesystem::create_directory (dir.file ("card"));
    for (std::size_t i = 0; i < std::size (far_apart); i++)
        write_file (dir.file ("card/GPS0000" + std::to_string (i) + ".TXT"),
                    read_whole_file (recordings_dir () / far_apart [i]));
    // A KML log has no times: its elevation is drawn against distance.
    write_file (dir.file ("card/GPS00003.TXT"), logger_file (recording, formats [2], false));
    const process_result r = run_tool ({"--to", "svg", "-o", dir.file ("card.svg"), dir.file ("card")});
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_EQ (run_process ({"/usr/bin/env", "xmllint", "--noout", dir.file ("card.svg")}).status, 0);
    const std::string svg = read_whole_file (dir.file ("card.svg"));
    // A panel per log: its name, start and end, scale bar, extent and
    // elevation profile; each scale fits its own track (metres, not the
    // thousands of kilometres between the logs).
    EXPECT_EQ (occurrences (svg, "<title>start</title>"), 4U);
    EXPECT_EQ (occurrences (svg, "<title>end</title>"), 4U);
    EXPECT_EQ (occurrences (svg, "<title>elevation</title>"), 4U);
    EXPECT_EQ (occurrences (svg, "elevation against time from the start"), 3U);
    EXPECT_EQ (occurrences (svg, "elevation against distance along the track"), 1U);
    EXPECT_EQ (occurrences (svg, "latitude "), 4U);
    EXPECT_EQ (occurrences (svg, " km</text>"), 0U);
    // Scale bar, highest and lowest elevation; the distance the KML log
    // covered.
    EXPECT_EQ (occurrences (svg, " m</text>"), 4U * 3 + 1);
    for (std::size_t i = 0; i < 4; i++)
        EXPECT_NE (svg.find (">GPS0000" + std::to_string (i) + ".TXT</text>"), std::string::npos);
    if (have_command ("rsvg-convert"))
    {
        EXPECT_EQ (
            run_process ({"/usr/bin/env", "rsvg-convert", "-o", dir.file ("card.png"), dir.file ("card.svg")})
                .status,
            0);
        EXPECT_GT (std::filesystem::file_size (dir.file ("card.png")), 10000U);
    }
}

TEST_F (ZendrelLog, CsvOfACardIsOneTableNamingTheLogAndItsDatesAndTimes)
{
    std::filesystem::create_directory (dir.file ("card"));
    for (std::size_t i = 0; i < std::size (far_apart); i++)
        write_file (dir.file ("card/GPS0000" + std::to_string (i) + ".TXT"),
                    read_whole_file (recordings_dir () / far_apart [i]));
    write_file (dir.file ("card/GPS00003.TXT"), logger_file (recording, formats [2], false)); // KML
    write_file (dir.file ("card/GPS00004.TXT"), logger_file (recording, formats [3], false)); // CSV
    const process_result r = run_tool ({"--to", "csv", dir.file ("card")});
    ASSERT_EQ (r.status, 0) << r.err;
    ASSERT_EQ (r.out.substr (0, r.out.find ('\n')), "log,date,time,lat,lon,alt\r");
    std::map<std::string, std::vector<std::map<std::string, std::string>>> by_log;
    std::vector<std::string> order;
    for (auto &row : csv_rows (r.out))
    {
        if (order.empty () || order.back () != row ["log"])
            order.push_back (row ["log"]);
        by_log [row ["log"]].push_back (row);
    }
    // Each log's records together, in the card's order, as each reads alone.
    EXPECT_EQ (order, (std::vector<std::string>{"GPS00000.TXT", "GPS00001.TXT", "GPS00002.TXT",
                                                "GPS00003.TXT", "GPS00004.TXT"}));
    for (const std::string &name : order)
    {
        SCOPED_TRACE (name);
        const process_result alone = run_tool ({"--to", "csv", dir.file ("card/" + name)});
        auto rows = csv_rows (alone.out);
        ASSERT_EQ (rows.size (), by_log [name].size ());
        for (std::size_t i = 0; i < rows.size (); i++)
            for (const char *field : {"lat", "lon", "alt", "time"})
                EXPECT_EQ (rows [i][field], by_log [name][i][field]) << field;
    }
    // The NMEA logs' dates and times; the KML log has neither; the CSV log
    // times of day only.
    EXPECT_EQ (by_log ["GPS00000.TXT"].front () ["date"], "2015-04-13");
    EXPECT_EQ (by_log ["GPS00000.TXT"].front () ["time"], "20:26:40");
    EXPECT_EQ (by_log ["GPS00001.TXT"].front () ["date"], "2018-08-20");
    EXPECT_EQ (by_log ["GPS00002.TXT"].front () ["time"], "09:53:04.802");
    EXPECT_EQ (by_log ["GPS00003.TXT"].front () ["time"], "");
    EXPECT_EQ (by_log ["GPS00003.TXT"].front () ["date"], "");
    EXPECT_EQ (by_log ["GPS00004.TXT"].front () ["time"], "20:26:40");
    EXPECT_EQ (by_log ["GPS00004.TXT"].front () ["date"], "");
    expect_positions (by_log ["GPS00004.TXT"], fixes, "lat", "lon", true);
}

TEST_F (ZendrelLog, ListGivesALineForEachLogOfACardOrForOneLog)
{
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
    ASSERT_FALSE (image.path.empty ());
    ASSERT_TRUE (image.write ("GPSCONFG.TXT", std::string (formats [0].config_text)));
    ASSERT_TRUE (image.write ("GPS00000.TXT", recording));
    ASSERT_TRUE (image.write ("GPS00001.TXT", logger_file (recording, formats [4], true)));
    std::string noise (2000, '\0');
    std::mt19937 rng (6);
    for (char &c : noise)
        c = static_cast<char> (rng ());
    ASSERT_TRUE (image.write ("GPS00002.TXT", noise));
    const process_result r = run_tool ({"--list", image.path});
    EXPECT_EQ (r.status, 1) << r.err; // the noise is no log
    const std::vector<std::string> lines = split (r.out, '\n');
    ASSERT_EQ (lines.size (), 4U) << r.out; // and the empty rest after the last
    EXPECT_EQ (lines [0],
               "GPS00000.TXT: " + std::to_string (recording.size ()) +
                   " bytes; raw, not compressed (the card's settings); " + std::to_string (fixes.size ()) +
                   " records; 2015-04-13 20:26:40 to 2015-04-13 20:27:09 (29 s); 2 m; latitude 44.06882833 "
                   "to 44.06884333, longitude -121.31419167 to -121.31418667");
    EXPECT_EQ (lines [1].substr (0, 13), "GPS00001.TXT:");
    EXPECT_NE (lines [1].find ("; csv (lat,lon,tim, binary), compressed (as its contents show); " +
                               std::to_string (fixes.size ()) + " records; "),
               std::string::npos)
        << lines [1];
    EXPECT_EQ (lines [2], "GPS00002.TXT: 2000 bytes; not read: not a log in any of the logger's formats");
    // One log alone.
    write_file (dir.file ("GPS00000.TXT"), recording);
    const process_result one = run_tool ({"--list", dir.file ("GPS00000.TXT")});
    EXPECT_EQ (one.status, 0) << one.err;
    EXPECT_EQ (one.out,
               "GPS00000.TXT: " + std::to_string (recording.size ()) +
                   " bytes; nmea, not compressed (as its contents show); " + std::to_string (fixes.size ()) +
                   " records; 2015-04-13 20:26:40 to 2015-04-13 20:27:09 (29 s); 2 m; latitude 44.06882833 "
                   "to 44.06884333, longitude -121.31419167 to -121.31418667\n");
}

TEST_F (ZendrelLog, UsageErrorsExitWithTwoAndSayWhatIsWrong)
{
    write_file (dir.file ("GPS00000.TXT"), recording);
    const std::string log = dir.file ("GPS00000.TXT");
    expect_refused ({
        {{}, "no input given"},
        {{"--to", "pdf", log}, "unknown output form 'pdf'"},
        {{"--format", "xml", log}, "unknown log format 'xml'"},
        {{"--encoding", "hex", log}, "unknown encoding 'hex'"},
        {{"--content", "speed", log},
         "the content list 'speed' names 'speed', which is no field; the fields are lat, lon, alt, tim and "
         "dat"},
        {{"--content", "lat,lat,foo", log},
         "the content list 'lat,lat,foo' names 'lat' twice; the fields are lat, lon, alt, tim and dat, each "
         "at most once"},
        {{"--content", "lat,foo", log}, "names 'foo', which is no field"},
        {{"--content", "lat,,lon", log}, "the content list 'lat,,lon' has an empty element"},
        {{"--content", "", log}, "has an empty element"},
        {{"--date", "13.4.2015", log}, "is not YYYY-MM-DD"},
        {{"--date", "2020-02-30", log}, "the date '2020-02-30' does not exist"},
        {{"--date", "2100-02-29", log}, "does not exist"},
        {{"--bogus", log}, "unknown option '--bogus'"},
        {{log, log}, "more than one input"},
        {{dir.file ("missing.txt")}, "no such file"},
        {{"-o", dir.file ("no/such/dir/out.gpx"), log}, "cannot create"},
    });
    const process_result help = run_tool ({"--help"});
    EXPECT_EQ (help.status, 0);
    EXPECT_NE (help.out.find ("Usage: zendrel-log [OPTIONS] INPUT"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Real cards: never written, read in a card reader, whatever their
// settings say now.

// Runs the tool as a user without write permission when the tests run as
// root (who could write a read-only file anyway), and with a temporary
// folder of its own, so that anything it left there would show.
process_result run_tool_unprivileged (std::vector<std::string> args, const std::string &tmp)
{
    args.insert (args.begin (), ZENDREL_LOG_BINARY);
    // The tool itself goes through the emulator where the tests were built
    // for a kernel that cannot run it, whatever starts it.
    args = emulated_command (args);
    if (::geteuid () == 0 && have_command ("setpriv"))
        args.insert (args.begin (), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    args.insert (args.begin (), {"/usr/bin/env", "TMPDIR=" + tmp});
    return run_process (args);
}

TEST_F (ZendrelLog, AReadOnlyCardIsReadInPlaceAndNeverWrittenNorCopied)
{
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [2]);
    ASSERT_FALSE (image.path.empty ());
    ASSERT_TRUE (image.write ("GPS00000.TXT", logger_file (recording, formats [1], true)));
    ASSERT_TRUE (image.write ("GPS00007.TXT", logger_file (recording, formats [3], false)));
    const std::string before = read_whole_file (image.path);
    std::filesystem::create_directory (dir.file ("tmp"));
    ::chmod (dir.path ().c_str (), 0755);
    ::chmod (dir.file ("tmp").c_str (), 0777);
    ::chmod (image.path.c_str (), 0444);
    struct stat was
    {
    };
    ASSERT_EQ (::stat (image.path.c_str (), &was), 0);

    // No GPSCONFG.TXT: the logger's defaults (KML) read neither log, and
    // each is read as its contents show.
    const process_result r = run_tool_unprivileged ({"--to", "csv", image.path}, dir.file ("tmp"));
    EXPECT_EQ (r.status, 0) << r.err;
    std::vector<fix> twice = fixes;
    twice.insert (twice.end (), fixes.begin (), fixes.end ());
    expect_positions (csv_rows (r.out), twice, "lat", "lon", true);
    EXPECT_NE (r.err.find ("GPS00000.TXT: the card's settings (kml, not compressed) do not read this log; "
                           "read as nmea, compressed"),
               std::string::npos)
        << r.err;

    // Nothing written to the image, not even its times; nothing left in
    // the temporary folder.
    EXPECT_TRUE (read_whole_file (image.path) == before) << "the card was written to";
    struct stat is
    {
    };
    ASSERT_EQ (::stat (image.path.c_str (), &is), 0);
    EXPECT_EQ (is.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ (is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_TRUE (std::filesystem::is_empty (dir.file ("tmp")));
    EXPECT_TRUE (image.fsck_clean ());

    // A failed run leaves nothing behind either.
    const process_result bad = run_tool_unprivileged ({"--to", "pdf", image.path}, dir.file ("tmp"));
    EXPECT_EQ (bad.status, 2);
    EXPECT_TRUE (std::filesystem::is_empty (dir.file ("tmp")));
}

TEST_F (ZendrelLog, ACardInACardReaderIsReadAsABlockDevice)
{
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
    ASSERT_FALSE (image.path.empty ());
    ASSERT_TRUE (image.write ("GPSCONFG.TXT", std::string (formats [0].config_text)));
    ASSERT_TRUE (image.write ("GPS00000.TXT", logger_file (recording, formats [0], false)));
    const std::string before = read_whole_file (image.path);
    // A loop device stands for the card reader: the same block device
    // path as /dev/sdb1. Only root can make one, and not in every
    // container.
    const process_result loop =
        ::geteuid () == 0 && have_command ("losetup")
            ? run_process ({"/usr/bin/env", "losetup", "--find", "--show", "--read-only", image.path})
            : process_result{};
    if (loop.status != 0 || loop.out.empty ())
        GTEST_SKIP () << "no loop device can be made here (needs root and /dev/loop*): " << loop.err;
    std::string device = loop.out;
    device.erase (device.find_last_not_of ("\n") + 1);
    const process_result r = run_tool ({"--to", "csv", device});
    (void) run_process ({"/usr/bin/env", "losetup", "--detach", device});
    EXPECT_EQ (r.status, 0) << r.err;
    expect_positions (csv_rows (r.out), fixes, "lat", "lon", true);
    EXPECT_TRUE (read_whole_file (image.path) == before);
}

TEST_F (ZendrelLog, ACardWhoseSettingsChangedAfterLoggingGivesEveryLogWithTheSettingsItWasWrittenWith)
{
    // The card now says text CSV lon,lat,alt,tim; its logs were written
    // before with other settings, one of them cut by a power cut.
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    const std::string cut = logger_file (recording, formats [0], true);
    const struct
    {
        const char *name;
        std::string log;
        const char *settings; // as the note names them
        std::size_t records;
    } logs [] = {
        // Raw of a receiver that speaks GPS sentences only: as NMEA.
        {"GPS00000.TXT", logger_file (recording, formats [0], false), "nmea, not compressed", fixes.size ()},
        {"GPS00001.TXT", logger_file (recording, formats [1], true), "nmea, compressed", fixes.size ()},
        {"GPS00002.TXT", logger_file (recording, formats [2], false), "kml, not compressed", fixes.size ()},
        {"GPS00003.TXT", cut.substr (0, cut.size () * 2 / 3), "nmea, compressed", 0},
    };
    const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
    ASSERT_FALSE (image.path.empty ());
    ASSERT_TRUE (image.write ("GPSCONFG.TXT", std::string (formats [3].config_text)));
    for (const auto &l : logs)
        ASSERT_TRUE (image.write (l.name, l.log));
    const process_result r = run_tool ({"--to", "csv", image.path});
    EXPECT_EQ (r.status, 1) << r.err; // the cut log
    std::size_t records = 0;
    for (const auto &l : logs)
    {
        SCOPED_TRACE (l.name);
        EXPECT_NE (r.err.find (std::string (l.name) +
                               ": the card's settings (csv (lon,lat,alt,tim, text), "
                               "not compressed) do not read this log; read as " +
                               l.settings),
                   std::string::npos)
            << r.err;
        records += l.records;
    }
    const auto rows = csv_rows (r.out);
    ASSERT_GT (rows.size (), records);
    // Every whole log gives the source's positions.
    std::vector<fix> three;
    for (int i = 0; i < 3; i++)
        three.insert (three.end (), fixes.begin (), fixes.end ());
    expect_positions (decltype (rows) (rows.begin (), rows.begin () + static_cast<std::ptrdiff_t> (records)),
                      three, "lat", "lon", false);
    // The cut log alone is recognised too.
    write_file (dir.file ("GPS00003.TXT"), logs [3].log);
    const process_result alone = run_tool ({"--to", "csv", dir.file ("GPS00003.TXT")});
    EXPECT_EQ (alone.status, 1);
    EXPECT_EQ (csv_rows (alone.out).size (), rows.size () - records) << alone.err;
    EXPECT_GT (csv_rows (alone.out).size (), 10U);
}

TEST_F (ZendrelLog, TheFieldsOfATextCsvLogAreToldByTheirValuesAndAnAssumptionIsSaid)
{
    // The recording lies at 44 N 121 W: a longitude beyond 90 tells the
    // order; positions within 90 degrees both ways cannot.
    const struct
    {
        const char *content;
        bool near_greenwich; // longitudes moved within 90 degrees
        const char *warning; // empty: none
    } rows [] = {
        {"lat,lon,alt,tim", false, ""},
        {"lon,lat,tim", false, ""},
        {"tim,lat,lon", false, ""},
        {"lat,lon,alt,tim", true, "give --content lat,lon,alt,tim"},
        {"lon,lat,alt,tim", true, "give --content lat,lon,alt,tim"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (std::string (row.content) + (row.near_greenwich ? " near Greenwich" : ""));
        const logger_settings s{"csv", gps_config_format_csv, row.content, false, ""};
        std::string log = logger_file (recording, s, false);
        std::vector<fix> expected = fixes;
        if (row.near_greenwich)
        {
            // -121.x becomes -21.x in every record.
            for (std::size_t at = 0; (at = log.find ("-121.", at)) != std::string::npos;)
                log.replace (at, 5, "-21.");
            for (fix &f : expected)
                f.lon += 100;
        }
        write_file (dir.file ("GPS00000.TXT"), log);
        const process_result r = run_tool ({"--to", "csv", dir.file ("GPS00000.TXT")});
        EXPECT_EQ (r.status, 0) << r.err;
        if (*row.warning == '\0')
        {
            EXPECT_EQ (r.err, "");
            expect_positions (csv_rows (r.out), expected, "lat", "lon", true);
        }
        else
        {
            EXPECT_NE (
                r.err.find ("warning: GPS00000.TXT: its contents do not tell the order of latitude and "
                            "longitude"),
                std::string::npos)
                << r.err;
            EXPECT_NE (r.err.find (row.warning), std::string::npos) << r.err;
            const process_result given =
                run_tool ({"--to", "csv", "--content", row.content, dir.file ("GPS00000.TXT")});
            EXPECT_EQ (given.err, "");
            expect_positions (csv_rows (given.out), expected, "lat", "lon", true);
        }
    }
}

TEST_F (ZendrelLog, WhatIsNoLoggerCardOrWouldOverwriteOneIsRefused)
{
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    std::filesystem::create_directory (dir.file ("card"));
    write_file (dir.file ("card/GPS00000.TXT"), recording);
    write_file (dir.file ("zeros.img"), std::string (1 << 20, '\0'));
    const std::string fat32 = dir.file ("fat32.img");
    write_file (fat32, std::string ());
    std::filesystem::resize_file (fat32, 40 << 20);
    ASSERT_EQ (run_process ({"/usr/bin/env", "mkfs.fat", "-F", "32", fat32}).status, 0);
    const std::string log = dir.file ("card/GPS00000.TXT");
    expect_refused ({
        {{"-o", log, dir.file ("card")}, "is on the card being read"},
        {{"-o", dir.file ("card/track.gpx"), dir.file ("card")}, "is on the card being read"},
        {{"-o", log, log}, "is the input"},
        {{"-o", dir.file ("card/../card/GPS00000.TXT"), log}, "is the input"},
        {{fat32}, "is a FAT32 image; the logger's cards are FAT16"},
        {{dir.file ("zeros.img")}, "holds nothing but zero bytes"},
    });
    EXPECT_EQ (read_whole_file (log), recording);

    // A binary log's text is never printed on a terminal (script gives the
    // tool one).
    if (have_command ("script"))
    {
        write_file (dir.file ("GPS00001.TXT"), logger_file (recording, formats [4], false));
        std::string command;
        for (const std::string &word : emulated_command_direct (
                 {ZENDREL_LOG_BINARY, "--content", "lat,lon,tim", dir.file ("GPS00001.TXT")}))
            command += (command.empty () ? "'" : " '") + word + "'";
        const process_result t = run_process ({"/usr/bin/env", "script", "-qec", command, "/dev/null"});
        EXPECT_EQ (t.status, 2);
        EXPECT_NE (t.out.find ("the output is binary"), std::string::npos) << t.out;
    }
}

TEST_F (ZendrelLog, WhatIsNoLogInAnyFormatIsRefusedByNameAndGivesNoRecord)
{
    if (!fat_tools_available () || !have_command ("mkfs.ext2"))
        GTEST_SKIP () << "mkfs.fat, mtools or mkfs.ext2 missing";
    const std::string ext = dir.file ("ext.img");
    write_file (ext, std::string ());
    std::filesystem::resize_file (ext, 8 << 20);
    ASSERT_EQ (run_process ({"/usr/bin/env", "mkfs.ext2", "-q", "-F", ext}).status, 0);
    const std::string fat32 = dir.file ("fat32.img");
    write_file (fat32, std::string ());
    std::filesystem::resize_file (fat32, 40 << 20);
    ASSERT_EQ (run_process ({"/usr/bin/env", "mkfs.fat", "-F", "32", fat32}).status, 0);
    // An NTFS boot sector: the jump, the system's name, the signature.
    std::string ntfs (1 << 20, '\0');
    ntfs.replace (0, 11, "\xEB\x52\x90NTFS    ");
    ntfs [510] = '\x55';
    ntfs [511] = '\xAA';
    write_file (dir.file ("ntfs.img"), ntfs);
    std::mt19937 rng (28);
    std::string noise (3000, '\0');
    for (char &c : noise)
        c = static_cast<char> (rng ());
    write_file (dir.file ("rnd.bin"), noise);
    write_file (dir.file ("empty.txt"), "");
    write_file (dir.file ("notes.txt"), "Trip to the coast, 12 June.\nFuel 45.20, tolls 7.80\n"
                                        "Start 08:15, arrival 11:40, 212 km.\n");
    write_file (dir.file ("photo.jpg"),
                std::string ("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01", 16) +
                    noise.substr (0, 2000));
    for (const std::vector<std::string> &form :
         {std::vector<std::string>{"--to", "csv"}, std::vector<std::string>{"--to", "gpx"},
          std::vector<std::string>{"--list"}})
    {
        SCOPED_TRACE (form.back ());
        const auto with = [&] (const std::string &input)
        {
            std::vector<std::string> args = form;
            args.push_back (input);
            return args;
        };
        expect_refused ({
            {with (ext), "ext.img: an ext2 volume, not a logger card"},
            {with (fat32), "is a FAT32 image; the logger's cards are FAT16"},
            {with (dir.file ("ntfs.img")), "is an NTFS image; the logger's cards are FAT16"},
            {with (dir.file ("rnd.bin")), "rnd.bin: not a log in any of the logger's formats"},
            {with (dir.file ("empty.txt")), "empty.txt: an empty file, not a log"},
            {with (dir.file ("notes.txt")), "notes.txt: not a log in any of the logger's formats"},
            {with (dir.file ("photo.jpg")), "photo.jpg: not a log in any of the logger's formats"},
        });
    }
    // On a card, such a file is left out with a warning, and the logs are
    // read.
    std::filesystem::create_directory (dir.file ("card"));
    write_file (dir.file ("card/GPS00000.TXT"), recording);
    write_file (dir.file ("card/GPS00001.TXT"), noise);
    write_file (dir.file ("card/GPS00002.TXT"), read_whole_file (dir.file ("notes.txt")));
    const process_result r = run_tool ({"--to", "csv", dir.file ("card")});
    EXPECT_EQ (r.status, 1);
    EXPECT_NE (r.err.find ("GPS00001.TXT: not a log in any of the logger's formats; left out"),
               std::string::npos)
        << r.err;
    EXPECT_NE (r.err.find ("GPS00002.TXT: not a log in any of the logger's formats; left out"),
               std::string::npos)
        << r.err;
    expect_positions (csv_rows (r.out), fixes, "lat", "lon", true);
}

TEST_F (ZendrelLog, TheLoggersBinaryCsvOnACardWhoseSettingsSayKmlIsReadAsWritten)
{
    // The logger writes binary CSV by its command line's settings; the
    // card's GPSCONFG.TXT keeps the defaults (KML).
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    const char *const source = "gpsbabel-track-nmea-sirf-zda.nmea";
    const std::vector<fix> expected = source_fixes (read_whole_file (recordings_dir () / source));
    ASSERT_EQ (expected.size (), 154U);
    const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
    ASSERT_FALSE (image.path.empty ());
    ASSERT_TRUE (image.write ("GPSCONFG.TXT", "debug = none\r\n"));
    for (const char *compress : {"n", "y"})
    {
        const process_result run = run_process (emulated_command (
            {ZENDREL_BINARY, "-i", image.path, "-f", (recordings_dir () / source).string (), "-s", "0", "--",
             "--cfg_format=csv", "--cfg_format_csv_encoding=binary",
             "--cfg_format_csv_content=lat,lon,alt,tim", std::string ("--cfg_compress=") + compress}));
        ASSERT_EQ (run.status, 0) << run.out << run.err;
    }
    const process_result r = run_tool ({"--to", "csv", image.path});
    EXPECT_EQ (r.status, 0) << r.err;
    for (const char *name : {"GPS00000.TXT: ", "GPS00001.TXT: "})
        EXPECT_NE (r.err.find (std::string (name) +
                               "the card's settings (kml, not compressed) do not read this log; "
                               "read as csv (lat,lon,alt,tim, binary), " +
                               (name [7] == '0' ? "not compressed" : "compressed") +
                               ", as its contents show"),
                   std::string::npos)
            << r.err;
    std::vector<fix> twice = expected;
    twice.insert (twice.end (), expected.begin (), expected.end ());
    expect_positions (csv_rows (r.out), twice, "lat", "lon", true);
}

TEST_F (ZendrelLog, LowerCaseAndLatin1NamesAreReadAndWrittenAsValidUtf8)
{
    if (!have_command ("xmllint"))
        GTEST_SKIP () << "xmllint missing";
    std::filesystem::create_directory (dir.file ("card"));
    write_file (dir.file ("card/gps00000.txt"), recording);
    const process_result r = run_tool ({"--to", "csv", dir.file ("card")});
    EXPECT_EQ (r.status, 0) << r.err;
    expect_positions (csv_rows (r.out), fixes, "lat", "lon", true);

    const std::string latin1 = dir.file ("Gr\xFCn.TXT");
    write_file (latin1, recording);
    const process_result g = run_tool ({"--to", "gpx", "-o", dir.file ("track.gpx"), latin1});
    EXPECT_EQ (g.status, 0) << g.err;
    EXPECT_EQ (run_process ({"/usr/bin/env", "xmllint", "--noout", dir.file ("track.gpx")}).status, 0);
    EXPECT_NE (read_whole_file (dir.file ("track.gpx")).find ("Gr\xC3\xBCn.TXT"), std::string::npos);
}

// Sets the creation and last write dates and the write time of a file's
// directory entry on an image.
void set_entry_dates (const fat_image &image, const char *name83, std::uint16_t created,
                      std::uint16_t written, std::uint16_t written_time)
{
    const std::string all = read_whole_file (image.path);
    const std::size_t at = all.find (name83);
    ASSERT_NE (at, std::string::npos);
    const auto word = [] (std::uint16_t v) {
        return std::string{static_cast<char> (v & 0xFF), static_cast<char> (v >> 8)};
    };
    image.poke (at + 16, word (created));
    image.poke (at + 22, word (written_time) + word (written));
}

constexpr std::uint16_t fat_date_word (int y, int m, int d)
{
    return static_cast<std::uint16_t> ((y - 1980) * 512 + m * 32 + d);
}

TEST_F (ZendrelLog, CsvLogsWithTimesOfDayOnlyAreDatedFromTheirEntryWhenTheClockWasSet)
{
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    // The recording runs from 20:26:40; the clock wrote the entry at its
    // end. A log written past midnight: its entry carries the next day.
    const std::string log = logger_file (recording, formats [3], false);
    const auto late = [&]
    {
        // The same log four hours later: it runs past midnight.
        std::string out;
        std::istringstream lines (log);
        std::string line;
        while (std::getline (lines, line))
        {
            const std::size_t comma = line.rfind (',');
            int secs = std::stoi (line.substr (comma + 1, 2)) * 3600 +
                       std::stoi (line.substr (comma + 3, 2)) * 60 + std::stoi (line.substr (comma + 5, 2)) +
                       3 * 3600 + 33 * 60;
            secs %= 86400;
            char t [16];
            std::snprintf (t, sizeof t, "%02d%02d%02d", secs / 3600, secs / 60 % 60, secs % 60);
            out += line.substr (0, comma + 1) + t + "\n";
        }
        return out;
    }();
    const struct
    {
        const char *legend;
        std::string log;
        std::uint16_t created, written, time;
        const char *first, *last; // time stamps expected; empty: none
    } rows [] = {
        {"clock set before the log", log, fat_date_word (2021, 6, 5), fat_date_word (2021, 6, 5), 21 * 2048,
         "2021-06-05T20:26:40Z", "2021-06-05T"},
        {"clock set during the log", log, fat_date_word (1980, 1, 1), fat_date_word (2021, 6, 5), 21 * 2048,
         "2021-06-05T20:26:40Z", "2021-06-05T"},
        {"past midnight", late, fat_date_word (1980, 1, 1), fat_date_word (2020, 3, 1), 1 * 2048,
         "2020-02-29T23:59:40Z", "2020-03-01T00:"},
        {"clock never set", log, fat_date_word (1980, 1, 1), fat_date_word (1980, 1, 1), 21 * 2048, "", ""},
        // Hour 31, minute 63: a damaged entry, whose date is not taken either.
        {"write time no time of day", log, fat_date_word (1980, 1, 1), fat_date_word (2021, 6, 5), 0xFFFF, "",
         ""},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
        ASSERT_FALSE (image.path.empty ());
        ASSERT_TRUE (image.write ("GPSCONFG.TXT", std::string (formats [3].config_text)));
        ASSERT_TRUE (image.write ("GPS00000.TXT", row.log));
        set_entry_dates (image, "GPS00000TXT", row.created, row.written, row.time);
        const process_result r = run_tool ({"--to", "gpx", image.path});
        EXPECT_EQ (r.status, 0) << r.err;
        const std::size_t first = r.out.find ("<time>");
        if (*row.first == '\0')
        {
            EXPECT_EQ (first, std::string::npos);
            EXPECT_EQ (r.err, "");
        }
        else
        {
            ASSERT_NE (first, std::string::npos);
            EXPECT_EQ (r.out.substr (first + 6, std::strlen (row.first)), row.first);
            EXPECT_EQ (r.out.substr (r.out.rfind ("<time>") + 6, std::strlen (row.last)), row.last);
            EXPECT_NE (r.err.find ("GPS00000.TXT: its records hold times of day only; dated from"),
                       std::string::npos)
                << r.err;
        }
        // --date wins, and is not mentioned.
        const process_result given = run_tool ({"--to", "gpx", "--date", "2015-04-13", image.path});
        EXPECT_NE (given.out.find ("<time>2015-04-13T"), std::string::npos);
        EXPECT_EQ (given.err, "");
        std::filesystem::remove (image.path);
    }
}

TEST_F (ZendrelLog, TheFirmwaresFormatDefinitionsAreTheOnesTheReaderUses)
{
    // The calendar: the clock's range and the full Gregorian rule.
    const struct
    {
        int year, month, days;
    } months [] = {{1980, 2, 29}, {2000, 2, 29}, {2021, 2, 28}, {2069, 12, 31}, {2100, 2, 28}, {2024, 4, 30}};
    for (const auto &m : months)
        EXPECT_EQ (gps_calendar_days_in_month (m.year, m.month), m.days) << m.year << "-" << m.month;
    // The checksum as the recording's sentences carry it.
    std::istringstream sentences (read_whole_file (recordings_dir () / RECORDING));
    std::string text;
    std::size_t checked = 0;
    while (std::getline (sentences, text) && checked < 20)
    {
        const std::size_t star = text.rfind ('*');
        if (text.rfind ("$GPGGA,", 0) != 0 || star == std::string::npos || star + 3 > text.size ())
            continue;
        EXPECT_EQ (gps_nmea_checksum (text.data () + 1, text.data () + star),
                   std::stoul (text.substr (star + 1, 2), nullptr, 16))
            << text;
        checked++;
    }
    EXPECT_EQ (checked, 20U);
    static_assert (gps_nmea_checksum ("AB", "AB" + 2) == ('A' ^ 'B'));
    // The binary stream: a full latitude and longitude, then a short
    // latitude step, read back by the reader built on the same layout.
    gps_format_reset ();
    const gps_config_format_t config{gps_config_format_csv, "", "lat,lon", TRUE};
    ASSERT_TRUE (gps_format_init (&config));
    std::string stream;
    std::array<unsigned char, GPS_LINE_SIZE> line{};
    for (const char *body : {"GPGGA,202640,4404.1306,N,12118.8515,W,1,07,1.3,1127.7,M,-21.6,M,,",
                             "GPGGA,202641,4404.1307,N,12118.8515,W,1,07,1.3,1127.7,M,-21.6,M,,"})
    {
        char sentence [GPS_LINE_SIZE];
        std::snprintf (sentence, sizeof sentence, "$%s*%02X\r", body,
                       gps_nmea_checksum (body, body + std::strlen (body)));
        line.fill (0);
        std::memcpy (line.data (), sentence, std::strlen (sentence));
        const unsigned int n = gps_format_process (line.data (), line.size ());
        stream.append (reinterpret_cast<const char *> (line.data ()), n);
    }
    if (gps_format_term (line.data (), line.size ()) == 1)
        stream += static_cast<char> (line [0]);
    const std::size_t bits = 2 + GPS_CSV_BIN_LAT_MAJOR_BITS + GPS_CSV_BIN_MINOR_BITS + 2 +
                             GPS_CSV_BIN_LON_MAJOR_BITS + GPS_CSV_BIN_MINOR_BITS + 2 +
                             GPS_CSV_BIN_LAT_DELTA_BITS + 2 + GPS_CSV_BIN_LON_DELTA_BITS;
    EXPECT_EQ (stream.size (), (bits + 7) / 8);
    const auto fields = gps_csv_reader::parse_content ("lat,lon");
    const auto read = gps_csv_reader::read_stream (
        std::span (reinterpret_cast<const unsigned char *> (stream.data ()), stream.size ()), fields);
    ASSERT_TRUE (read.ok) << read.error;
    ASSERT_EQ (read.records.size (), 2U);
    EXPECT_EQ (gps_csv_reader::text_record (read.records [1], fields), "44.068845,-121.314191\r\n");
}

TEST_F (ZendrelLog, EveryRecordingLoggedAsBinaryCsvUnderTheCardsSettingsReadsAsTheLoggersTextCsv)
{
    // The logger (the zendrel program) logs every recording as binary CSV
    // onto cards whose GPSCONFG.TXT holds the settings (field lists,
    // compressed and not): receivers that step back in time, jump at a cold
    // start, log a few records only, or move where lat,lon reads as lon,lat
    // too. The card's settings read each log; the logger's own text CSV of
    // the same recording is what must come out.
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    const std::vector<std::filesystem::path> sources = recorded_nmea_files ();
    ASSERT_FALSE (sources.empty ());
    const auto log_name = [] (std::size_t n)
    {
        char name [16];
        std::snprintf (name, sizeof name, "GPS%05zu.TXT", n);
        return std::string (name);
    };
    const auto logger = [] (const std::vector<std::string> &card, const std::filesystem::path &source,
                            const std::vector<std::string> &settings)
    {
        std::vector<std::string> args{ZENDREL_BINARY};
        args.insert (args.end (), card.begin (), card.end ());
        args.insert (args.end (), {"-f", source.string (), "-s", "0", "--"});
        args.insert (args.end (), settings.begin (), settings.end ());
        return run_process (emulated_command (args));
    };
    // The oracle: text CSV of every field, one run per recording.
    std::vector<std::string> text;
    for (const std::filesystem::path &source : sources)
    {
        std::filesystem::remove_all (dir.file ("text"));
        std::filesystem::create_directory (dir.file ("text"));
        const process_result run =
            logger ({"-d", dir.file ("text")}, source,
                    {"--cfg_format=csv", "--cfg_format_csv_encoding=text",
                     "--cfg_format_csv_content=lat,lon,alt,tim", "--cfg_debug=none", "--cfg_compress=no"});
        ASSERT_EQ (run.status, 0) << source << run.out << run.err;
        const std::filesystem::path log = dir.file ("text/GPS00000.TXT");
        text.push_back (std::filesystem::exists (log) ? read_whole_file (log) : "");
    }
    const struct
    {
        const char *content;
        bool compressed;
    } cards [] = {
        // Lists where a receiver's track also reads with latitude and
        // longitude the other way round, and the shortest; a card's logs
        // cost a run of the logger each, under an emulator in the i386 build.
        {"lat,lon,alt,tim", false},
        {"lat,lon,alt,tim", true},
        {"lat,lon", true},
        {"tim,lat,lon,alt", false},
    };
    for (const auto &card : cards)
    {
        const std::string settings =
            std::string ("format = csv\r\nformat_csv_content = ") + card.content +
            "\r\nformat_csv_encoding = binary\r\ncompress = " + (card.compressed ? "yes" : "no") +
            "\r\ndebug = none\r\n";
        SCOPED_TRACE (settings);
        const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
        ASSERT_FALSE (image.path.empty ());
        ASSERT_TRUE (image.write ("GPSCONFG.TXT", settings));
        // Written before the logs (mtools stamps it with today's date, the
        // logger its logs with the recordings' dates).
        set_entry_dates (image, "GPSCONFGTXT", fat_date_word (2000, 1, 1), fat_date_word (2000, 1, 1), 0);
        // Each recording's log, in the order the logger numbers them.
        std::map<std::string, std::size_t> source_of;
        for (std::size_t i = 0; i < sources.size (); i++)
        {
            const process_result run = logger ({"-i", image.path}, sources [i], {});
            ASSERT_EQ (run.status, 0) << sources [i] << run.out << run.err;
            if (image.read (log_name (source_of.size ())))
                source_of [log_name (source_of.size ())] = i;
            else
                EXPECT_EQ (text [i], "") << sources [i] << ": no log for its records";
        }
        const process_result r = run_tool ({"--to", "csv", image.path});
        EXPECT_EQ (r.status, 0) << r.err;
        std::map<std::string, std::vector<std::map<std::string, std::string>>> rows;
        for (auto &row : csv_rows (r.out))
            rows [row ["log"]].push_back (row);
        for (const auto &[name, i] : source_of)
        {
            SCOPED_TRACE (name + ": " + sources [i].filename ().string ());
            // Nothing said of the log but the records at 0, 0 left out.
            for (const std::string &said : split (r.err, '\n'))
            {
                if (said.find (name + ": ") != std::string::npos)
                {
                    EXPECT_NE (said.find ("at latitude 0, longitude 0 left out"), std::string::npos) << said;
                }
            }
            // The text records with the fields of the card's list.
            auto expected = text_records (text [i], "lat,lon,alt,tim");
            for (auto &record : expected)
                std::erase_if (record,
                               [&] (const auto &field) {
                                   return std::string (card.content).find (field.first) == std::string::npos;
                               });
            expect_records (rows [name], positions_only (expected));
        }
        std::filesystem::remove (image.path);
    }
}

// Seconds of "2007-08-17 09:31:56" or "09:32:05.75" (the date as days).
double stamp_seconds (const std::string &stamp)
{
    int y = 0, mo = 0, d = 0;
    std::string clock = stamp;
    double days = 0;
    if (std::sscanf (stamp.c_str (), "%d-%d-%d", &y, &mo, &d) == 3 && stamp.find (' ') != std::string::npos)
    {
        // Days from a fixed point: enough for differences within a year or so.
        const int month_days [] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        days = y * 365.0 + std::floor ((y - (mo <= 2 ? 1 : 0)) / 4.0) + month_days [mo - 1] + d;
        clock = stamp.substr (stamp.find (' ') + 1);
    }
    int h = 0, m = 0;
    double sec = 0;
    EXPECT_EQ (std::sscanf (clock.c_str (), "%d:%d:%lf", &h, &m, &sec), 3) << stamp;
    return days * 86400 + h * 3600 + m * 60 + sec;
}

// Seconds of "2 h 05 min", "3 min 20 s", "12 s", "1 d 02 h 05 min".
double duration_seconds (const std::string &text)
{
    double total = 0;
    std::istringstream in (text);
    double value = 0;
    std::string unit;
    while (in >> value >> unit)
        total += value * (unit == "d" ? 86400 : unit == "h" ? 3600 : unit == "min" ? 60 : 1);
    return total;
}

TEST_F (ZendrelLog, ListsDurationIsTheTimeFromTheFirstTimeItPrintsToTheLast)
{
    // Receivers whose times step back now and then (several fixes a
    // second, fractions of seconds) as well as steady ones: the duration
    // --list gives is the span between the times it prints, to the second
    // it rounds to.
    std::size_t lines = 0;
    for (const std::filesystem::path &file : recorded_nmea_files ())
    {
        SCOPED_TRACE (file.filename ().string ());
        const process_result r = run_tool ({"--list", file.string ()});
        ASSERT_TRUE (r.status == 0 || r.status == 1) << r.err;
        const std::size_t to = r.out.find (" to ");
        const std::size_t open = r.out.find (" (", to);
        const std::size_t close = r.out.find (")", open);
        if (to == std::string::npos || open == std::string::npos || close == std::string::npos)
            continue; // a recording without times
        const std::size_t from = r.out.rfind ("; ", to) + 2;
        const double first = stamp_seconds (r.out.substr (from, to - from));
        const double last = stamp_seconds (r.out.substr (to + 4, open - to - 4));
        // Beyond an hour the duration is said to the minute.
        const std::string duration = r.out.substr (open + 2, close - open - 2);
        const double rounding = duration.ends_with ("min") ? 60 : 0.5 + 1e-9;
        EXPECT_NEAR (duration_seconds (duration), last - first, rounding) << r.out;
        lines++;
    }
    EXPECT_GE (lines, 15U);
}

TEST_F (ZendrelLog, ARecordThatABitFlipMovesAcrossTheGlobeIsLeftOutAsDamage)
{
    // A bit flipped in a binary CSV log moves a point of a flight from 38.9
    // to 102.9 degrees of longitude: every record still decodes, but no
    // aircraft moves 4000 km in a second and back.
    const std::filesystem::path source = recordings_dir () / "aerorust-nmea1-flight-gp-gl.log";
    if (!std::filesystem::exists (source))
        GTEST_SKIP () << source << " not found";
    const std::string recorded = read_whole_file (source);
    const logger_settings text{"csv text", gps_config_format_csv, "lon,lat,alt,tim", false, ""};
    const auto flight = text_records (logger_file (recorded, text, false), "lon,lat,alt,tim");
    const logger_settings binary{"csv binary", gps_config_format_csv, "lon,lat,alt,tim", true, ""};
    const std::string log = logger_file (recorded, binary, false);
    ASSERT_GT (log.size (), 500U);
    std::string flipped = log;
    flipped [500] = static_cast<char> (flipped [500] ^ 0x80);
    const std::vector<std::string> options{"--content=lon,lat,alt,tim", "--to", "csv",
                                           dir.file ("GPS00000.TXT")};

    write_file (dir.file ("GPS00000.TXT"), log);
    const process_result whole = run_tool (options);
    EXPECT_EQ (whole.status, 0) << whole.err;
    expect_records (csv_rows (whole.out), flight);

    write_file (dir.file ("GPS00000.TXT"), flipped);
    const process_result r = run_tool (options);
    EXPECT_EQ (r.status, 1) << r.err;
    // Its place: the record's first bit, in the byte before the flipped
    // one's or in it.
    EXPECT_TRUE (r.err.find ("warning: GPS00000.TXT: bit 3997 (byte 499): a position ") != std::string::npos)
        << r.err;
    EXPECT_NE (r.err.find ("farther than any vehicle moves between them; record skipped"), std::string::npos);
    // Every other record is the flight's.
    const auto rows = csv_rows (r.out);
    ASSERT_EQ (rows.size () + 1, flight.size ());
    std::size_t gone = 0;
    while (gone < rows.size () && rows [gone].at ("lon") != "" &&
           std::stod (rows [gone].at ("lon")) == std::stod (flight [gone].at ("lon")))
        gone++;
    auto without = flight;
    without.erase (without.begin () + static_cast<std::ptrdiff_t> (gone));
    expect_records (rows, without);
    EXPECT_LT (std::stod (flight [gone].at ("lon")), 40) << "the record left out is the flight's own";
}

TEST_F (ZendrelLog, RecordsAtZeroZeroOfAnOlderLoggerAreLeftOutWithANoteAndNeverDrawn)
{
    // An older logger wrote a GGA without a fix as 0.000000,0.000000: in the
    // middle of a KML and of a text CSV log here.
    const std::string kml = logger_file (recording, formats [2], false);
    const std::string csv = logger_file (recording, formats [3], false);
    const auto with_zeros = [] (const std::string &log, const std::string &zero)
    {
        const std::size_t middle = log.find ('\n', log.size () / 2) + 1;
        return log.substr (0, middle) + zero + zero + zero + log.substr (middle);
    };
    const struct
    {
        const char *legend;
        std::string log;
        bool times;
    } rows [] = {
        {"kml", with_zeros (kml, "0.000000,0.000000,0\r\n"), false},
        {"csv", with_zeros (csv, "0.000000,0.000000,0,203000\r\n"), true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        write_file (dir.file ("GPS00000.TXT"), row.log);
        const process_result r = run_tool ({"--to", "csv", dir.file ("GPS00000.TXT")});
        EXPECT_EQ (r.status, 0) << r.err;
        EXPECT_NE (r.err.find ("note: GPS00000.TXT: 3 records at latitude 0, longitude 0 left out"),
                   std::string::npos)
            << r.err;
        expect_positions (csv_rows (r.out), fixes, "lat", "lon", row.times);
        // The track is the receiver's: nowhere near the Gulf of Guinea.
        const process_result g = run_tool ({"--to", "gpx", dir.file ("GPS00000.TXT")});
        EXPECT_EQ (g.out.find ("lat=\"0\""), std::string::npos);
        EXPECT_EQ (run_tool ({"--to", "kml", dir.file ("GPS00000.TXT")}).out.find ("\n0,0"),
                   std::string::npos);
        const process_result l = run_tool ({"--list", dir.file ("GPS00000.TXT")});
        EXPECT_NE (l.out.find ("; 2 m; "), std::string::npos) << l.out;
    }
}

TEST_F (ZendrelLog, TheCardsDatesTellWhetherItsSettingsCameAfterALog)
{
    // A ship going steadily west: its binary CSV log of lat,lon,alt,tim
    // reads as lon,lat,alt,tim too. The card's settings say lon,lat,alt,tim.
    // Written before its log, or on a card whose clock was never set, they
    // are the log's own and read it; written after a log, they may have
    // changed since, and the log is told by its contents as before: two
    // field lists read it alike, and it is refused.
    if (!fat_tools_available ())
        GTEST_SKIP () << "mkfs.fat or mtools missing";
    const std::filesystem::path source = recordings_dir () / "gpsd-bundg_zeus_9-marine-long.log";
    if (!std::filesystem::exists (source))
        GTEST_SKIP () << source << " not found";
    const std::string recorded = read_whole_file (source);
    const auto log_of = [&recorded] (const char *content, bool binary) {
        return logger_file (recorded, {"", gps_config_format_csv, content, binary, ""}, false);
    };
    const auto card_list = text_records (log_of ("lon,lat,alt,tim", false), "lon,lat,alt,tim");
    const struct
    {
        const char *legend;
        const char *content; // the log's
        int settings_year;
        int status;
        const char *refused; // said on standard error
    } rows [] = {
        {"the card's list, settings before the log", "lon,lat,alt,tim", 2009, 0, nullptr},
        {"the card's list, its clock never set", "lon,lat,alt,tim", 1980, 0, nullptr},
        {"another list, settings after the log", "lat,lon,alt,tim", 2012, 1,
         "GPS00000.TXT: a binary CSV log that reads alike with the field lists lat,lon,alt,tim and "
         "lon,lat,alt,tim; give the one it was written with as --content; left out"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        const fat_image image = fat_image::make (dir.file ("card.img"), fat_geometries () [1]);
        ASSERT_FALSE (image.path.empty ());
        ASSERT_TRUE (image.write ("GPSCONFG.TXT", "format = csv\r\nformat_csv_content = lon,lat,alt,tim\r\n"
                                                  "format_csv_encoding = binary\r\ncompress = no\r\n"));
        ASSERT_TRUE (image.write ("GPS00000.TXT", log_of (row.content, true)));
        const std::uint16_t day = fat_date_word (row.settings_year, 6, 1);
        set_entry_dates (image, "GPSCONFGTXT", day, day, 0);
        set_entry_dates (image, "GPS00000TXT", fat_date_word (2010, 6, 1), fat_date_word (2010, 6, 1), 0);
        const process_result r = run_tool ({"--to", "csv", image.path});
        EXPECT_EQ (r.status, row.status) << r.err;
        if (row.refused != nullptr)
        {
            EXPECT_NE (r.err.find (row.refused), std::string::npos) << r.err;
            EXPECT_EQ (csv_rows (r.out).size (), 0U);
        }
        else
        {
            EXPECT_EQ (r.err.find ("warning"), std::string::npos) << r.err;
            expect_records (csv_rows (r.out), card_list);
        }
        std::filesystem::remove (image.path);
    }
}

TEST_F (ZendrelLog, AShortLogCutUnderTheCardsSettingsGivesItsRecordsBeforeTheCut)
{
    // A receiver's cold start: the two fixes it gave as binary CSV, the last
    // cut by a power cut. A stream this short also ends inside a record when
    // read with other lists, but the card's settings say how it was written.
    const std::filesystem::path source = recordings_dir () / "gpsd-gp-320fw-coldboot-corrupt.log";
    if (!std::filesystem::exists (source))
        GTEST_SKIP () << source << " not found";
    const std::string recorded = read_whole_file (source);
    const std::string log =
        logger_file (recorded, {"", gps_config_format_csv, "lat,lon,alt,tim", true, ""}, false);
    const auto written = positions_only (text_records (
        logger_file (recorded, {"", gps_config_format_csv, "lat,lon,alt,tim", false, ""}, false),
        "lat,lon,alt,tim"));
    ASSERT_GE (written.size (), 2U);
    std::filesystem::create_directory (dir.file ("card"));
    write_file (dir.file ("card/GPSCONFG.TXT"), "format = csv\r\nformat_csv_content = lat,lon,alt,tim\r\n"
                                                "format_csv_encoding = binary\r\ncompress = no\r\n");
    write_file (dir.file ("card/GPS00000.TXT"), log.substr (0, log.size () - 1));
    const process_result r = run_tool ({"--to", "csv", dir.file ("card")});
    EXPECT_EQ (r.status, 1) << r.err; // the cut
    EXPECT_NE (r.err.find ("GPS00000.TXT: bit "), std::string::npos) << r.err;
    EXPECT_EQ (r.err.find ("not a log"), std::string::npos) << r.err;
    const auto rows = csv_rows (r.out);
    ASSERT_GE (rows.size () + 1, written.size ());
    expect_records (rows, decltype (written) (written.begin (),
                                              written.begin () + static_cast<std::ptrdiff_t> (rows.size ())));
}
} // namespace
