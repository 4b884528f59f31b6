// The GPS pipeline with the timer thread running, as the program runs it:
// the receiver fills its buffer on the timer thread while the main loop takes
// the lines. However the two threads meet, replaying a file gives the same
// output, and nothing after the end of the source becomes output.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps_format_fixture.h"
#include "gps_pipeline_fixture.h"
#include "hal/gps_sentences.h"
#include "support/recordings.h"

namespace
{
std::string gga (int second, int lat_min, int alt)
{
    char body [96];
    std::snprintf (body, sizeof body, "GPGGA,1235%02d,48%02d.038,N,01131.000,E,1,08,0.9,%d.4,M,46.9,M,,",
                   second, lat_min, alt);
    return nmea_sentence (body) + "\r\n";
}

// Every line ends in CR LF, so the raw output of a track equals its input and the text can serve
// as its own expectation. Minutes repeat every 5 lines and altitudes every 3, so the pair repeats
// only after 15.
std::string track (int seconds)
{
    std::string text = nmea_sentence ("GPZDA,123500.00,04,07,2002,00,00") + "\r\n";
    for (int i = 0; i < seconds; i++)
        text += gga (i % 60, 7 + i % 5, 545 + i % 3);
    return text;
}

// The difference from the hand-driven fixture is who supplies the time: here the timer thread
// ticks while the test's loop only runs the scheduler. Results must therefore not depend on which
// tick a line arrives in.
class PipelineLive : public StorageLive, public PipelineBase
{
  protected:
    // No card is made here, because replay builds a new one for each run.
    void SetUp () override
    {
        StorageLive::SetUp ();
        if (!fat_tools_available ())
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";
    }

    void TearDown () override
    {
        close_source ();
        StorageLive::TearDown ();
        // The scale is a global that replay changes, so it is set back for the tests that follow.
        emu_timer_scale = 0;
    }

    // One run on a fresh card image from power-on, the timer thread ticking
    // every pace microseconds (0: as fast as it can); the output file, if
    // one was made.
    std::optional<std::string> replay (const std::string &content, const pipeline_setup &s,
                                       std::uint32_t pace)
    {
        // The order matters: the run before is ended and the emulation reset before the pace is
        // set, and the pace is set before the timer thread starts, so the thread does not tick at
        // an old rate.
        util_term ();
        emu_test_reset ();
        emu_timer_scale = pace;
        EXPECT_TRUE (emu_test_start (TRUE));
        util_init ();
        // The image of the run before is removed, so the output gets number 0 each time and the
        // name read at the end is right.
        std::remove (dir_.file ("card.img").c_str ());
        const fat_image image = fat_image::make (dir_.file ("card.img"), {"live", 1, 2, 64, 4400, 0});
        EXPECT_FALSE (image.path.empty ());
        storage_use_image (image.path);
        source (content);
        // The step has no ticks in it. Many passes may find no line at all while the timer thread
        // catches up, which is why the limit is much higher than in the hand-driven tests.
        const pipeline_outcome o = run_with (
            s, [] { return util_scheduler_process (); }, 10000000, false);
        EXPECT_TRUE (o.init && o.loop && o.term);
        EXPECT_TRUE (image.fsck_clean ());
        // Empty when the run made no file, which the callers keep apart from a file without
        // content.
        return image.read ("GPS00000.TXT");
    }

    temp_dir dir_;
};

TEST_F (PipelineLive, ReplaysEndTheSameWayAtEveryPace)
{
    struct source_row
    {
        const char *legend;
        std::string content;
        std::string raw; // the raw output file; empty: no file
    };
    const std::string one = gga (1, 7, 545);
    const std::string body = track (30);
    // The third column is written out by hand. A last line without CR LF still gets one, so one
    // plus a shortened one gives one + one; a blank line is stored as CR LF; an empty source gives
    // no file.
    const std::vector<source_row> sources = {
        {"one line", one, one},
        {"a track", body, body},
        {"last line without a line feed", one + one.substr (0, one.size () - 2), one + one},
        {"a blank line at the end", one + "\n", one + "\r\n"},
        {"empty source", "", ""},
    };
    struct format_row
    {
        const char *legend;
        gps_config_format_type_t format;
        bool binary;
        bool compress;
    };
    const format_row formats [] = {{"raw", gps_config_format_raw, false, false},
                                   {"kml", gps_config_format_kml, false, false},
                                   {"binary csv, compressed", gps_config_format_csv, true, true}};
    // Two paces, five sources and three formats make 30 combinations, each replayed twice. At pace
    // 0 the receiver tends to run ahead of the loop, at 1000 microseconds the loop waits for the
    // receiver.
    for (const std::uint32_t pace : {0U, 1000U})
        for (const source_row &src : sources)
            for (const format_row &f : formats)
            {
                SCOPED_TRACE (std::string (src.legend) + ", " + f.legend + ", pace " + std::to_string (pace));
                pipeline_setup s;
                s.format = f.format;
                s.csv_binary = f.binary;
                s.compress = f.compress;
                const std::optional<std::string> first = replay (src.content, s, pace);
                const std::optional<std::string> second = replay (src.content, s, pace);
                EXPECT_TRUE (first == second) << "two replays of the same file differ";
                // Raw output is checked against the table as well as against pipeline_expected
                // below, so a mistake shared by the pipeline and that helper would still be
                // noticed here.
                if (f.format == gps_config_format_raw)
                {
                    if (src.raw.empty ())
                        EXPECT_FALSE (first.has_value ()) << "no line, no file";
                    else
                        EXPECT_EQ (first.value_or ("(no file)"), src.raw) << "exactly the source's lines";
                }
                const std::string expected = pipeline_expected (src.content, s);
                // The formatter may select nothing even from a source that has lines, and then no
                // file may exist.
                if (expected.empty ())
                    EXPECT_FALSE (first.has_value ());
                else if (!f.compress)
                    EXPECT_EQ (first.value_or ("(no file)"), expected);
                else
                    EXPECT_EQ (pipeline_decode (first.value_or ("")).value_or ("(undecodable)"), expected);
            }
}

TEST_F (PipelineLive, RecordingsReplayToTheFormattedLines)
{
    std::vector<std::filesystem::path> files = recorded_nmea_files ();
    if (files.empty ())
        GTEST_SKIP () << "no recorded NMEA data at " << recordings_dir ().string ();
    // The two smallest recordings keep the run short.
    std::sort (files.begin (), files.end (),
               [] (const auto &a, const auto &b)
               { return std::filesystem::file_size (a) < std::filesystem::file_size (b); });
    // The minimum matters when only one recording is found: resize (2) would append an empty path,
    // and reading that would fail.
    files.resize (std::min<std::size_t> (files.size (), 2));
    for (const auto &path : files)
        for (const gps_config_format_type_t format : {gps_config_format_raw, gps_config_format_nmea})
        {
            SCOPED_TRACE (path.filename ().string () +
                          (format == gps_config_format_raw ? ", raw" : ", nmea"));
            // The expectation is computed from the same bytes that are replayed, so the test needs
            // no stored reference output.
            const std::string content = read_whole_file (path);
            pipeline_setup s;
            s.format = format;
            s.buffer_size = 4096;
            const std::optional<std::string> first = replay (content, s, 0);
            const std::optional<std::string> second = replay (content, s, 0);
            EXPECT_TRUE (first == second) << "two replays of the same file differ";
            const std::string expected = pipeline_expected (content, s);
            // A recording can be large, so a failure prints only the first difference and not both
            // texts.
            EXPECT_TRUE (first.value_or ("(no file)") == expected)
                << first_difference (first.value_or (""), expected);
        }
}
} // namespace
