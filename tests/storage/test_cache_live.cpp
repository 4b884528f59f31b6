// Self-tests of the storage modules with the timer thread running, as the
// diagnostics mode runs them: on a card image and on a host directory.
#include <gtest/gtest.h>

#include "fat_helpers.h"
#include "storage/mod_filecache.h"
#include "storage/mod_filespisd.h"

namespace
{
class StorageSelfTest : public StorageLive
{
};

TEST_F (StorageSelfTest, PassOnACardImage)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    temp_dir dir;
    const fat_image image = fat_image::make (dir.file ("card.img"), {"self-test", 4, 2, 512, 8600, 0});
    ASSERT_FALSE (image.path.empty ());
    storage_use_image (image.path);
    const fat_config_t config{};
    ASSERT_EQ (fat_init (&config), FAT_ERROR_NONE);
    EXPECT_EQ (card_test (), 0);
    EXPECT_EQ (fat_test (), 0);
    EXPECT_EQ (cachefile_test (), 0);
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
    std::string report;
    EXPECT_TRUE (image.fsck_clean (&report)) << report;
    EXPECT_TRUE (image.list ().empty ());
}

TEST_F (StorageSelfTest, PassOnAHostDirectory)
{
    temp_dir dir;
    storage_use_dir (dir.path ());
    const fat_config_t config{};
    ASSERT_EQ (fat_init (&config), FAT_ERROR_NONE);
    EXPECT_EQ (card_test (), 0);
    EXPECT_EQ (fat_test (), 0);
    EXPECT_EQ (cachefile_test (), 0);
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
}
} // namespace
