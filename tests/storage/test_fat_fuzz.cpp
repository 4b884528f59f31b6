// Damaged file systems as outside input: random bytes in the boot sector,
// the FATs and the root directory of a populated image. Mounting and every
// operation must end with a result code, never an assertion or an access
// outside a buffer (this runs under AddressSanitizer too).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_helpers.h"
#include "storage/mod_filespisd.h"

namespace
{
TEST_F (FatVolume, DamagedMetadataGivesResultsNotHalts)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make ({"fuzz", 1, 2, 16, 2300, 0});
    mount ();
    const std::vector<std::string> names{"ONE.TXT", "TWO.BIN", "THREE.DAT", "EMPTY.TXT"};
    ASSERT_EQ (fat_put_file (names [0], test_data (700, 1)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file (names [1], test_data (5000, 2)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file (names [2], test_data (1600, 3)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file (names [3], ""), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);

    const std::size_t metadata = static_cast<std::size_t> (root_dir () + 512);
    // The metadata and the files' first 32 KB, restored before every round.
    const std::string pristine = image_.bytes (0, metadata + 64 * 512);
    std::mt19937 random (20240611);
    std::uniform_int_distribution<std::size_t> where (0, metadata - 1);
    std::uniform_int_distribution<int> count (1, 12), byte (0, 255), boot (0, 3);
    unsigned int mounted = 0;
    for (int round = 0; round < 1000; round++)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::string damaged = pristine;
        const int changes = count (random);
        for (int i = 0; i < changes; i++)
        {
            // One change in four lands in the boot sector's fields.
            const std::size_t at = (boot (random) == 0) ? 11 + where (random) % 53 : where (random);
            // Edge values (0, 1, 0xFF) as often as random ones.
            static const int edges [] = {0x00, 0x01, 0xFF};
            const int pick = boot (random);
            damaged [at] = static_cast<char> (pick < 3 ? edges [pick] : byte (random));
        }
        image_.poke (0, damaged);

        const fat_config_t config{};
        if (fat_init (&config) != FAT_ERROR_NONE)
        {
            card_term ();
            continue;
        }
        mounted++;
        for (const std::string &name : names)
            static_cast<void> (fat_get_file (name));
        const fat_handle_t h = fat_open ("NEW.TXT", FAT_OPT_WRITE);
        if (h >= 0)
        {
            static_cast<void> (fat_put (h, test_data (3000, 4)));
            static_cast<void> (fat_close (h));
        }
        static_cast<void> (fat_unlink (names [round % names.size ()].c_str ()));
        static_cast<void> (fat_flush ());
        if (fat_term () != FAT_ERROR_NONE)
        {
            card_term ();
            util_init ();
        }
    }
    EXPECT_GT (mounted, 250u) << "most damage leaves a volume to work on";
}
} // namespace
