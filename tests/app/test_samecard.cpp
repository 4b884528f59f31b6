// Same input, same card: a replay at -s 0 is a function of the recording and
// the settings. Emulated time follows the lines, so the board's clock, the
// files' dates and the cache's time-outs come out the same on every run,
// whatever else the host is doing.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger_fixture.h"

namespace
{
struct same_card_row
{
    const char *legend;
    const char *recording; // in the recordings folder; NULL: a made-up track
    std::vector<std::string> cfg;
};

// Two processes that keep both cores busy while they live.
class busy_loops
{
  public:
    busy_loops ()
    {
        for (int i = 0; i < 2; i++)
            loops_.push_back (
                std::make_unique<process> (std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"}));
    }

  private:
    std::vector<std::unique_ptr<process>> loops_;
};

class SameCard : public Logger
{
  protected:
    void SetUp () override
    {
        Logger::SetUp ();
        if (!fat_tools_available ())
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";
    }

    // A copy of the fresh image, the run's output on standard output, and
    // the image's bytes after the run.
    struct replay_result
    {
        std::string image;
        std::string out;
    };

    replay_result replay (const fat_image &fresh, const std::string &source,
                          const std::vector<std::string> &cfg, int run)
    {
        const std::string path = work_.file ("run" + std::to_string (run) + ".img");
        std::filesystem::copy_file (fresh.path, path, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> args{program, "-i", path, "-f", source, "-s", "0", "--"};
        args.insert (args.end (), cfg.begin (), cfg.end ());
        const process_result r = run_process (args);
        expect_down (r);
        fat_image copy = fresh;
        copy.path = path;
        std::string report;
        EXPECT_TRUE (copy.fsck_clean (&report)) << report;
        return {read_whole_file (path), r.out};
    }
};

// Four replays of each recording onto identical fresh images, the last one
// beside two busy loops, give the same image byte for byte: file contents,
// FAT, directory entries and their dates.
TEST_F (SameCard, ReplaysGiveByteIdenticalImagesEvenUnderLoad)
{
    const std::vector<std::string> quiet = {"--cfg_debug=none"};
    const auto with = [&] (std::vector<std::string> more)
    {
        more.insert (more.begin (), quiet.begin (), quiet.end ());
        return more;
    };
    const same_card_row rows [] = {
        {"clock set from GPS, csv with date and time", "gpsd-mt3339-gp-zda.log",
         with ({"--cfg_format=csv", "--cfg_format_csv_content=lat,lon,tim,dat", "--cfg_update_rtc=true"})},
        {"clock on but never set, nmea", "gpsbabel-track-nmea-sirf-zda.nmea",
         with ({"--cfg_format=nmea", "--cfg_update_rtc=true"})},
        {"compressed kml with time-outs", NULL,
         with ({"--cfg_compress=true", "--cfg_mode_file_buffer_timeout_normal=7",
                "--cfg_mode_file_buffer_timeout_quiet=3"})},
        {"pass-through plus file, raw", NULL,
         with ({"--cfg_format=raw", "--cfg_mode=pass,file", "--cfg_update_rtc=true"})},
    };
    const fat_image fresh = fat_image::make (work_.file ("fresh.img"), {"same", 1, 2, 512, 4096, 0});
    ASSERT_FALSE (fresh.path.empty ());
    const std::string made_up = source ("track.nmea", track (300));
    bool loaded_run = false;
    std::string missing; // recordings of rows that could not run
    for (const same_card_row &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::string path = made_up;
        if (row.recording != NULL)
        {
            const std::filesystem::path recording = recordings_dir () / row.recording;
            if (!std::filesystem::exists (recording))
            {
                missing += std::string (missing.empty () ? "" : ", ") + row.recording;
                continue;
            }
            path = recording.string ();
        }
        const replay_result first = replay (fresh, path, row.cfg, 0);
        EXPECT_NE (first.image, read_whole_file (fresh.path)) << "the run wrote nothing";
        for (int run = 1; run < 4; run++)
        {
            std::unique_ptr<busy_loops> load;
            if (run == 3)
            {
                load = std::make_unique<busy_loops> ();
                loaded_run = true;
            }
            const replay_result again = replay (fresh, path, row.cfg, run);
            EXPECT_TRUE (again.image == first.image)
                << "run " << run << (run == 3 ? " (under load)" : "") << " wrote another image";
            EXPECT_TRUE (again.out == first.out) << "run " << run << " printed something else";
        }
    }
    EXPECT_TRUE (loaded_run);
    if (!missing.empty ())
        GTEST_SKIP () << "the rows of the recordings " << missing
                      << " did not run: no recorded NMEA data under " << recordings_dir ();
}
} // namespace
