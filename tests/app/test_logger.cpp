// The complete logger, run as a user runs it: the built program replays NMEA
// files onto FAT16 images made by mkfs.fat and onto host directories; what
// it writes is read back with mtools and checked with fsck.fat, and compared
// with what the format stage gives for the same lines.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/gpsconfg_default.h"
#include "app/logger_fixture.h"
#include "gps/gps_format_fixture.h"
#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsprocess.h"
#include "pack/lzari_codec.h"
#include "support/emu_fixture.h"
#include "support/fat_image.h"
#include "support/process.h"
#include "support/recordings.h"

namespace
{
TEST_F (Logger, EveryRecordingInEveryFormatOnAnImageAndInADirectory)
{
    const auto files = recorded_nmea_files ();
    if (files.empty ())
        GTEST_SKIP () << "recorded NMEA data not found under " << recordings_dir ();
    // The lines of each recording are split once, and what a setting makes
    // of them serves the image and the directory alike.
    std::vector<std::vector<std::string>> lines;
    for (const auto &file : files)
        lines.push_back (received_lines (read_whole_file (file)));
    // Every setting on an image. In a directory the host's files take the
    // same writes whatever the format: two settings show them there, the
    // one that writes the most and the compressed binary stream, whose
    // writes end at odd places.
    const std::vector<logger_setting> settings = logger_settings ();
    for (std::size_t s = 0; s < settings.size (); s++)
    {
        const logger_setting &setting = settings [s];
        const bool in_a_directory_too = s == 0 || s == settings.size () - 1;
        std::vector<std::string> expected;
        for (const auto &received : lines)
            expected.push_back (formatted (received, setting.format));
        // The bytes of a file found right: the same bytes from the other
        // card are right without decompressing them again.
        std::vector<std::string> confirmed (files.size ());
        for (const bool image : {true, false})
        {
            if (!image && !in_a_directory_too)
                continue;
            SCOPED_TRACE (legend (setting) + (image ? " on an image" : " in a directory"));
            card c (image);
            std::vector<std::string> cfg = setting.cfg;
            cfg.push_back ("--cfg_debug=none");
            unsigned int next = 0; // the number of the next output file
            for (std::size_t f = 0; f < files.size (); f++)
            {
                SCOPED_TRACE (files [f].filename ().string ());
                const process_result r = run_process (logger_args (c, files [f].string (), cfg));
                expect_down (r);
                const std::optional<std::string> written = c.read (numbered (next));
                if (expected [f].empty ())
                {
                    EXPECT_FALSE (written.has_value ()) << "a run without output creates no file";
                    continue;
                }
                ASSERT_TRUE (written.has_value ()) << numbered (next);
                next++;
                const bool right = (!confirmed [f].empty () && *written == confirmed [f]) ||
                                   logged (*written, setting) == expected [f];
                EXPECT_TRUE (right) << "written " << written->size () << " bytes, expected "
                                    << expected [f].size ();
                if (right)
                    confirmed [f] = *written;
            }
            c.expect_clean ();
        }
    }
}

// The KML and CSV records of a track's GGA sentences, read from its text
// without the firmware: degrees and minutes to degrees with six decimals
// (cut, not rounded), the altitude's whole metres, the time as sent. Only
// for the made-up tracks: northern and eastern, every fix good, minutes with
// four decimals.
std::string position_records (const std::string &text, bool with_time)
{
    std::string records;
    std::istringstream lines (text);
    for (std::string line; std::getline (lines, line);)
    {
        if (line.rfind ("$GPGGA,", 0) != 0)
            continue;
        std::vector<std::string> f;
        std::istringstream fields (line.substr (1, line.find ('*') - 1));
        for (std::string field; std::getline (fields, field, ',');)
            f.push_back (field);
        // ddmm.mmmm or dddmm.mmmm: millionths of a degree.
        const auto degrees = [] (const std::string &v)
        {
            const std::size_t dot = v.find ('.');
            const long whole = std::stol (v.substr (0, dot - 2));
            const long minutes = std::stol (v.substr (dot - 2, 2)) * 10000 + std::stol (v.substr (dot + 1));
            char out [32];
            std::snprintf (out, sizeof out, "%ld.%06ld", whole, minutes * 100 / 60);
            return std::string (out);
        };
        records += degrees (f [4]) + "," + degrees (f [2]) + "," + f [9].substr (0, f [9].find ('.'));
        if (with_time)
            records += "," + f [1];
        records += "\r\n";
    }
    return records;
}

// The one run held to a reading of its source made without the firmware
// (the others compare with the firmware's own format stage): a made-up
// track in KML and in CSV, on an image read back with mtools.
TEST_F (Logger, PositionsOnTheCardAreThoseOfTheTrackReadWithoutTheFirmware)
{
    const std::string text = track (300);
    const std::string path = source ("track.nmea", text);
    const struct
    {
        const char *legend;
        std::vector<std::string> cfg;
        bool with_time;
    } rows [] = {
        {"kml", {"--cfg_format=kml"}, false},
        {"csv text", {"--cfg_format=csv", "--cfg_format_csv_content=lon,lat,alt,tim"}, true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        card c (true);
        std::vector<std::string> cfg = row.cfg;
        cfg.push_back ("--cfg_debug=none");
        expect_down (run_process (logger_args (c, path, cfg)));
        const std::optional<std::string> written = c.read ("GPS00000.TXT");
        ASSERT_TRUE (written.has_value ());
        const std::string expected = position_records (text, row.with_time);
        ASSERT_EQ (std::count (expected.begin (), expected.end (), '\n'), 300);
        EXPECT_EQ (*written, expected);
        c.expect_clean ();
    }
}

// What the raw format keeps of a source, computed without the firmware: each
// line up to its first NUL, CR or LF, then CR LF; a line that goes on past
// GPS_INPUT_LINE_MAX characters is cut there, the rest being a line of its
// own.
std::string raw_log (std::string source)
{
    if (!source.empty () && source.back () != '\n')
        source.push_back ('\n');
    std::string log;
    std::size_t at = 0;
    while (at < source.size ())
    {
        std::size_t end = source.find ('\n', at);
        if (end - at > GPS_INPUT_LINE_MAX)
            end = at + GPS_INPUT_LINE_MAX;
        const std::string line = source.substr (at, end - at);
        log += line.substr (0, line.find_first_of (std::string ("\0\r\n", 3))) + "\r\n";
        at = (source [end] == '\n') ? end + 1 : end;
    }
    return log;
}

TEST_F (Logger, TheRawLogOfEveryRecordingIsEveryLineWhole)
{
    const auto files = recorded_nmea_files ();
    if (files.empty ())
        GTEST_SKIP () << "recorded NMEA data not found under " << recordings_dir ();
    card c (false);
    for (std::size_t f = 0; f < files.size (); f++)
    {
        SCOPED_TRACE (files [f].filename ().string ());
        const std::string source = read_whole_file (files [f]);
        const process_result r =
            run_process (logger_args (c, files [f].string (), {"--cfg_format=raw", "--cfg_debug=none"}));
        expect_down (r);
        EXPECT_TRUE (c.read (numbered (static_cast<unsigned int> (f))) == raw_log (source));
    }
}

// Lines longer than the line buffer takes at once reach the raw log whole,
// byte for byte, up to a bound far above any receiver's; beyond it the line
// is cut without losing a byte, and the trace says so. No piece of a long
// line is ever taken for a sentence of its own.
TEST_F (Logger, TheColdStartRecordingGivesNoPositionWithoutAFix)
{
    // After its cold start the receiver sends seven GGA sentences with fix
    // quality 0 at 0 0 (and valid checksums): they are no position. The
    // records are the two fixes, worked out by hand (4808.9993 N is
    // 48 + 8.9993 / 60 degrees; gpsbabel reads the second fix the same).
    const std::filesystem::path file = recordings_dir () / "gpsd-gp-320fw-coldboot-corrupt.log";
    if (!std::filesystem::exists (file))
        GTEST_SKIP () << "recorded NMEA data not found under " << recordings_dir ();
    const std::string text = read_whole_file (file);
    const std::string no_fix = "$GPGGA,000430.00,0000.0000,N,00000.0000,E,0,00,0.0,,M,,M,,*5A\r\n";
    struct
    {
        const char *legend;
        std::vector<std::string> cfg;
        std::string log; // empty: checked below
    } const rows [] = {
        {"kml", {"--cfg_format=kml"}, "11.584663,48.149988,460\r\n11.584663,48.149988,459\r\n"},
        {"csv", {"--cfg_format=csv"}, "11.584663,48.149988,460,000343\r\n11.584663,48.149988,459,000345\r\n"},
        {"csv with the date for the clock",
         {"--cfg_format=csv", "--cfg_format_csv_content=lat,lon,dat", "--cfg_update_rtc=yes"},
         "48.149988,11.584663\r\n48.149988,11.584663\r\n"},
        {"raw", {"--cfg_format=raw"}, ""},
        {"nmea", {"--cfg_format=nmea"}, ""},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        card c (true);
        std::vector<std::string> cfg = row.cfg;
        cfg.push_back ("--cfg_debug=none");
        expect_down (run_process (logger_args (c, file.string (), cfg)));
        const std::optional<std::string> written = c.read ("GPS00000.TXT");
        ASSERT_TRUE (written.has_value ());
        if (!row.log.empty ())
            EXPECT_EQ (*written, row.log);
        else if (row.cfg [0] == "--cfg_format=raw")
            EXPECT_EQ (*written, raw_log (text));
        else
        {
            // Kept as it came, with the other six of quality 0.
            EXPECT_NE (written->find (no_fix), std::string::npos) << *written;
            std::size_t count = 0;
            for (std::size_t at = written->find (",0000.0000,N,00000.0000,E,0,"); at != std::string::npos;
                 at = written->find (",0000.0000,N,00000.0000,E,0,", at + 1))
                count++;
            EXPECT_EQ (count, 7U);
        }
        c.expect_clean ();
    }
}

// The lines of a CSV text (gpsbabel's unicsv, the logger's records), each
// cut at its commas.
std::vector<std::vector<std::string>> csv_rows (const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in (text);
    std::string line;
    while (std::getline (in, line))
    {
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        std::vector<std::string> fields;
        std::istringstream cut (line);
        std::string field;
        while (std::getline (cut, field, ','))
            fields.push_back (field);
        rows.push_back (fields);
    }
    return rows;
}

TEST_F (Logger, MultiGnssRecordingsAreLoggedWithEveryTalker)
{
    if (std::system ("command -v gpsbabel > /dev/null 2>&1") != 0)
        GTEST_SKIP () << "gpsbabel, which reads the positions of the recordings, is missing";
    for (const char *name :
         {"gpsd-ublox-neo-m9n-multignss.log", "nmeaparser-TrimbleR2SampleData-multignss.txt"})
    {
        SCOPED_TRACE (name);
        const std::filesystem::path file = recordings_dir () / name;
        if (!std::filesystem::exists (file))
            GTEST_SKIP () << "recorded NMEA data not found under " << recordings_dir ();
        // gpsbabel's track points: time (hhmmss) -> latitude, longitude.
        const process_result babel = run_process ({"/usr/bin/env", "gpsbabel", "-t", "-i", "nmea", "-f",
                                                   file.string (), "-o", "unicsv", "-F", "-"});
        ASSERT_EQ (babel.status, 0) << babel.err;
        const auto table = csv_rows (babel.out);
        ASSERT_GT (table.size (), 10U);
        const auto column = [&table] (const std::string &title)
        { return std::find (table [0].begin (), table [0].end (), title) - table [0].begin (); };
        const auto lat = column ("Latitude"), lon = column ("Longitude"), time = column ("Time");
        ASSERT_LT (time, static_cast<long> (table [0].size ()));
        std::map<std::string, std::pair<double, double>> points;
        for (std::size_t i = 1; i < table.size (); i++)
        {
            std::string hhmmss = table [i][static_cast<std::size_t> (time)].substr (0, 8);
            hhmmss.erase (std::remove (hhmmss.begin (), hhmmss.end (), ':'), hhmmss.end ());
            points [hhmmss] = {std::stod (table [i][static_cast<std::size_t> (lat)]),
                               std::stod (table [i][static_cast<std::size_t> (lon)])};
        }
        // The recording's valid $GNGGA sentences, counted here.
        std::size_t gngga = 0;
        for (const std::string &line : received_lines (read_whole_file (file)))
        {
            const std::size_t star = line.find ('*');
            if (line.starts_with ("$GNGGA,") && star != std::string::npos && star + 2 < line.size () &&
                std::stoul (line.substr (star + 1, 2), nullptr, 16) ==
                    nmea_checksum (line.substr (1, star - 1)))
                gngga++;
        }
        ASSERT_GT (gngga, 10U);

        // By default no record, and the end of the run names the setting.
        {
            card c (true);
            const process_result r =
                run_process (logger_args (c, file.string (), {"--cfg_format=kml", "--cfg_debug=none"}));
            expect_down (r);
            EXPECT_FALSE (c.read ("GPS00000.TXT").has_value ());
            EXPECT_NE (
                r.err.find ("\nzendrel: other GNSS talkers (GN) sent " + std::to_string (gngga) +
                            " sentences that the logger left out; the setting format_talkers = any logs "
                            "them\n\nDOWN\n"),
                std::string::npos)
                << r.err;
        }
        // With every talker, one record a GGA, at gpsbabel's positions: the
        // logger reads four decimals of the minutes (up to 1.7 millionths
        // of a degree less) and cuts to millionths (up to 1 less), gpsbabel
        // rounds (half a millionth): within 4 millionths, 0.45 m.
        card c (true);
        c.put ("GPSCONFG.TXT",
               "format = csv\r\nformat_csv_content = tim,lat,lon,alt\r\nformat_talkers = any\r\n"
               "debug = none\r\n");
        const process_result r = run_process (logger_args (c, file.string (), {}));
        expect_down (r);
        EXPECT_EQ (r.err.find ("format_talkers"), std::string::npos) << r.err;
        const std::optional<std::string> csv = c.read ("GPS00000.TXT");
        ASSERT_TRUE (csv.has_value ());
        const auto records = csv_rows (*csv);
        EXPECT_EQ (records.size (), gngga);
        std::string kml_expected;
        for (const auto &record : records)
        {
            ASSERT_EQ (record.size (), 4U);
            SCOPED_TRACE (record [0]);
            const auto point = points.find (record [0]);
            ASSERT_NE (point, points.end ()) << "gpsbabel has a point at that time";
            EXPECT_NEAR (std::stod (record [1]), point->second.first, 4e-6);
            EXPECT_NEAR (std::stod (record [2]), point->second.second, 4e-6);
            kml_expected += record [2] + "," + record [1] + "," + record [3] + "\r\n";
        }
        EXPECT_GE (records.size () + 1, points.size ()) << "every point of gpsbabel's but one is logged";
        expect_down (run_process (logger_args (c, file.string (), {"--cfg_format=kml"})));
        EXPECT_EQ (c.read ("GPS00001.TXT"), std::optional<std::string> (kml_expected));
        c.expect_clean ();
    }
}

TEST_F (Logger, LongLinesAreLoggedWholeInRawAndAreNoSentenceElsewhere)
{
    const std::string gga = nmea_sentence ("GPGGA,000001,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");
    const std::string fill (3000, 'x');
    struct
    {
        const char *legend;
        std::string line; // without its line feed
        bool cut;
    } const rows [] = {
        {"94 characters and CR", fill.substr (0, 94) + "\r", false},
        {"95 characters, no CR", fill.substr (0, 95), false},
        {"96 characters", fill.substr (0, 96), false},
        {"96 characters and CR", fill.substr (0, 96) + "\r", false},
        {"97 characters", fill.substr (0, 97), false},
        {"a proprietary sentence of 98",
         "$PSTI,030,213121.000,A,4404.1295864,N,12118.8685453,W,1102.537,-0.01,0.01,"
         "0.03,070416,D,0.0,0.0*13\r",
         false},
        {"a sentence in its second piece", fill.substr (0, 96) + gga + "\r", false},
        {"a sentence right after the first piece's CR",
         fill.substr (0, 50) + "\r" + fill.substr (0, 45) + gga, false},
        {"a NUL in the first piece", "ab" + std::string (1, '\0') + fill.substr (0, 150), false},
        {"200 characters", fill.substr (0, 200), false},
        {"at the bound", fill.substr (0, GPS_INPUT_LINE_MAX), false},
        {"at the bound with CR", fill.substr (0, GPS_INPUT_LINE_MAX - 1) + "\r", false},
        {"one past the bound", fill.substr (0, GPS_INPUT_LINE_MAX) + "y", true},
        {"a sentence past the bound", fill.substr (0, GPS_INPUT_LINE_MAX) + gga + "\r", true},
        {"three thousand", fill + "\r", true},
    };
    for (const bool image : {true, false})
        for (const auto &row : rows)
        {
            SCOPED_TRACE (std::string (row.legend) + (image ? " on an image" : " in a directory"));
            // The long line between two good sentences.
            const std::string text = gga + "\r\n" + row.line + "\n" + gga + "\r\n";
            const std::string path = source ("long.nmea", text);
            card c (image);
            const process_result r = run_process (logger_args (c, path, {"--cfg_format=raw"}));
            expect_down (r);
            EXPECT_TRUE (c.read ("GPS00000.TXT") == raw_log (text))
                << testing::PrintToString (c.read ("GPS00000.TXT").value_or ("(none)").substr (0, 300));
            EXPECT_EQ (r.out.find ("gps_input: line longer than " + std::to_string (GPS_INPUT_LINE_MAX) +
                                   " characters, cut there; the rest follows as a line\n") !=
                           std::string::npos,
                       row.cut)
                << r.out.substr (0, 3000);
            c.expect_clean ();
            if (!image)
                continue;
            // The other formats, on an image: the two good sentences and
            // nothing of the long line, unless its cut rest is a sentence of
            // its own.
            const std::size_t sentences = (row.cut && row.line.find (gga) != std::string::npos) ? 3 : 2;
            for (const char *format : {"nmea", "kml"})
            {
                SCOPED_TRACE (format);
                card other (true);
                expect_down (run_process (
                    logger_args (other, path, {std::string ("--cfg_format=") + format, "--cfg_debug=none"})));
                const std::optional<std::string> written = other.read ("GPS00000.TXT");
                ASSERT_TRUE (written.has_value ());
                const std::string one =
                    std::string (format) == "nmea" ? gga + "\r\n" : "11.516666,48.117300,545\r\n";
                std::string expected;
                for (std::size_t n = 0; n < sentences; n++)
                    expected += one;
                EXPECT_EQ (*written, expected);
            }
        }
}

TEST_F (Logger, FilesAreNumberedAfterThoseOnTheCard)
{
    for (const bool image : {true, false})
    {
        SCOPED_TRACE (image ? "image" : "directory");
        card c (image);
        c.put ("GPS00000.TXT", "first\r\n");
        c.put ("GPS00001.TXT", "second\r\n");
        const std::string text = track (5);
        const process_result r =
            run_process (logger_args (c, source ("track.nmea", text), {"--cfg_format=raw"}));
        expect_down (r);
        EXPECT_NE (r.out.find ("gps_file = GPS00002.TXT\n"), std::string::npos) << r.out;
        EXPECT_EQ (c.read ("GPS00000.TXT"), "first\r\n");
        EXPECT_EQ (c.read ("GPS00001.TXT"), "second\r\n");
        EXPECT_EQ (c.read ("GPS00002.TXT"), text);
        EXPECT_EQ (c.names (), (std::vector<std::string>{"GPS00000.TXT", "GPS00001.TXT", "GPS00002.TXT",
                                                         "GPSCONFG.TXT"}));
        c.expect_clean ();
    }
}

TEST_F (Logger, FileAndPassThroughModes)
{
    const std::string text = track (20) + "no sentence\n" + nmea_sentence ("GPGGA,bad") + "\r\n";
    const gps_config_format_t csv{gps_config_format_csv, "gga,zda", "lon,lat,alt,tim", FALSE};
    const std::string expected = formatted (received_lines (text), csv);
    const struct
    {
        const char *legend;
        const char *mode;
        bool file;
        bool pass;
    } rows [] = {
        {"file only", "file", true, false},
        {"pass-through only", "pass", false, true},
        {"both", "pass,FILE", true, true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        card c (true);
        const std::vector<std::string> cfg{"--cfg_format=csv", std::string ("--cfg_mode=") + row.mode,
                                           "--cfg_debug=none"};
        const process_result r = run_process (logger_args (c, source ("track.nmea", text), cfg));
        expect_down (r);
        // Tracing stops when the debug setting is applied: what follows on
        // the console is pass-through data only.
        const std::string trace_end = "cfg_init: default config; filename = GPSCONFG.TXT, length = " +
                                      std::to_string (gpsconfg_default.size ()) + "\n";
        const std::size_t end = r.out.find (trace_end);
        ASSERT_NE (end, std::string::npos) << r.out;
        EXPECT_EQ (r.out.substr (end + trace_end.size ()), row.pass ? expected : "");
        EXPECT_EQ (c.read ("GPS00000.TXT"), row.file ? std::optional<std::string> (expected) : std::nullopt);
        EXPECT_EQ (c.names ().size (), row.file ? 2U : 1U);
        c.expect_clean ();
    }
}

TEST_F (Logger, ARunWithoutOutputCreatesNoFile)
{
    card c (true);
    const std::string text =
        "garbage\n" + nmea_sentence ("GNGGA,000001,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,") +
        "\r\n";
    const process_result r = run_process (logger_args (c, source ("other.nmea", text), {"--cfg_format=kml"}));
    expect_down (r);
    EXPECT_EQ (r.out.find ("gps_file = "), std::string::npos);
    EXPECT_EQ (c.names (), std::vector<std::string>{"GPSCONFG.TXT"});
    c.expect_clean ();
}

TEST_F (Logger, ReplaysAreDeterministicAndRawKeepsTheSourceExactly)
{
    // The last line has no line feed; a blank line and a long line sit in
    // between. Raw output is every line with CR LF, nothing more at the end.
    const std::string text =
        track (30) + "\r\n" + std::string (120, 'x') + "\r\n" + nmea_sentence ("GPGGA,last");
    const gps_config_format_t raw{gps_config_format_raw, "gga,zda", "lon,lat,alt,tim", FALSE};
    const std::string expected = formatted (received_lines (text), raw);
    for (const char *scale : {"0", "1000"})
    {
        SCOPED_TRACE (std::string ("-s ") + scale);
        card c (true);
        const std::string path = source ("track.nmea", text);
        for (int run = 0; run < 2; run++)
            expect_down (
                run_process (logger_args (c, path, {"--cfg_format=raw", "--cfg_debug=none"}, scale)));
        EXPECT_EQ (c.read ("GPS00000.TXT"), expected);
        EXPECT_EQ (c.read ("GPS00001.TXT"), expected);
    }
}

TEST_F (Logger, SignalsAtAnyMomentKeepEveryLineTaken)
{
    const std::string text = track (200000);
    const std::string path = source ("track.nmea", text);
    const std::vector<std::string> lines = received_lines (text);
    std::mt19937 random (20261215);
    const struct
    {
        const char *legend;
        int sig;
        std::string scale;
        std::size_t after_lines; // real time: about this many lines before the signal
        const char *only;        // real time: the one setting, a second a line
    } rows [] = {
        {"SIGINT at -s 0", SIGINT, "0", 0, nullptr},
        {"SIGTERM at -s 0", SIGTERM, "0", 0, nullptr},
        {"SIGHUP at -s 0", SIGHUP, "0", 0, nullptr},
        {"SIGINT in real time", SIGINT, "1000000", 2, "csv text"},
        {"SIGTERM in real time", SIGTERM, "1000000", 1, "csv binary, compressed"},
        {"SIGHUP in real time", SIGHUP, "1000000", 1, "csv text, compressed"},
    };
    for (const auto &row : rows)
    {
        unsigned int runs = 0;
        for (const logger_setting &setting : logger_settings ())
        {
            if (row.only != nullptr && legend (setting) != row.only)
                continue;
            runs++;
            SCOPED_TRACE (std::string (row.legend) + ", " + legend (setting));
            card c (true);
            std::vector<std::string> cfg = setting.cfg;
            process p (logger_args (c, path, cfg, row.scale));
            if (row.after_lines != 0)
            {
                // A line a second: the signal comes while the task waits
                // for the next one, or while it arrives.
                ASSERT_TRUE (p.wait_for_output ("--GPS--> "));
                std::this_thread::sleep_for (std::chrono::milliseconds (700 * row.after_lines));
            }
            else
            {
                // From the first line taken on: on a busy host the first
                // line can come later than any fixed pause after the start.
                ASSERT_TRUE (p.wait_for_output ("--GPS--> "));
                std::this_thread::sleep_for (std::chrono::milliseconds (random () % 200));
            }
            p.send_signal (row.sig);
            const process_result r = p.finish ();
            expect_down (r);
            const std::size_t taken = lines_taken (r.out);
            ASSERT_GT (taken, 0U);
            ASSERT_LT (taken, lines.size ()) << "the signal came before the end of the source";
            const std::string expected = formatted (lines, setting.format, taken);
            const std::optional<std::string> written = c.read ("GPS00000.TXT");
            ASSERT_TRUE (written.has_value ());
            EXPECT_TRUE (logged (*written, setting) == expected)
                << taken << " lines taken; written " << written->size () << " bytes, expected "
                << expected.size ();
            c.expect_clean ();
        }
        EXPECT_GT (runs, 0U) << row.legend;
    }
}

TEST_F (Logger, AnInterruptEndsTheRunWhileTheReceiverIsSilent)
{
    // A live receiver that has gone quiet, its line still open: the run
    // ends at once all the same, and the file holds every line it sent.
    const std::string text = track (12);
    const std::vector<std::string> lines = received_lines (text);
    const std::string fifo = work_.file ("receiver");
    ASSERT_EQ (::mkfifo (fifo.c_str (), 0600), 0);
    for (const logger_setting &setting : {logger_settings () [0], logger_settings () [7]})
        for (const bool as_image : {true, false})
        {
            SCOPED_TRACE (std::string (setting.legend) + (as_image ? ", image" : ", directory"));
            // Held open for reading and writing: the logger's open does not
            // wait, and the line never reports its end.
            const int receiver = ::open (fifo.c_str (), O_RDWR);
            ASSERT_GE (receiver, 0);
            ASSERT_EQ (::write (receiver, text.data (), text.size ()), static_cast<ssize_t> (text.size ()));
            card c (as_image);
            process p (logger_args (c, fifo, setting.cfg, "1000"));
            const bool all_taken = p.wait_for_output ("--GPS--> " + lines.back () + " <----");
            p.send_signal (SIGINT);
            const process_result r = p.finish (std::chrono::seconds (20));
            ::close (receiver);
            ASSERT_TRUE (all_taken) << r.out << r.err;
            ASSERT_FALSE (r.timed_out) << "the run waited for the silent receiver";
            expect_down (r);
            EXPECT_EQ (lines_taken (r.out), lines.size ());
            const std::optional<std::string> written = c.read ("GPS00000.TXT");
            ASSERT_TRUE (written.has_value ());
            EXPECT_TRUE (logged (*written, setting) == formatted (lines, setting.format));
            c.expect_clean ();
        }
}

TEST_F (Logger, AnIgnoredHangupStaysIgnored)
{
    // Started to outlive its terminal (nohup): a hangup changes nothing, and
    // the run goes on to the end of its source.
    card c (true);
    const std::string text = track (30);
    process p (logger_args (c, source ("track.nmea", text), {"--cfg_format=raw"}, "10000"), {}, false,
               {SIGHUP});
    ASSERT_TRUE (p.wait_for_output ("--GPS--> "));
    p.send_signal (SIGHUP);
    const process_result r = p.finish ();
    expect_down (r);
    EXPECT_EQ (r.err.find ("Interrupted"), std::string::npos);
    EXPECT_EQ (lines_taken (r.out), received_lines (text).size ());
    EXPECT_EQ (c.read ("GPS00000.TXT"), text);
    c.expect_clean ();
}

TEST_F (Logger, AConsoleThatGoesAwayStopsNoLogging)
{
    // The reader of the console closes after three lines, as head -n 3
    // does, while the logger still has much to say: the logger says once
    // that its console went away, drops the rest and logs to the end.
    const std::string text = track (20000);
    const std::vector<std::string> lines = received_lines (text);
    const std::string path = source ("track.nmea", text);
    const gps_config_format_t raw{gps_config_format_raw, "gga,zda", "lon,lat,alt,tim", FALSE};
    const std::string expected = formatted (lines, raw);
    const std::string gone = "zendrel: console output closed; logging goes on\n";
    const struct
    {
        const char *legend;
        std::vector<std::string> cfg;
    } rows [] = {
        {"pass-through", {"--cfg_format=raw", "--cfg_mode=pass,file", "--cfg_debug=none"}},
        {"the trace", {"--cfg_format=raw"}},
    };
    for (const auto &row : rows)
        for (const bool image : {true, false})
        {
            SCOPED_TRACE (std::string (row.legend) + (image ? " on an image" : " in a directory"));
            card c (image);
            process p (logger_args (c, path, row.cfg));
            ASSERT_TRUE (p.wait_for_output ("lpc21XX_init\n"
                                            "zendrel v0.94b: system firmware (hardware v2.4).\n"
                                            "app_init\n"));
            p.close_output ();
            const process_result r = p.finish ();
            expect_down (r);
            EXPECT_NE (r.err.find (gone), std::string::npos) << r.err;
            EXPECT_EQ (r.err.find (gone), r.err.rfind (gone)) << "said once";
            const std::optional<std::string> written = c.read ("GPS00000.TXT");
            ASSERT_TRUE (written.has_value ());
            EXPECT_TRUE (*written == expected)
                << "written " << written->size () << " bytes, expected " << expected.size ();
            c.expect_clean ();
        }
}

// A date and time of a FAT entry (2-second steps), or of a ZDA sentence, as
// seconds on a plain calendar, so that they compare and subtract.
std::int64_t calendar_seconds (int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t> (::timegm (&t));
}

std::int64_t entry_seconds (const std::string &entry, std::size_t time_at)
{
    const auto word = [&entry] (std::size_t at)
    {
        return static_cast<int> (static_cast<unsigned char> (entry [at]) |
                                 static_cast<unsigned char> (entry [at + 1]) << 8);
    };
    const int time = word (time_at), date = word (time_at + 2);
    return calendar_seconds (1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                             (time & 31) * 2);
}

std::string shown (std::int64_t seconds)
{
    const auto t = static_cast<std::time_t> (seconds);
    std::tm c{};
    ::gmtime_r (&t, &c);
    char text [32];
    std::strftime (text, sizeof text, "%Y-%m-%d %H:%M:%S", &c);
    return text;
}

TEST_F (Logger, TheLogIsDatedByTheClockSetFromGps)
{
    // Each line of a recording is one emulated second. The clock counts
    // from 1980-01-01 until the first ZDA sets it; the log is created at the
    // first record, and written last when it is closed, after the clock has
    // counted on from the last ZDA.
    const struct
    {
        const char *file;
        const char *legend;
        bool zda_first; // the clock is set before the first record
    } rows [] = {
        {"gpsd-mt3339-gp-zda.log", "a fix before the first ZDA", false},
        {"gpsbabel-track-nmea-sirf-zda.nmea", "a ZDA first", true},
    };
    constexpr std::int64_t slack = 60; // seconds counted besides the lines
    const std::int64_t epoch = calendar_seconds (1980, 1, 1, 0, 0, 0);
    for (const auto &row : rows)
    {
        SCOPED_TRACE (std::string (row.file) + ", " + row.legend);
        const std::filesystem::path file = recordings_dir () / row.file;
        if (!std::filesystem::exists (file))
            GTEST_SKIP () << "recorded NMEA data not found under " << recordings_dir ();
        // The ZDA times, and the lines before the first and after the last.
        std::vector<std::int64_t> zda;
        std::int64_t before_first = -1, lines = 0, last_at = 0;
        std::istringstream text (read_whole_file (file));
        for (std::string line; std::getline (text, line); lines++)
        {
            // $GPZDA,hhmmss[.ss],dd,mm,yyyy,...
            int hh, mm, ss, day, month, year;
            const std::size_t date = line.find (',', 7);
            if (line.rfind ("$GPZDA,", 0) != 0 || date == std::string::npos ||
                std::sscanf (line.c_str () + 7, "%2d%2d%2d", &hh, &mm, &ss) != 3 ||
                std::sscanf (line.c_str () + date, ",%d,%d,%d", &day, &month, &year) != 3)
                continue;
            zda.push_back (calendar_seconds (year, month, day, hh, mm, ss));
            if (before_first < 0)
                before_first = lines;
            last_at = lines;
        }
        ASSERT_FALSE (zda.empty ());
        const std::int64_t after_last = lines - last_at;

        card c (true);
        const process_result r =
            run_process (logger_args (c, file.string (),
                                      {"--cfg_format=csv", "--cfg_format_csv_content=lon,lat,alt,tim,dat",
                                       "--cfg_update_rtc=true", "--cfg_debug=none"},
                                      "2000"));
        expect_down (r);
        const std::optional<std::string> entry = c.img.root_entry ("GPS00000.TXT");
        ASSERT_TRUE (entry.has_value ());
        const std::int64_t created = entry_seconds (*entry, 14);
        const std::int64_t written = entry_seconds (*entry, 22);
        // Before the first ZDA: on 1980-01-01, the seconds counted so far;
        // at that ZDA's time when it came before the first record.
        if (row.zda_first)
        {
            EXPECT_GE (created, zda.front () - 1) << "created " << shown (created);
            EXPECT_LE (created, zda.front () + slack) << "created " << shown (created);
        }
        else
        {
            EXPECT_GE (created, epoch) << "created " << shown (created);
            EXPECT_LE (created, epoch + before_first + slack) << "created " << shown (created);
        }
        // The entry keeps the last write's time, in 2-second steps.
        EXPECT_GE (written, zda.back () - 1) << "written " << shown (written);
        EXPECT_LE (written, zda.back () + after_last + slack) << "written " << shown (written);
        // mdir shows the write date and time to the minute.
        const std::string listing = c.img.listing ();
        const std::size_t at = listing.find ("GPS00000 TXT");
        ASSERT_NE (at, std::string::npos) << listing;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        ASSERT_EQ (std::sscanf (listing.c_str () + at, "GPS00000 TXT %*u %d-%d-%d %d:%d", &year, &month, &day,
                                &hour, &minute),
                   5)
            << listing;
        EXPECT_EQ (calendar_seconds (year, month, day, hour, minute, 0), written - written % 60) << listing;
        c.expect_clean ();
    }
}

TEST_F (Logger, StartUpFailuresHaltWithTheirMessage)
{
    const std::string path = source ("track.nmea", track (10));
    const struct
    {
        const char *legend;
        std::vector<std::string> cfg;
        const char *message;
    } rows [] = {
        {"a refused setting", {"--cfg_interval=0"}, "app_init: failed - cfg_init\n"},
        {"an unknown name", {"--cfg_intervall=1"}, "app_init: failed - cfg_init\n"},
        {"an unknown debug mode", {"--cfg_debug=verbose"}, "app_init: failed - cfg_init\n"},
        {"no room for the compressor",
         {"--cfg_compress=yes", "--cfg_mode_file_buffer_size=18793"},
         "app_init: failed - gps_init\n"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        card c (true);
        const process_result r = run_process (logger_args (c, path, row.cfg));
        expect_halt (r);
        EXPECT_NE (r.out.find (row.message), std::string::npos) << r.out;
        EXPECT_EQ (r.out.find ("app_exec"), std::string::npos);
        EXPECT_FALSE (c.read ("GPS00000.TXT").has_value ());
        c.expect_clean ();
    }
    // The largest cache that leaves the compressor its state still starts.
    card c (true);
    expect_down (run_process (logger_args (
        c, path, {"--cfg_compress=yes", "--cfg_mode_file_buffer_size=18792", "--cfg_debug=none"})));
}

TEST_F (Logger, ADamagedImageHaltsAtTheMount)
{
    temp_dir dir;
    const std::string path = dir.file ("zeros.img");
    {
        std::FILE *f = std::fopen (path.c_str (), "wb");
        const std::string zeros (1 << 20, '\0');
        std::fwrite (zeros.data (), 1, zeros.size (), f);
        std::fclose (f);
    }
    const process_result r =
        run_process ({program, "-i", path, "-f", source ("t.nmea", track (3)), "-s", "0"});
    expect_halt (r);
    EXPECT_NE (r.out.find ("app_init: failed - fat_init, error=-"), std::string::npos) << r.out;
    EXPECT_EQ (read_whole_file (path), std::string (1 << 20, '\0')) << "the image is left as it was";
}

TEST_F (Logger, AFullCardEndsTheRunAndSaysWhetherEverythingReachedIt)
{
    // The smallest volume (2.2 MB), which the raw track overflows.
    card c (true, {"small", 1, 2, 16, 2300, 0});
    const std::string text = track (40000);
    const process_result r = run_process (logger_args (c, source ("track.nmea", text), {"--cfg_format=raw"}));
    EXPECT_NE (r.out.find ("gps_exec: gps_output_write failed\n"), std::string::npos)
        << r.out.substr (0, 2000);
    EXPECT_NE (r.out.find ("app_term\n"), std::string::npos);
    // The cache still held data that did not fit: not an orderly end.
    EXPECT_NE (r.out.find ("app_term: failed - gps_term\n"), std::string::npos);
    expect_halt (r);
    const std::optional<std::string> written = c.read ("GPS00000.TXT");
    ASSERT_TRUE (written.has_value ());
    EXPECT_GT (written->size (), 0U);
    EXPECT_EQ (text.substr (0, written->size ()), *written)
        << "what reached the card is the start of the track";
    c.expect_clean ();
}

TEST_F (Logger, AnOverfilledCardHasEveryClusterUsed)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    // Cards of one sector a cluster, so that the last cluster is the last
    // 512 bytes; its FAT entry lies at a different place of its FAT sector
    // on each (the number of data clusters, from fsck.fat, in the legend).
    const fat_geometry geometries [] = {
        {"4317 clusters, the last at entry 222 of its FAT sector", 1, 2, 512, 2200, 0},
        {"4349 clusters, the last at entry 254, one before the sector's end", 1, 2, 512, 2210, 0},
        {"4556 clusters, 1 FAT, 16 root entries", 1, 1, 16, 2300, 0},
        {"5111 clusters, partition at 63", 1, 2, 512, 2600, 63},
        {"8509 clusters, 1 FAT, the last at entry 62", 1, 1, 512, 4300, 0},
    };
    // More than the largest card holds.
    const std::string text = track (70000);
    const std::string path = source ("track.nmea", text);
    for (const fat_geometry &geometry : geometries)
    {
        SCOPED_TRACE (geometry.legend);
        card c (true, geometry);
        const process_result r =
            run_process (logger_args (c, path, {"--cfg_format=raw", "--cfg_debug=none"}));
        expect_halt (r);
        EXPECT_NE (r.err.find ("zendrel: the card is full\n"), std::string::npos) << r.err;
        c.expect_clean ();
        EXPECT_EQ (c.img.free_clusters (), 0) << "the card is full only when every cluster is used";
        const std::optional<std::string> written = c.read ("GPS00000.TXT");
        ASSERT_TRUE (written.has_value ());
        EXPECT_EQ (text.substr (0, written->size ()), *written);
        // Nothing more fits: mcopy finds no room either.
        EXPECT_FALSE (c.img.write ("MORE.TXT", std::string (512, 'x')));
    }
}

TEST_F (Logger, DebugNonePrintsNothingOnceApplied)
{
    card c (true);
    const process_result r = run_process (
        logger_args (c, source ("track.nmea", track (10)), {"--cfg_debug=NONE", "--cfg_format=kml"}));
    expect_down (r);
    EXPECT_TRUE (
        r.out.starts_with ("lpc21XX_init\nzendrel v0.94b: system firmware (hardware v2.4).\napp_init\n"))
        << r.out;
    const std::string last = "cfg_init: default config; filename = GPSCONFG.TXT, length = " +
                             std::to_string (gpsconfg_default.size ()) + "\n";
    ASSERT_GE (r.out.size (), last.size ());
    EXPECT_EQ (r.out.substr (r.out.size () - last.size ()), last) << r.out;
    EXPECT_TRUE (c.read ("GPS00000.TXT").has_value ());
}

TEST_F (Logger, DiagnosticsRunTheTwelveSelfTestsInOrder)
{
    const char *tests [] = {"lpc21XX_test",    "util_test",       "card_test",        "fat_test",
                            "cfg_test",        "cachefile_test",  "packlzari_test",   "gps_input_test",
                            "gps_format_test", "gps_output_test", "gps_process_test", "gps_test"};
    for (const bool image : {true, false})
    {
        SCOPED_TRACE (image ? "image" : "directory alone");
        card c (image);
        std::vector<std::string> args{program};
        const std::vector<std::string> card_args = c.args ();
        args.insert (args.end (), card_args.begin (), card_args.end ());
        args.insert (args.end (), {"-s", "0", "--", "--cfg_debug=Diag"});
        const process_result r = run_process (args);
        expect_down (r);
        std::size_t at = r.out.find ("diagnostics mode: running internal test suite\n");
        ASSERT_NE (at, std::string::npos) << r.out;
        for (const char *name : tests)
        {
            const std::size_t next = r.out.find ("*** test_execute: " + std::string (name) + " ***\n", at);
            ASSERT_NE (next, std::string::npos) << name << " after the previous test\n" << r.out;
            at = next;
        }
        EXPECT_NE (r.out.find ("diagnostics mode: tests completed, no errors\n\nlpc21XX_term\n", at),
                   std::string::npos)
            << r.out;
        EXPECT_EQ (r.out.find ("gps_port"), std::string::npos) << "the GPS port is never opened";
        EXPECT_EQ (r.out.find ("gps_init"), std::string::npos);
        for (const std::string &name : c.names ())
            EXPECT_EQ (name.rfind ("GPS0", 0), std::string::npos) << name;
        c.expect_clean ();
    }
}

} // namespace
