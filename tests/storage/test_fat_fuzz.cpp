// Damaged file systems as outside input: random bytes in the boot sector,
// the FATs and the root directory of a populated image, and a table of named
// kinds of bad cards. Mounting and every operation must end with a result
// code, never an assertion, an endless read or an access outside a buffer
// (this runs under AddressSanitizer too).
#include <algorithm>
#include <filesystem>
#include <functional>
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

namespace
{
// Named kinds of bad cards, end to end: mount, read a file, create one,
// delete one, unmount. Each step ends with a result code; what the damage
// does not touch stays as it was, and the good card of the first row comes
// out clean.
TEST_F (FatVolume, BadImagesEndToEnd)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make ({"bad images", 1, 2, 16, 2300, 0});
    mount ();
    // ONE.TXT in clusters 2-3, TWO.BIN in clusters 4-13.
    const std::string one = test_data (700, 1), two = test_data (5000, 2), fresh = test_data (3000, 4);
    ASSERT_EQ (fat_put_file ("ONE.TXT", one), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file ("TWO.BIN", two), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    const std::string pristine = dir_.file ("pristine.img");
    std::filesystem::copy_file (image_.path, pristine);
    const std::uint64_t root = root_dir ();
    const std::uint64_t data_start = root + 16 * 32;
    const auto fat_poke = [&] (unsigned int cluster, unsigned int value)
    {
        const std::string v{static_cast<char> (value & 0xFF), static_cast<char> (value >> 8)};
        image_.poke (fat_entry (0, cluster), v);
        image_.poke (fat_entry (1, cluster), v);
    };
    const auto truncate_at = [&] (std::uint64_t bytes) { std::filesystem::resize_file (image_.path, bytes); };

    constexpr std::size_t CAPACITY = 2300 * 1024; // more than the data area holds
    struct row
    {
        const char *legend;
        std::function<void ()> damage;
        fat_error_t mount = 0, read = 0;
        std::size_t read_min = 0, read_max = 0; // bytes of TWO.BIN delivered
        fat_error_t create = 0, unlink = 0;
        bool one_intact = false; // ONE.TXT and NEW.TXT read back with mtools afterwards
    };
    const row rows [] = {
        {"a good card", [] {}, 0, 0, 5000, 5000, 0, 0, true},
        {"a blank card", [&] { image_.poke (0, std::string (static_cast<std::size_t> (data_start), '\0')); },
         FAT_ERROR_NO_FILESYSTEM},
        {"a volume of another FAT type", [&] { image_.poke (54, "FAT12   "); }, FAT_ERROR_NO_FILESYSTEM},
        {"image ends inside the root directory", [&] { truncate_at (root + 256); }, 0, FAT_ERROR_READ, 0, 0,
         FAT_ERROR_EXISTS, FAT_ERROR_READ},
        {"image ends inside TWO.BIN", [&] { truncate_at (data_start + 6 * 512); }, 0, FAT_ERROR_READ, 1024,
         2048, FAT_ERROR_WRITE, 0},
        {"a chain leads outside the data area", [&] { fat_poke (5, 0xFFF0); }, 0, 0, 1024, 1024, 0, 0, true},
        {"a chain leads to reserved cluster 1", [&] { fat_poke (5, 1); }, 0, 0, 1024, 1024, 0, 0, true},
        {"a chain loops and the entry says 4 GB",
         [&]
         {
             fat_poke (13, 4);
             image_.poke (root + 32 + 28, "\xFF\xFF\xFF\xFF");
         },
         0, 0, 5000, CAPACITY, 0, 0, true},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        std::filesystem::copy_file (pristine, image_.path, std::filesystem::copy_options::overwrite_existing);
        r.damage ();
        // The card's size is taken when the image is opened.
        storage_use_image (image_.path);
        const fat_config_t config{};
        const fat_error_t mounted = fat_init (&config);
        EXPECT_EQ (mounted, r.mount);
        if (mounted != FAT_ERROR_NONE)
        {
            card_term ();
            continue;
        }
        const fat_handle_t h = fat_open ("TWO.BIN", FAT_OPT_READ);
        fat_error_t read = h < 0 ? h : FAT_ERROR_NONE;
        if (h >= 0)
        {
            // Read until the end or an error, giving up past the most the row
            // allows (a read that never ends).
            std::string got;
            unsigned char buffer [512];
            unsigned int actual = 0;
            while (got.size () <= r.read_max &&
                   (read = fat_read (h, buffer, sizeof (buffer), &actual)) == FAT_ERROR_NONE && actual > 0)
                got.append (reinterpret_cast<const char *> (buffer), actual);
            EXPECT_GE (got.size (), r.read_min);
            EXPECT_LE (got.size (), r.read_max);
            const std::size_t same = std::min (got.size (), two.size ());
            EXPECT_TRUE (got.compare (0, same, two, 0, same) == 0);
            EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
        }
        EXPECT_EQ (read, r.read);
        EXPECT_EQ (fat_put_file ("NEW.TXT", fresh), r.create);
        EXPECT_EQ (fat_unlink ("TWO.BIN"), r.unlink);
        EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
        for (unsigned int cluster = 4; r.unlink == FAT_ERROR_NONE && cluster <= 5; cluster++)
        {
            EXPECT_EQ (image_.bytes (fat_entry (0, cluster), 2), std::string (2, '\0')) << cluster;
        }
        if (r.one_intact)
        {
            EXPECT_EQ (image_.read ("ONE.TXT"), std::optional<std::string> (one));
            EXPECT_EQ (image_.read ("NEW.TXT"), std::optional<std::string> (fresh));
        }
    }
    // The good card of the first row, once more on its own: fsck finds it clean.
    std::filesystem::copy_file (pristine, image_.path, std::filesystem::copy_options::overwrite_existing);
    storage_use_image (image_.path);
    mount ();
    ASSERT_EQ (fat_put_file ("NEW.TXT", fresh), FAT_ERROR_NONE);
    ASSERT_EQ (fat_unlink ("TWO.BIN"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    std::string report;
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
}
} // namespace
