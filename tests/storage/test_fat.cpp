// FAT16 volume and files on images made by mkfs.fat, checked with fsck.fat
// and mtools.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_helpers.h"
#include "storage/mod_filespisd.h"

namespace
{
// ---------------------------------------------------------------------------
// Round trips with the real tools, on every geometry.

class FatGeometry : public FatVolume, public testing::WithParamInterface<fat_geometry>
{
};

// Each geometry is checked in both directions: files written by the firmware are read by the
// tools, then files written by the tools are read by the firmware. The deletions at the end reuse
// the files of the first half, so the stages depend on each other and on their order.
TEST_P (FatGeometry, FilesRoundTripWithTheRealTools)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make (GetParam ());
    mount ();
    const unsigned int cluster = sectors_per_cluster () * 512;
    // Enough clusters that the chain's FAT entries fill several FAT sectors.
    const unsigned int span_clusters = sectors_per_cluster () >= 16 ? 300 : 520;
    // Sizes sit on the edges of cluster allocation: nothing, exactly one cluster, a long chain
    // whose last cluster holds only 100 bytes, and 12345 bytes, which is 24 whole sectors plus 57
    // bytes. FAT16 entries take two bytes, so 520 clusters need 1040 bytes of FAT, more than two
    // sectors, and 300 clusters need 600 bytes, more than one. The lower-case name tests the
    // conversion to upper case.
    const std::vector<std::pair<std::string, std::string>> files{
        {"EMPTY.DAT", ""},
        {"ONE.DAT", test_data (cluster, 1)},
        {"SPAN.DAT", test_data (static_cast<std::size_t> (span_clusters) * cluster + 100, 2)},
        {"odd.txt", test_data (12345, 3)},
    };
    for (const auto &[name, data] : files)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (fat_put_file (name, data), FAT_ERROR_NONE);
    }
    // The tools read the image directly, so the volume has to be unmounted first. A FAT change may
    // otherwise still be waiting in memory and fsck.fat would see an outdated table.
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);

    std::string report;
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
    std::vector<std::string> listed = image_.list ();
    // Sorting makes the comparison independent of the order of the directory entries.
    std::sort (listed.begin (), listed.end ());
    EXPECT_EQ (listed, (std::vector<std::string>{"EMPTY.DAT", "ODD.TXT", "ONE.DAT", "SPAN.DAT"}));
    for (const auto &[name, data] : files)
    {
        SCOPED_TRACE (name);
        const std::optional<std::string> back = image_.read (name);
        ASSERT_TRUE (back.has_value ());
        EXPECT_EQ (back->size (), data.size ());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which for
        // SPAN.DAT are at least 266340 bytes each. The size check before it still shows a
        // truncated file.
        EXPECT_TRUE (*back == data);
    }

    // Files the tools wrote, read by the firmware.
    const std::string tools_data = test_data (40000, 4);
    // The tools may change the image here only because the firmware has unmounted it. The mount
    // that follows makes the firmware read the FAT and the directory afresh.
    ASSERT_TRUE (image_.write ("TOOLS.BIN", tools_data));
    ASSERT_TRUE (image_.write ("GPSCONFG.TXT", "speed=4800\n"));
    mount ();
    const std::optional<std::string> tools_back = fat_get_file ("TOOLS.BIN");
    ASSERT_TRUE (tools_back.has_value ());
    EXPECT_TRUE (*tools_back == tools_data);
    EXPECT_EQ (fat_get_file ("gpsconfg.txt"), std::optional<std::string> ("speed=4800\n"));
    // The index relies on ONE.DAT being the second element of the list above.
    EXPECT_EQ (fat_get_file ("ONE.DAT"), std::optional<std::string> (files [1].second));

    // A deleted file is gone for the tools, and its clusters are free.
    const long free_before = image_.free_clusters ();
    // The free count was taken while the volume was mounted, which is valid because only reads
    // have happened since the mount and the image is therefore current.
    EXPECT_EQ (fat_unlink ("SPAN.DAT"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_unlink ("EMPTY.DAT"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
    EXPECT_FALSE (image_.read ("SPAN.DAT").has_value ());
    // SPAN.DAT returns its full clusters plus one for the 100 extra bytes, for example 520 + 1.
    // EMPTY.DAT adds nothing, since a file without data owns no cluster.
    EXPECT_EQ (image_.free_clusters (), free_before + span_clusters + 1);
}

// The self-test has to succeed, print the geometry that mkfs.fat really used, and leave the volume
// as it found it. The trace text is matched by fragments, so other output around them may change
// freely.
TEST_P (FatGeometry, SelfTestPassesAndLeavesACleanVolume)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make (GetParam ());
    mount ();
    // The dump appears only on stdout, so tracing is on just for the captured call. It is switched
    // off before the first expectation, so a failure further down cannot leave it on for later
    // tests.
    debug_trace = TRUE;
    testing::internal::CaptureStdout ();
    const test_result_t result = fat_test ();
    const std::string dump = testing::internal::GetCapturedStdout ();
    debug_trace = FALSE;
    EXPECT_EQ (result, 0);
    const fat_geometry g = GetParam ();
    EXPECT_NE (dump.find ("fatlib:\n\tconfig: none\ndisk-info:\n\tfile-system=fat16\n\tsectors: offset=" +
                          std::to_string (g.offset) + ", reserved=" + std::to_string (reserved ())),
               std::string::npos)
        << dump;
    // This fragment starts with its tab and ends with its newline, so a wrong last number cannot
    // pass as a prefix: sectors-per-cluster=1 would not match a printed 16.
    EXPECT_NE (dump.find ("\tfat: sector-offset=" + std::to_string (reserved ()) + ", sectors-per-fat=" +
                          std::to_string (sectors_per_fat ()) + ", number-of-fat=" + std::to_string (g.fats) +
                          ", sectors-per-cluster=" + std::to_string (g.sectors_per_cluster) + "\n"),
               std::string::npos)
        << dump;
    EXPECT_NE (dump.find ("file-info:\n\tfile-handle=0, active=no\n\tfile-handle=1, active=no\n"),
               std::string::npos)
        << dump;
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    std::string report;
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
    // The volume was new and empty before the self-test, so an empty listing shows that no file of
    // the self-test is left behind.
    EXPECT_TRUE (image_.list ().empty ());
}

// The lambda builds the test name from the values, for example spc1_fats2_root16_at0. Googletest
// accepts only letters, digits and underscores there and requires unique names. The size of the
// volume is not part of the name, so two geometries that differ only in size would collide.
INSTANTIATE_TEST_SUITE_P (Images, FatGeometry, testing::ValuesIn (fat_geometries ()),
                          [] (const testing::TestParamInfo<fat_geometry> &param)
                          {
                              return "spc" + std::to_string (param.param.sectors_per_cluster) + "_fats" +
                                     std::to_string (param.param.fats) + "_root" +
                                     std::to_string (param.param.root_entries) + "_at" +
                                     std::to_string (param.param.offset);
                          });

// ---------------------------------------------------------------------------
// Mounting.

const fat_geometry small{"small", 1, 2, 16, 2300, 0};

TEST_F (FatVolume, MountsAPartitionFromTheFirstEntryOfTheTable)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    // The last value puts the volume at sector 100 of the image, so sector 0 holds a partition
    // table instead of the boot sector and the mount has to follow the table's first entry.
    make ({"partition", 2, 2, 64, 4400, 100});
    mount ();
    EXPECT_EQ (fat_put_file ("PART.TXT", "in the partition"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (image_.read ("PART.TXT"), std::optional<std::string> ("in the partition"));
    EXPECT_TRUE (image_.fsck_clean ());
}

// Each row damages a fresh image, tries to mount it and checks three things: the error of
// fat_init, the sentence for the user, and that later calls find no volume. The error and the
// sentence are separate columns because the same error can lead to different sentences.
TEST_F (FatVolume, RefusesWhatIsNotAUsableFat16Volume)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    // What a halt after the mount tells the user: the kind of volume that
    // a PC formatted the card with, where the boot sector names it.
    const std::string no_fat16 =
        "zendrel: the card holds no FAT16 volume (it is unformatted or formatted with "
        "another file system); the logger needs FAT16\n";
    // Builds the sentence for a volume whose kind the boot sector names. The kind is written as
    // the user knows it, so the on-disk name EXFAT becomes exFAT.
    const auto formatted = [] (const char *kind)
    { return std::string ("zendrel: the card is formatted ") + kind + "; the logger needs FAT16\n"; };
    // Eight spaces cover the whole type field at byte 54, which removes the FAT16 that mkfs.fat
    // wrote there and leaves the other name as the only clue.
    const std::string blank (8, ' ');
    struct row
    {
        const char *legend;
        // Byte offsets in the image with the bytes to put there, applied in list order, so a later
        // poke wins where two overlap.
        std::vector<std::pair<std::uint64_t, std::string>> pokes;
        fat_error_t expected;
        std::string reason;
    };
    // Strings with zero bytes need an explicit length, since a plain literal would end at its
    // first zero. The partition bytes 00 00 10 00 are little-endian for sector 1048576, far beyond
    // an image of 2300 sectors, so reading there fails. A total of 16 sectors is too small because
    // two FAT copies of about nine sectors each already exceed it.
    const std::vector<row> rows{
        {"type field reads FAT12", {{54, "FAT12"}}, FAT_ERROR_NO_FILESYSTEM, formatted ("FAT12")},
        {"FAT32's type field", {{54, blank}, {82, "FAT32   "}}, FAT_ERROR_NO_FILESYSTEM, formatted ("FAT32")},
        {"exFAT's name", {{3, "EXFAT   "}, {54, blank}}, FAT_ERROR_NO_FILESYSTEM, formatted ("exFAT")},
        {"NTFS's name", {{3, "NTFS    "}, {54, blank}}, FAT_ERROR_NO_FILESYSTEM, formatted ("NTFS")},
        {"FAT32 whose partition field points beyond the card",
         {{54, blank}, {82, "FAT32   "}, {454, std::string ("\x00\x00\x10\x00", 4)}},
         FAT_ERROR_READ,
         formatted ("FAT32")},
        {"unformatted card", {{0, std::string (512, '\0')}}, FAT_ERROR_NO_FILESYSTEM, no_fat16},
        {"partition entry names a sector beyond the card",
         {{0, std::string (454, '\0') + std::string ("\x00\x00\x10\x00", 4)}},
         FAT_ERROR_READ,
         "zendrel: the card could not be read\n"},
        {"sectors per cluster 0", {{13, std::string (1, '\0')}}, FAT_ERROR_NO_FILESYSTEM, no_fat16},
        {"no FAT copies", {{16, std::string (1, '\0')}}, FAT_ERROR_NO_FILESYSTEM, no_fat16},
        {"FAT of 0 sectors", {{22, std::string (2, '\0')}}, FAT_ERROR_NO_FILESYSTEM, no_fat16},
        {"total sectors below the data area",
         {{19, std::string ("\x10\x00", 2)}},
         FAT_ERROR_NO_FILESYSTEM,
         no_fat16},
        {"no reserved sectors", {{14, std::string (2, '\0')}}, FAT_ERROR_NO_FILESYSTEM, no_fat16},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        // A new image for each row keeps the damage of one row out of the next.
        make (small);
        // No partition entry to fall back on, unless the row writes one.
        image_.poke (454, std::string (4, '\0'));
        for (const auto &[at, bytes] : r.pokes)
            image_.poke (at, bytes);
        const fat_config_t config{};
        // Clearing first means that a sentence left by the previous row cannot satisfy the
        // comparison below.
        emu_halt_reason_clear ();
        const fat_error_t error = fat_init (&config);
        EXPECT_EQ (error, r.expected);
        // The error code alone does not decide the text: FAT_ERROR_READ gives the FAT32 sentence
        // in one row and the unreadable-card sentence in another. The call therefore has to follow
        // the fat_init whose findings it describes.
        fat_error_reason (error, NULL);
        EXPECT_EQ (std::string (emu_halt_reason_line ()), r.reason);
        // After a failed mount the later calls report the missing volume, even in the rows where
        // fat_init itself returned FAT_ERROR_READ.
        EXPECT_EQ (fat_open ("A.TXT", FAT_OPT_WRITE), FAT_ERROR_NO_FILESYSTEM);
        EXPECT_EQ (fat_term (), FAT_ERROR_NO_FILESYSTEM);
        // With no volume mounted, fat_term only returned an error, so the card driver is shut down
        // directly before the next row brings it up again on another image.
        card_term ();
    }
}

// What each error of the module tells a user when a halt follows.
TEST (FatErrors, EachErrorHasItsReason)
{
    // The five errors of a card that does not come up share one sentence, because the user can do
    // the same about each of them. The file name appears only in the general sentence about a
    // refused file, and without a name that sentence says "a file". The other rows pass A.TXT to
    // show that it is left out there.
    const struct
    {
        fat_error_t error;
        const char *file;
        const char *reason;
    } rows [] = {
        {FAT_ERROR_NONE, "A.TXT", ""},
        {FAT_ERROR_CARD_INIT, NULL, "zendrel: the card does not answer (no card, or not an SD card)\n"},
        {FAT_ERROR_CARD_ENABLE, NULL, "zendrel: the card does not answer (no card, or not an SD card)\n"},
        {FAT_ERROR_CARD_BLOCKLENGTH, NULL,
         "zendrel: the card does not answer (no card, or not an SD card)\n"},
        {FAT_ERROR_NO_CARD, NULL, "zendrel: the card does not answer (no card, or not an SD card)\n"},
        {FAT_ERROR_RESUME, NULL, "zendrel: the card does not answer (no card, or not an SD card)\n"},
        {FAT_ERROR_WRITE, "A.TXT", "zendrel: a write to the card failed\n"},
        {FAT_ERROR_READ, "A.TXT", "zendrel: the card could not be read\n"},
        {FAT_ERROR_DIRECTORY_FULL, "A.TXT", "zendrel: the card's root directory is full\n"},
        {FAT_ERROR_VOLUME_FULL, NULL, "zendrel: the card is full\n"},
        {FAT_ERROR_NOT_FOUND, "GPSCONFG.TXT",
         "zendrel: the card refused the file GPSCONFG.TXT (error -14)\n"},
        {FAT_ERROR_BAD_HANDLE, NULL, "zendrel: the card refused a file (error -11)\n"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.reason);
        // FAT_ERROR_NONE has to leave the line empty, which can be seen only if no earlier
        // sentence is still there.
        emu_halt_reason_clear ();
        fat_error_reason (row.error, row.file);
        EXPECT_EQ (std::string (emu_halt_reason_line ()), row.reason);
    }
    // Leaves no sentence behind for tests that run later in the same process.
    emu_halt_reason_clear ();
}

// No image and no FAT tools are needed, because each fault stops the start of the card before any
// sector is read. The error has to name the step that failed.
TEST_F (FatVolume, ACardThatDoesNotComeUpIsReportedByStep)
{
    struct row
    {
        const char *legend;
        unsigned char command;
        fat_error_t expected;
    };
    for (const row &r : {row{"no answer to reset", 0x40, FAT_ERROR_CARD_ENABLE},
                         row{"no answer to the block length", 0x50, FAT_ERROR_CARD_BLOCKLENGTH}})
    {
        SCOPED_TRACE (r.legend);
        emu_spi_fault_t f;
        // The fault applies to one command byte, so in the second row the reset still succeeds and
        // only the block length command goes unanswered.
        f.command = r.command;
        f.silent = TRUE;
        emu_spi_fault_set (f);
        const fat_config_t config{};
        EXPECT_EQ (fat_init (&config), r.expected);
        card_term ();
    }
}

// The two images differ in where the volume starts, sector 63 and sector 0, as well as in their
// files. A cached sector or an offset kept from the first mount would therefore show up as a wrong
// file or as damage.
TEST_F (FatVolume, RemountingAnotherImageForgetsTheOldCaches)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make ({"partitioned", 1, 2, 16, 2300, 63});
    mount ();
    EXPECT_EQ (fat_put_file ("FIRST.TXT", test_data (3000, 1)), FAT_ERROR_NONE);
    const std::optional<std::string> first = fat_get_file ("FIRST.TXT");
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);

    // The second image gets a directory of its own, declared before the image so that it still
    // exists whenever the image is used.
    temp_dir other_dir;
    const fat_image other = fat_image::make (other_dir.file ("other.img"), small);
    ASSERT_TRUE (other.write ("OTHER.TXT", "other card"));
    // The switch happens between fat_term and mount, while no volume is in use.
    storage_use_image (other.path);
    mount ();
    EXPECT_EQ (fat_get_file ("OTHER.TXT"), std::optional<std::string> ("other card"));
    // A directory sector left in a cache from the first card would still offer this file.
    EXPECT_EQ (fat_get_file ("FIRST.TXT"), std::nullopt);
    // Writing 5000 bytes takes ten clusters of 512 bytes. A FAT sector kept from the first card
    // would be written over the second card's table, which fsck.fat then reports.
    EXPECT_EQ (fat_put_file ("NEW.TXT", test_data (5000, 2)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_TRUE (other.fsck_clean ());
    EXPECT_EQ (other.read ("NEW.TXT"), std::optional<std::string> (test_data (5000, 2)));
}

// ---------------------------------------------------------------------------
// Results and their order.

class FatMounted : public FatVolume
{
  protected:
    // Mounts the small geometry for every test of this fixture. GTEST_SKIP returns from SetUp, so
    // without the tools neither make nor mount runs. Googletest then leaves out the test body but
    // still calls TearDown.
    void SetUp () override
    {
        FatVolume::SetUp ();
        if (!fat_tools_available ())
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";
        // Many tests below compute with this geometry: a cluster is one sector of 512 bytes, the
        // 16 root entries fill exactly one sector, and there are two FAT copies. The first file of
        // a test starts at cluster 2, the first data cluster.
        make (small);
        mount ();
    }
    void TearDown () override
    {
        // A test can end with a fault still armed. It is removed before the base class cleans up,
        // so that it hits neither that work nor the next test.
        emu_spi_fault_clear ();
        FatVolume::TearDown ();
    }
};

// Several rows are wrong in two ways at once, and the expected error shows which check comes
// first: the missing name, then unknown option bits, then the choice between reading and writing.
// A wrong base name is judged from left to right, so whichever comes first, a bad character or the
// ninth character, decides.
TEST_F (FatMounted, OpenChecksComeInTheirOrder)
{
    ASSERT_EQ (fat_put_file ("EXISTS.TXT", "x"), FAT_ERROR_NONE);
    struct row
    {
        const char *legend;
        const char *name;
        fat_options_t options;
        fat_error_t expected;
    };
    const std::vector<row> rows{
        {"no name", NULL, FAT_OPT_READ, FAT_ERROR_NO_NAME},
        {"empty name before bad options", "", 0x08, FAT_ERROR_NO_NAME},
        {"option bit 3", "A.TXT", 0x08, FAT_ERROR_OPTIONS},
        {"option bit 7", "A.TXT", 0x81, FAT_ERROR_OPTIONS},
        {"neither read nor write", "A.TXT", 0x00, FAT_ERROR_WRONG_MODE},
        {"both read and write", "A.TXT", 0x03, FAT_ERROR_WRONG_MODE},
        {"sync alone", "A.TXT", FAT_OPT_SYNC, FAT_ERROR_WRONG_MODE},
        {"reading a missing file", "MISSING.TXT", FAT_OPT_READ, FAT_ERROR_NOT_FOUND},
        {"creating an existing name", "exists.txt", FAT_OPT_WRITE, FAT_ERROR_EXISTS},
        {"nine characters before the dot", "ABCDEFGHI.TXT", FAT_OPT_WRITE, FAT_ERROR_NAME_LONG},
        {"a backslash", "AB\\C.TXT", FAT_OPT_WRITE, FAT_ERROR_BAD_CHARACTER},
        {"backslash before the ninth character", "ABCDEFG\\XY", FAT_OPT_WRITE, FAT_ERROR_BAD_CHARACTER},
        {"ninth character before a backslash", "ABCDEFGHI\\", FAT_OPT_WRITE, FAT_ERROR_NAME_LONG},
        {"a star", "A*.TXT", FAT_OPT_WRITE, FAT_ERROR_BAD_CHARACTER},
        {"a space", "A B.TXT", FAT_OPT_WRITE, FAT_ERROR_BAD_CHARACTER},
        {"a dot in the extension", "A.B.C", FAT_OPT_WRITE, FAT_ERROR_BAD_CHARACTER},
        {"no base name", ".TXT", FAT_OPT_WRITE, FAT_ERROR_NO_NAME},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        // fat_open returns handles and errors through one value. Handles start at 0 and errors are
        // negative, so a wrongly accepted row shows up as a handle number.
        EXPECT_EQ (fat_open (r.name, r.options), r.expected);
    }
    EXPECT_EQ (fat_get_file ("EXISTS.TXT"), std::optional<std::string> ("x")) << "left alone";
}

// Rows on live handles come first, then calls on an unusable card. In the second part most
// arguments are wrong as well, which proves that the card is checked before them.
TEST_F (FatMounted, HandlesAreCheckedAfterCardAndVolume)
{
    const fat_handle_t writer = fat_open ("W.TXT", FAT_OPT_WRITE);
    ASSERT_EQ (writer, 0);
    ASSERT_EQ (fat_put (writer, "abc"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file ("R.TXT", "data"), FAT_ERROR_NONE);
    const fat_handle_t reader = fat_open ("R.TXT", FAT_OPT_READ);
    // fat_put_file used slot 1 for a moment and gave it back, so the reader gets 1 while the
    // writer keeps 0.
    ASSERT_EQ (reader, 1);
    unsigned char buffer [8];
    // The value 99 is a marker: a failed call that stored a count, even 0, would replace it and
    // fail the check after the loop.
    unsigned int actual = 99;
    fat_filesize_t size = 0;
    struct row
    {
        const char *legend;
        fat_error_t result;
        fat_error_t expected;
    };
    // The calls run here, while the list is built, and braces guarantee the order from top to
    // bottom. The loop below only compares. Each call is refused, so no row changes the state that
    // the next one meets.
    const std::vector<row> rows{
        {"read on a write handle", fat_read (writer, buffer, 1, &actual), FAT_ERROR_WRONG_MODE},
        {"write on a read handle", fat_write (reader, buffer, 1, &actual), FAT_ERROR_WRONG_MODE},
        {"read into NULL", fat_read (reader, NULL, 1, &actual), FAT_ERROR_BUFFER},
        {"write from NULL", fat_write (writer, NULL, 1, &actual), FAT_ERROR_BUFFER},
        {"read of 0 bytes", fat_read (reader, buffer, 0, &actual), FAT_ERROR_LENGTH},
        {"write of 0 bytes", fat_write (writer, buffer, 0, &actual), FAT_ERROR_LENGTH},
        {"free slot", fat_read (2, buffer, 1, &actual), FAT_ERROR_BAD_HANDLE},
        {"slot 4", fat_write (4, buffer, 1, &actual), FAT_ERROR_BAD_HANDLE},
        {"negative handle", fat_read (-1, buffer, 1, &actual), FAT_ERROR_BAD_HANDLE},
        {"tell on a free slot", fat_tell (3, &size), FAT_ERROR_BAD_HANDLE},
        {"close of a free slot", fat_close (2), FAT_ERROR_BAD_HANDLE},
        {"unlink of a file open for writing", fat_unlink ("w.txt"), FAT_ERROR_OPEN_WRITE},
        {"unlink of a file open for reading", fat_unlink ("R.TXT"), FAT_ERROR_OPEN_READ},
        {"second open for reading", fat_open ("R.TXT", FAT_OPT_READ), FAT_ERROR_OPEN_READ},
        {"reading a file open for writing", fat_open ("W.TXT", FAT_OPT_READ), FAT_ERROR_OPEN_WRITE},
        {"unlink of a missing file", fat_unlink ("NONE.TXT"), FAT_ERROR_NOT_FOUND},
        {"unlink without a name", fat_unlink (""), FAT_ERROR_NO_NAME},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        EXPECT_EQ (r.result, r.expected);
    }
    EXPECT_EQ (actual, 99u) << "failed calls deliver nothing";
    EXPECT_EQ (fat_tell (writer, &size), FAT_ERROR_NONE);
    // Three bytes from the first fat_put: none of the refused writes moved the position.
    EXPECT_EQ (size, 3u);
    EXPECT_EQ (fat_close (writer), FAT_ERROR_NONE);
    EXPECT_EQ (fat_close (reader), FAT_ERROR_NONE);

    // No card (a rejected write marks it unusable) comes before everything.
    const fat_handle_t h = fat_open ("X.TXT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    // The response 0x0D in the write phase is a refusal of the data by the card, unlike a command
    // without an answer, which leaves the card usable.
    emu_spi_fault_t f;
    f.command = 0x58;
    f.write_phase = TRUE;
    f.response = 0x0D;
    emu_spi_fault_set (f);
    EXPECT_EQ (fat_put (h, "0123456789"), FAT_ERROR_WRITE);
    EXPECT_FALSE (card_detect ());
    EXPECT_EQ (fat_open (NULL, 0x08), FAT_ERROR_NO_CARD);
    // Handle, buffer and length are all wrong here, yet the card's state decides the result.
    EXPECT_EQ (fat_read (7, NULL, 0, NULL), FAT_ERROR_NO_CARD);
    EXPECT_EQ (fat_write (h, buffer, 1, &actual), FAT_ERROR_NO_CARD);
    EXPECT_EQ (fat_tell (7, &size), FAT_ERROR_NO_CARD);
    EXPECT_EQ (fat_close (7), FAT_ERROR_NO_CARD);
    EXPECT_EQ (fat_unlink (NULL), FAT_ERROR_NO_CARD);
    EXPECT_EQ (fat_flush (), FAT_ERROR_NO_CARD);
    EXPECT_EQ (fat_term (), FAT_ERROR_NO_CARD);
}

// There are four slots, and an open takes the lowest free one. Closing slot 2 therefore makes the
// next open return 2.
TEST_F (FatMounted, AFifthOpenFindsNoHandle)
{
    std::vector<fat_handle_t> handles;
    for (int i = 0; i < 4; i++)
    {
        handles.push_back (fat_open (("F" + std::to_string (i) + ".TXT").c_str (), FAT_OPT_WRITE));
        EXPECT_EQ (handles.back (), i);
    }
    EXPECT_EQ (fat_open ("F4.TXT", FAT_OPT_WRITE), FAT_ERROR_BAD_HANDLE);
    EXPECT_EQ (fat_open (NULL, 0), FAT_ERROR_BAD_HANDLE) << "no free slot comes before the name";
    EXPECT_EQ (fat_close (handles [2]), FAT_ERROR_NONE);
    // Getting a handle also proves that the refused open above created no directory entry, since
    // an existing name would give FAT_ERROR_EXISTS.
    EXPECT_EQ (fat_open ("F4.TXT", FAT_OPT_WRITE), 2);
}

// Names are compared as the padded 11 characters of a directory entry, without regard to case. A
// shorter name is not accepted as a prefix: A does not find A.B, and GPSCONF.TXT does not find
// GPSCONFG.TXT.
TEST_F (FatMounted, NamesMatchAsShortNames)
{
    ASSERT_TRUE (image_.write ("A.B", "ab"));
    ASSERT_TRUE (image_.write ("GPSCONFG.TXT", "config"));
    ASSERT_TRUE (image_.write ("LONGEXT.TXT", "ext"));
    // The tools wrote behind the mounted volume's back: mount again.
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    mount ();
    EXPECT_EQ (fat_get_file ("a.b"), std::optional<std::string> ("ab"));
    EXPECT_EQ (fat_get_file ("gpsconfg.txt"), std::optional<std::string> ("config"));
    // Characters after the third of the extension are dropped, so TXTX finds TXT. A ninth
    // character in the base name is an error instead.
    EXPECT_EQ (fat_get_file ("LONGEXT.TXTX"), std::optional<std::string> ("ext"));
    EXPECT_EQ (fat_get_file ("A"), std::nullopt);
    EXPECT_EQ (fat_get_file ("GPSCONF.TXT"), std::nullopt);
    EXPECT_EQ (fat_put_file ("lower.c", "lower case"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_put_file ("X", "no extension"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (image_.read ("LOWER.C"), std::optional<std::string> ("lower case"));
    EXPECT_EQ (image_.read ("X"), std::optional<std::string> ("no extension"));
    EXPECT_TRUE (image_.fsck_clean ());
}

// Reaching the end is not an error: the first read delivers 60 of the 100 bytes wanted, the next
// one succeeds with 0. The count may be NULL if the caller does not need it.
TEST_F (FatMounted, ReadsStopAtTheEndOfTheFile)
{
    ASSERT_EQ (fat_put_file ("SIXTY.TXT", test_data (60, 5)), FAT_ERROR_NONE);
    const fat_handle_t h = fat_open ("SIXTY.TXT", FAT_OPT_READ);
    ASSERT_GE (h, 0);
    unsigned char buffer [100];
    unsigned int actual = 0;
    EXPECT_EQ (fat_read (h, buffer, 100, &actual), FAT_ERROR_NONE);
    EXPECT_EQ (actual, 60u);
    EXPECT_EQ (std::string (reinterpret_cast<char *> (buffer), 60), test_data (60, 5));
    fat_filesize_t position = 0;
    EXPECT_EQ (fat_tell (h, &position), FAT_ERROR_NONE);
    EXPECT_EQ (position, 60u);
    EXPECT_EQ (fat_read (h, buffer, 100, &actual), FAT_ERROR_NONE);
    EXPECT_EQ (actual, 0u);
    EXPECT_EQ (fat_read (h, buffer, 100, NULL), FAT_ERROR_NONE);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
}

TEST_F (FatMounted, ACompleteClusterIsLinkedOnlyWhenMoreDataComes)
{
    const fat_handle_t h = fat_open ("CLUSTER.DAT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    // Exactly one cluster of data, the edge case: the cluster is full, but nothing yet needs a
    // second one.
    ASSERT_EQ (fat_put (h, test_data (512, 6)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_flush (), FAT_ERROR_NONE);
    // The eight bytes are the entries of clusters 2 to 5, two bytes each with the low byte first.
    // The flush before it is needed because FAT changes reach the card with a delay.
    const std::string first = image_.bytes (fat_entry (0, 2), 8);
    EXPECT_EQ (first, std::string ("\xFF\xFF\x00\x00\x00\x00\x00\x00", 8)) << "one cluster, end of chain";
    ASSERT_EQ (fat_put (h, "x"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_flush (), FAT_ERROR_NONE);
    // Entry 2 now reads 3, the next cluster, and entry 3 marks the end of the chain.
    EXPECT_EQ (image_.bytes (fat_entry (0, 2), 8), std::string ("\x03\x00\xFF\xFF\x00\x00\x00\x00", 8));
    EXPECT_EQ (image_.bytes (fat_entry (1, 2), 8), std::string ("\x03\x00\xFF\xFF\x00\x00\x00\x00", 8))
        << "the second FAT copy follows";
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
}

TEST_F (FatMounted, TheDirectoryShowsTheSizeAtCloseOrFlushOrWithSync)
{
    const fat_handle_t plain = fat_open ("PLAIN.TXT", FAT_OPT_WRITE);
    const fat_handle_t synced = fat_open ("SYNCED.TXT", FAT_OPT_WRITE | FAT_OPT_SYNC);
    ASSERT_GE (plain, 0);
    ASSERT_GE (synced, 0);
    ASSERT_EQ (fat_put (plain, "plain data"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put (synced, "synced data"), FAT_ERROR_NONE);
    // Reads the size straight from the image, past all caches of the firmware. The name has to be
    // given in its padded form of 11 characters. The two low bytes of the size field at 28 are
    // enough for files below 64 KB, and -1 tells a missing entry from a size of 0.
    auto size_of = [this] (const char *name)
    {
        const std::string dir = image_.bytes (root_dir (), 512);
        for (std::size_t e = 0; e < 512; e += 32)
            if (dir.compare (e, 11, name) == 0)
                return static_cast<long> (static_cast<unsigned char> (dir [e + 28]) |
                                          static_cast<unsigned char> (dir [e + 29]) << 8);
        return -1L;
    };
    // The entry exists since the open, but its size is still 0 although ten bytes were written.
    // The synced file shows its 11 bytes at once.
    EXPECT_EQ (size_of ("PLAIN   TXT"), 0);
    EXPECT_EQ (size_of ("SYNCED  TXT"), 11);
    ASSERT_EQ (fat_flush (), FAT_ERROR_NONE);
    EXPECT_EQ (size_of ("PLAIN   TXT"), 10);
    ASSERT_EQ (fat_put (plain, "more"), FAT_ERROR_NONE);
    // The four new bytes are not visible until the close, which then brings the size to 14.
    EXPECT_EQ (size_of ("PLAIN   TXT"), 10);
    EXPECT_EQ (fat_close (plain), FAT_ERROR_NONE);
    EXPECT_EQ (size_of ("PLAIN   TXT"), 14);
    EXPECT_EQ (fat_close (synced), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_TRUE (image_.fsck_clean ());
}

// The expected bytes allow no tolerance, so the clock is set just before the file is made.
TEST_F (FatMounted, EntriesCarryTheClockReading)
{
    lpc21XX_rtc_enable ();
    // 2009-07-14 13:45:31: years since 1980 = 29.
    const lpc21XX_rtc_t now{{29, 7, 14, 13, 45, 31}};
    lpc21XX_rtc_set (&now);
    ASSERT_EQ (fat_put_file ("CLOCK.TXT", "t"), FAT_ERROR_NONE);
    const std::string dir = image_.bytes (root_dir (), 32);
    ASSERT_EQ (dir.substr (0, 11), "CLOCK   TXT");
    // FAT packs the time into 16 bits with seconds in steps of two: 26624 + 1440 + 15 = 28079, or
    // 0x6DAF, stored as AF 6D. The second lost by 31 / 2 is kept in byte 13 as 100 hundredths.
    const std::uint16_t time = 13 * 2048 + 45 * 32 + 31 / 2;
    // The same packing for the date: 14848 + 224 + 14 = 15086, or 0x3AEE, stored as EE 3A. It has
    // to appear three times, for creation, last access and last change.
    const std::uint16_t date = 29 * 512 + 7 * 32 + 14;
    const std::string t{static_cast<char> (time & 0xFF), static_cast<char> (time >> 8)};
    const std::string d{static_cast<char> (date & 0xFF), static_cast<char> (date >> 8)};
    EXPECT_EQ (static_cast<unsigned char> (dir [11]), 0x20);
    EXPECT_EQ (static_cast<unsigned char> (dir [13]), 100) << "odd seconds";
    EXPECT_EQ (dir.substr (14, 2), t);
    EXPECT_EQ (dir.substr (16, 2), d);
    EXPECT_EQ (dir.substr (18, 2), d);
    EXPECT_EQ (dir.substr (22, 2), t);
    EXPECT_EQ (dir.substr (24, 2), d);
    lpc21XX_rtc_disable ();
}

TEST_F (FatMounted, ADeletedEntryIsMarkedAndReused)
{
    ASSERT_EQ (fat_put_file ("FIRST.TXT", test_data (3000, 1)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file ("SECOND.TXT", "2"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_unlink ("FIRST.TXT"), FAT_ERROR_NONE);
    EXPECT_EQ (static_cast<unsigned char> (image_.bytes (root_dir (), 1) [0]), 0xE5);
    // 3000 bytes took six clusters, 2 to 7, whose entries fill these 12 bytes.
    EXPECT_EQ (image_.bytes (fat_entry (0, 2), 12), std::string (12, '\0')) << "the chain is free";
    ASSERT_EQ (fat_put_file ("THIRD.TXT", "3"), FAT_ERROR_NONE);
    // The new file takes the first entry, which was deleted, and not the one after SECOND.TXT.
    EXPECT_EQ (image_.bytes (root_dir (), 11), "THIRD   TXT");
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_TRUE (image_.fsck_clean ());
}

// A file without data has no cluster, so the open handle is the only sign that it is in use. After
// the refusals the handle still has to accept data.
TEST_F (FatMounted, DeletingAnEmptyFileOpenForWritingIsRefused)
{
    const fat_handle_t h = fat_open ("EMPTY.TXT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    EXPECT_EQ (fat_unlink ("EMPTY.TXT"), FAT_ERROR_OPEN_WRITE);
    EXPECT_EQ (fat_open ("EMPTY.TXT", FAT_OPT_READ), FAT_ERROR_OPEN_WRITE);
    ASSERT_EQ (fat_put (h, "late data"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (image_.read ("EMPTY.TXT"), std::optional<std::string> ("late data"));
    EXPECT_TRUE (image_.fsck_clean ());
}

// The volume has room for 16 entries and all must be free at the start, so an image with a volume
// label, which takes an entry too, would break the count.
TEST_F (FatMounted, TheRootDirectoryFills)
{
    for (int i = 0; i < 16; i++)
        ASSERT_EQ (fat_put_file ("F" + std::to_string (i) + ".TXT", std::to_string (i)), FAT_ERROR_NONE);
    EXPECT_EQ (fat_open ("F16.TXT", FAT_OPT_WRITE), FAT_ERROR_DIRECTORY_FULL);
    EXPECT_EQ (fat_unlink ("F3.TXT"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_put_file ("AGAIN.TXT", "again"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    std::string report;
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
    EXPECT_EQ (image_.list ().size (), 16u);
    EXPECT_EQ (image_.read ("F15.TXT"), std::optional<std::string> ("15"));
}

// SMALL.TXT takes cluster 2 before BIG.DAT fills the rest. Deleting it later leaves one free
// cluster at the very beginning, which allocation finds only by starting again from the front.
TEST_F (FatMounted, TheVolumeFillsAndAllocationWrapsAround)
{
    ASSERT_EQ (fat_put_file ("SMALL.TXT", "first cluster"), FAT_ERROR_NONE);
    const fat_handle_t h = fat_open ("BIG.DAT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    const std::string block = test_data (3000, 7);
    fat_error_t error = FAT_ERROR_NONE;
    std::string written;
    while (error == FAT_ERROR_NONE)
    {
        unsigned int actual = 0;
        error = fat_write (h, reinterpret_cast<const unsigned char *> (block.data ()), 3000, &actual);
        // The last write fails but still delivers a part, so the count is added even when an error
        // came back.
        written += block.substr (0, actual);
        // Ends the loop if the volume never reports that it is full. The whole image has only 2300
        // sectors, about 1.2 MB, so 3 MB cannot be reached in a correct run.
        ASSERT_LE (written.size (), 3u * 1024 * 1024);
    }
    EXPECT_EQ (error, FAT_ERROR_VOLUME_FULL);
    // Blocks of 3000 bytes do not fit evenly into clusters of 512, so a multiple of 512 shows that
    // the last write was cut at the end of a cluster instead of being dropped.
    EXPECT_EQ (written.size () % 512, 0u) << "every cluster that could be had was filled";
    fat_filesize_t size = 0;
    EXPECT_EQ (fat_tell (h, &size), FAT_ERROR_NONE);
    EXPECT_EQ (size, written.size ()) << "the bytes before the full volume count";
    unsigned char byte = 'x';
    EXPECT_EQ (fat_write (h, &byte, 1, NULL), FAT_ERROR_VOLUME_FULL);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);

    // The only free cluster now lies before the last allocation point.
    ASSERT_EQ (fat_unlink ("SMALL.TXT"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_put_file ("WRAP.TXT", "wrapped"), FAT_ERROR_NONE);
    // Cluster 2 is in use again and ends its chain, so the wrapped search found it.
    EXPECT_EQ (image_.bytes (fat_entry (0, 2), 2), std::string ("\xFF\xFF", 2));
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    std::string report;
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
    EXPECT_LE (image_.free_clusters (), 1);
    const std::optional<std::string> back = image_.read ("BIG.DAT");
    ASSERT_TRUE (back.has_value ());
    EXPECT_EQ (back->size (), written.size ());
    EXPECT_TRUE (*back == written);
    EXPECT_EQ (image_.read ("WRAP.TXT"), std::optional<std::string> ("wrapped"));
}

// ---------------------------------------------------------------------------
// The FAT write-back.

TEST_F (FatVolume, TheFatIsWrittenFiveSecondsAfterItsLastChange)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make ({"two FATs", 1, 2, 16, 2300, 0});
    mount ();
    // Entries of clusters 2 and 3 before any change, the state the card has to keep while the
    // write-back waits.
    const std::string empty = image_.bytes (fat_entry (0, 2), 4);
    const fat_handle_t h = fat_open ("LATER.TXT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    ASSERT_EQ (fat_put (h, "a"), FAT_ERROR_NONE);
    // The waits run with the volume suspended, and the FAT still has to be written at the end of
    // them.
    ASSERT_EQ (fat_suspend (), FAT_ERROR_NONE);
    // Each step advances the emulated timer by a second and then lets the scheduler run what has
    // become due, so no real time passes.
    auto run = [] (unsigned int seconds)
    {
        for (unsigned int i = 0; i < seconds; i++)
        {
            emu_timer_step ();
            static_cast<void> (util_scheduler_process ());
        }
    };
    run (3);
    EXPECT_EQ (image_.bytes (fat_entry (0, 2), 4), empty);
    // A second cluster within the same FAT sector restarts the wait.
    ASSERT_EQ (fat_resume (), FAT_ERROR_NONE);
    // One byte plus 600 makes 601, which needs cluster 3 and so changes the FAT again.
    ASSERT_EQ (fat_put (h, test_data (600, 1)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_suspend (), FAT_ERROR_NONE);
    // Seven seconds have passed since the first change, but only four since the second. Without
    // the restart the table would be on the card by now.
    run (4);
    EXPECT_EQ (image_.bytes (fat_entry (0, 2), 4), empty) << "the change restarted the timer";
    EXPECT_EQ (image_.bytes (fat_entry (1, 2), 4), empty);
    // Seven seconds after the second change the wait of five is over, and both copies have to
    // carry the chain.
    run (3);
    EXPECT_EQ (image_.bytes (fat_entry (0, 2), 4), std::string ("\x03\x00\xFF\xFF", 4));
    EXPECT_EQ (image_.bytes (fat_entry (1, 2), 4), std::string ("\x03\x00\xFF\xFF", 4));
    ASSERT_EQ (fat_resume (), FAT_ERROR_NONE);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
}

// ---------------------------------------------------------------------------
// Failures on the card and damaged file systems.

TEST_F (FatMounted, AFailedReadIsNeverServedFromACache)
{
    ASSERT_EQ (fat_put_file ("DATA.BIN", test_data (5000, 8)), FAT_ERROR_NONE);
    // Mounting again empties the caches, so that the reads below really go to the card and can
    // meet the fault.
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    mount ();
    const std::uint32_t root = static_cast<std::uint32_t> (root_dir () / 512);
    // One read of one chosen sector fails because its data never starts. With a count of 1 the
    // next attempt succeeds, which shows that the failed sector was not marked as cached.
    emu_spi_fault_t f;
    f.command = 0x51;
    f.any_sector = FALSE;
    f.sector = root;
    f.count = 1;
    f.token_missing = TRUE;
    emu_spi_fault_set (f);
    EXPECT_EQ (fat_open ("DATA.BIN", FAT_OPT_READ), FAT_ERROR_READ) << "directory sector";
    const fat_handle_t h = fat_open ("DATA.BIN", FAT_OPT_READ);
    ASSERT_GE (h, 0);

    // The FAT sector, met when the read crosses into the second cluster.
    f.sector = static_cast<std::uint32_t> (fat_entry (0, 0) / 512);
    emu_spi_fault_set (f);
    // 700 bytes go past the first cluster of 512, so the read has to look up the next cluster in
    // the FAT halfway through.
    unsigned char buffer [700];
    unsigned int actual = 0;
    EXPECT_EQ (fat_read (h, buffer, 700, &actual), FAT_ERROR_READ);
    EXPECT_EQ (actual, 512u) << "what was delivered before the failure";
    std::string data (reinterpret_cast<char *> (buffer), actual);

    // A data sector read into the slot's cache (a partial sector).
    f.sector = static_cast<std::uint32_t> (root_dir () / 512 + 1 + 1);
    emu_spi_fault_set (f);
    EXPECT_EQ (fat_read (h, buffer, 100, &actual), FAT_ERROR_READ);
    EXPECT_EQ (actual, 0u);
    fat_error_t error = 0;
    // Reads on from byte 512. The joined data matches only if neither failed read moved the
    // position past bytes it did not deliver.
    data += fat_get (h, &error);
    EXPECT_EQ (error, FAT_ERROR_NONE);
    EXPECT_TRUE (data == test_data (5000, 8));
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
}

TEST_F (FatMounted, AFailedWriteCountsWhatReachedTheCard)
{
    const fat_handle_t h = fat_open ("PART.BIN", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    const std::string data = test_data (2000, 9);
    // Armed after fat_open, so the writes that create the directory entry do not count. Two write
    // commands pass, the third gets no answer and later ones work again.
    emu_spi_fault_t f;
    f.command = 0x58;
    f.skip = 2;
    f.count = 1;
    f.silent = TRUE;
    emu_spi_fault_set (f);
    unsigned int actual = 0;
    EXPECT_EQ (fat_write (h, reinterpret_cast<const unsigned char *> (data.data ()), 2000, &actual),
               FAT_ERROR_WRITE);
    // Two sectors of 512 bytes arrived before the third failed, and the count tells the caller
    // where to go on.
    EXPECT_EQ (actual, 1024u);
    EXPECT_TRUE (card_detect ()) << "an unanswered command leaves the card usable";
    // The arguments use the old count of 1024 to send the remaining 976 bytes. The call stores its
    // new count only afterwards.
    EXPECT_EQ (fat_write (h, reinterpret_cast<const unsigned char *> (data.data ()) + actual, 2000 - actual,
                          &actual),
               FAT_ERROR_NONE);
    EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (image_.read ("PART.BIN"), std::optional<std::string> (data));
    EXPECT_TRUE (image_.fsck_clean ());
}

// The damage is made between fat_term and mount, so that no cache hides or overwrites it. Only the
// first FAT copy is changed, which is the one the reads follow.
TEST_F (FatMounted, DamagedChainsGiveShortFilesNotHalts)
{
    ASSERT_EQ (fat_put_file ("SHORT.BIN", test_data (1500, 10)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file ("LOOP.BIN", test_data (1024, 11)), FAT_ERROR_NONE);
    ASSERT_EQ (fat_put_file ("WILD.BIN", "w"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    // SHORT.BIN: clusters 2, 3, 4; its chain now ends after the first.
    image_.poke (fat_entry (0, 2), std::string ("\xFF\xFF", 2));
    // LOOP.BIN: clusters 5, 6; 6 points back to 5.
    image_.poke (fat_entry (0, 6), std::string ("\x05\x00", 2));
    // WILD.BIN: its entry names a cluster beyond the volume and a huge size.
    const std::uint64_t wild = root_dir () + 2 * 32;
    ASSERT_EQ (image_.bytes (wild, 11), "WILD    BIN");
    // From byte 26 the entry holds the first cluster and the size, low bytes first: cluster 0xFFF0
    // and 0x10000000 bytes, which is 256 MB.
    image_.poke (wild + 26, std::string ("\xF0\xFF\x00\x00\x00\x10", 6));
    mount ();
    // The entry still claims 1500 bytes, but the chain gives out after one cluster, so the file
    // ends there without an error.
    EXPECT_EQ (fat_get_file ("SHORT.BIN"), std::optional<std::string> (test_data (512, 10)));
    const std::optional<std::string> loop = fat_get_file ("LOOP.BIN");
    ASSERT_TRUE (loop.has_value ());
    EXPECT_EQ (loop->size (), 1024u) << "the size bounds a circular chain";
    EXPECT_EQ (fat_get_file ("WILD.BIN"), std::optional<std::string> (""));
    EXPECT_EQ (fat_unlink ("LOOP.BIN"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_unlink ("WILD.BIN"), FAT_ERROR_NONE);
    // Deleting the circular chain has to come to an end and free both clusters: the four bytes are
    // the entries of 5 and 6.
    EXPECT_EQ (image_.bytes (fat_entry (0, 5), 4), std::string (4, '\0'));
}

// An unmount with an open file has to save it as a close would and note the handle in the trace.
TEST_F (FatMounted, FatTermClosesWhatIsStillOpen)
{
    const fat_handle_t h = fat_open ("OPEN.TXT", FAT_OPT_WRITE);
    ASSERT_EQ (h, 0);
    ASSERT_EQ (fat_put (h, "unclosed"), FAT_ERROR_NONE);
    debug_trace = TRUE;
    testing::internal::CaptureStdout ();
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
    const std::string out = testing::internal::GetCapturedStdout ();
    debug_trace = FALSE;
    // The whole trace is compared, so any line added to it along this path has to be added here
    // too. Its last line shows that fat_term also shuts down the card, which is why the next open
    // reports no card.
    EXPECT_EQ (out, "fat_term\nfat_term: error, handle 0 still active - closing!\ncard_term\n");
    EXPECT_EQ (fat_open ("OPEN.TXT", FAT_OPT_READ), FAT_ERROR_NO_CARD);
    EXPECT_EQ (image_.read ("OPEN.TXT"), std::optional<std::string> ("unclosed"));
    EXPECT_TRUE (image_.fsck_clean ());
}

// A NULL for config or filesize is a mistake in the calling code, so it halts instead of returning
// an error. The handle is valid, so that the NULL is the only thing wrong with the call.
TEST_F (FatMounted, PreconditionsHalt)
{
    EXPECT_HALT (static_cast<void> (fat_init (NULL)), "config != NULL");
    const fat_handle_t h = fat_open ("T.TXT", FAT_OPT_WRITE);
    ASSERT_GE (h, 0);
    EXPECT_HALT (static_cast<void> (fat_tell (h, NULL)), "filesize != NULL");
}
} // namespace
