// Power loss: the card's image is frozen after the i-th accepted sector write
// of a logging run, for every i; the card is then mounted again.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fat_helpers.h"
#include "support/fat_image.h"

namespace
{
class PowerLoss : public FatVolume
{
  protected:
    // The board starts again from power-on, with the frozen image.
    void power_cycle ()
    {
        util_term ();
        emu_test_reset ();
        ASSERT_TRUE (emu_test_start (FALSE));
        util_init ();
        storage_use_image (image_.path);
    }
};

// A file written in 300-byte pieces, either flushed after every fourth
// piece or opened with the sync option (the entry is rewritten after every
// write, the FAT before it whenever a write allocated a cluster).
TEST_F (PowerLoss, WhatWasFlushedSurvivesACutAtEveryWrite)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    const std::string data = test_data (40 * 300, 12);
    struct run
    {
        const char *legend;
        fat_options_t options;
        std::size_t flush_every; // pieces; 0: never
    };
    const run runs [] = {
        {"flush after every fourth write", FAT_OPT_WRITE, 4},
        {"sync option", FAT_OPT_WRITE | FAT_OPT_SYNC, 0},
    };
    for (const run &r : runs)
    {
        SCOPED_TRACE (r.legend);
        std::int32_t cut = 0;
        for (bool cut_came = true; cut_came; cut++)
        {
            SCOPED_TRACE ("power cut after " + std::to_string (cut) + " sector writes");
            make ({"power loss", 1, 2, 16, 2300, 0});
            mount ();
            ASSERT_EQ (fat_put_file ("OLD.TXT", "before the run"), FAT_ERROR_NONE);
            const fat_handle_t h = fat_open ("LOG.TXT", r.options);
            ASSERT_GE (h, 0);
            const std::uint32_t writes_before = emu_spi_stat_writes ();
            emu_spi_freeze_after (cut);
            const auto before_cut = [&]
            { return emu_spi_stat_writes () - writes_before <= static_cast<std::uint32_t> (cut); };
            std::size_t flushed = 0;
            for (std::size_t offset = 0; offset < data.size (); offset += 300)
            {
                unsigned int actual = 0;
                ASSERT_EQ (fat_write (h, reinterpret_cast<const unsigned char *> (data.data ()) + offset, 300,
                                      &actual),
                           FAT_ERROR_NONE);
                if (r.flush_every == 0)
                {
                    if (before_cut ())
                        flushed = offset + 300;
                }
                else if ((offset / 300) % r.flush_every == r.flush_every - 1)
                {
                    ASSERT_EQ (fat_flush (), FAT_ERROR_NONE);
                    if (before_cut ())
                        flushed = offset + 300;
                }
            }
            ASSERT_EQ (fat_close (h), FAT_ERROR_NONE);
            cut_came = !before_cut ();
            power_cycle ();

            // The card as the cut left it, before this system touches it again.
            std::string report;
            const bool clean = image_.fsck_clean (&report);
            EXPECT_EQ (power_cut_damage (report), "") << report;
            if (!cut_came)
            {
                EXPECT_TRUE (clean) << report;
            }

            mount ();
            const std::optional<std::string> back = fat_get_file ("LOG.TXT");
            ASSERT_TRUE (back.has_value ());
            EXPECT_GE (back->size (), flushed);
            EXPECT_TRUE (data.compare (0, back->size (), *back) == 0) << "what is there is what was written";
            EXPECT_EQ (fat_get_file ("OLD.TXT"), std::optional<std::string> ("before the run"));
            EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
            const std::optional<std::string> tools = image_.read ("LOG.TXT");
            ASSERT_TRUE (tools.has_value ());
            EXPECT_GE (tools->size (), flushed);
            EXPECT_TRUE (data.compare (0, tools->size (), *tools) == 0);
            if (!cut_came)
            {
                EXPECT_TRUE (*tools == data);
            }
            power_cycle ();
        }
        EXPECT_GT (cut, 40) << "every write of the run was a cut point once";
    }
}
} // namespace
