// Power loss: the card's image is frozen after the i-th accepted sector write
// of a logging run, for every i; the card is then mounted again.
#include <string>

#include <gtest/gtest.h>

#include "fat_helpers.h"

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

TEST_F (PowerLoss, WhatWasFlushedSurvivesACutAtEveryWrite)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    const std::string data = test_data (40 * 300, 12);
    std::int32_t cut = 0;
    for (bool cut_came = true; cut_came; cut++)
    {
        SCOPED_TRACE ("power cut after " + std::to_string (cut) + " sector writes");
        make ({"power loss", 1, 2, 16, 2300, 0});
        mount ();
        ASSERT_EQ (fat_put_file ("OLD.TXT", "before the run"), FAT_ERROR_NONE);
        const fat_handle_t h = fat_open ("LOG.TXT", FAT_OPT_WRITE);
        ASSERT_GE (h, 0);
        const std::uint32_t writes_before = emu_spi_stat_writes ();
        emu_spi_freeze_after (cut);
        std::size_t flushed = 0;
        for (std::size_t offset = 0; offset < data.size (); offset += 300)
        {
            unsigned int actual = 0;
            ASSERT_EQ (
                fat_write (h, reinterpret_cast<const unsigned char *> (data.data ()) + offset, 300, &actual),
                FAT_ERROR_NONE);
            if ((offset / 300) % 4 == 3)
            {
                ASSERT_EQ (fat_flush (), FAT_ERROR_NONE);
                if (emu_spi_stat_writes () - writes_before <= static_cast<std::uint32_t> (cut))
                    flushed = offset + 300;
            }
        }
        ASSERT_EQ (fat_close (h), FAT_ERROR_NONE);
        cut_came = emu_spi_stat_writes () - writes_before > static_cast<std::uint32_t> (cut);
        power_cycle ();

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
            std::string report;
            EXPECT_TRUE (image_.fsck_clean (&report)) << report;
            EXPECT_TRUE (*tools == data);
        }
        power_cycle ();
    }
    EXPECT_GT (cut, 40) << "every write of the run was a cut point once";
}
} // namespace
