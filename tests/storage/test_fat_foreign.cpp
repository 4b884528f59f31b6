// Cards that a PC filled first: hidden and system files, directories, a
// volume label and long file names, put there with mtools (long names on),
// then used by the firmware and checked with fsck.fat -n and mtools.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fat_helpers.h"
#include "storage/mod_filespisd.h"
#include "support/process.h"

namespace
{
class FatForeign : public FatVolume
{
  protected:
    void SetUp () override
    {
        FatVolume::SetUp ();
        if (!fat_tools_available ())
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";
        // Four root-directory sectors, so that a long name can span two.
        make ({"foreign", 1, 2, 64, 2300, 0});
    }
    void TearDown () override
    {
        emu_spi_fault_clear ();
        FatVolume::TearDown ();
    }

    // An mtools command as a PC user gives it, long names on; "IMG" in the
    // arguments stands for the image.
    process_result mtools (const std::string &name, std::vector<std::string> args) const
    {
        std::string path = "/usr/bin/" + name;
        for (const char *dir : {"/bin/", "/usr/local/bin/"})
            if (::access (path.c_str (), X_OK) != 0)
                path = dir + name;
        for (std::string &arg : args)
            if (arg == "IMG")
                arg = image_.path;
        args.insert (args.begin (), path);
        return run_process (args, {}, {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"});
    }
    void mtool (const std::string &name, const std::vector<std::string> &args) const
    {
        const process_result done = mtools (name, args);
        ASSERT_TRUE (done.exited && done.status == 0) << name << ": " << done.out << done.err;
    }

    // Copies content onto the card under name, which may be a long name.
    void put (const std::string &name, const std::string &content) const
    {
        const std::string local = dir_.file ("upload");
        FILE *f = std::fopen (local.c_str (), "wb");
        ASSERT_NE (f, nullptr);
        std::fwrite (content.data (), 1, content.size (), f);
        std::fclose (f);
        mtool ("mcopy", {"-i", "IMG", local, "::" + name});
    }

    // The 32 bytes of root-directory entry i.
    std::string entry (unsigned int i) const { return image_.bytes (root_dir () + i * 32, 32); }

    // The root directory as mdir lists it, long names included.
    std::string listing () const { return mtools ("mdir", {"-a", "-i", "IMG", "::"}).out; }

    void expect_fsck_clean () const
    {
        std::string report;
        EXPECT_TRUE (image_.fsck_clean (&report)) << report;
    }
};

// A name held by a hidden or system file or a directory is taken: creating
// it again fails, so the search for a free output name moves on. Hidden and
// system files are read like any other; a directory and the volume label
// are never opened as files.
TEST_F (FatForeign, EveryLiveEntryHoldsItsName)
{
    put ("GPSCONFG.TXT", "hidden settings\n");
    mtool ("mattrib", {"-i", "IMG", "+h", "::GPSCONFG.TXT"});
    put ("GPS00000.TXT", "system file");
    mtool ("mattrib", {"-i", "IMG", "+s", "::GPS00000.TXT"});
    put ("GPS00001.TXT", "hidden system read-only file");
    mtool ("mattrib", {"-i", "IMG", "+h", "+s", "+r", "::GPS00001.TXT"});
    mtool ("mmd", {"-i", "IMG", "::GPS00002.TXT"});
    mtool ("mlabel", {"-i", "IMG", "::GPS00004TXT"});
    mount ();

    struct row
    {
        const char *legend;
        const char *name;
        fat_handle_t create;             // result of creating the name
        fat_handle_t read;               // result of opening it for reading (0: opens)
        std::optional<std::string> data; // what reading it delivers
    };
    const row rows [] = {
        {"hidden file", "gpsconfg.txt", FAT_ERROR_EXISTS, 0, "hidden settings\n"},
        {"system file", "GPS00000.TXT", FAT_ERROR_EXISTS, 0, "system file"},
        {"hidden, system and read-only", "GPS00001.TXT", FAT_ERROR_EXISTS, 0, "hidden system read-only file"},
        {"directory", "GPS00002.TXT", FAT_ERROR_EXISTS, FAT_ERROR_NOT_FOUND, std::nullopt},
        {"no entry", "GPS00003.TXT", 0, FAT_ERROR_NOT_FOUND, std::nullopt},
        {"volume label", "GPS00004.TXT", 0, FAT_ERROR_NOT_FOUND, std::nullopt},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        const fat_handle_t read = fat_open (r.name, FAT_OPT_READ);
        EXPECT_EQ (read < 0 ? read : 0, r.read);
        if (read >= 0)
        {
            EXPECT_EQ (fat_get (read), r.data);
            EXPECT_EQ (fat_close (read), FAT_ERROR_NONE);
        }
        const fat_handle_t created = fat_open (r.name, FAT_OPT_WRITE);
        EXPECT_EQ (created < 0 ? created : 0, r.create);
        if (created >= 0)
        {
            EXPECT_EQ (fat_put (created, r.legend), FAT_ERROR_NONE);
            EXPECT_EQ (fat_close (created), FAT_ERROR_NONE);
        }
    }

    // The output files' search: the first number whose name can be created.
    unsigned int number = 0;
    char name [16];
    fat_handle_t out = FAT_ERROR_EXISTS;
    for (; out == FAT_ERROR_EXISTS && number < 10; number++)
    {
        std::snprintf (name, sizeof (name), "GPS%05u.TXT", number);
        out = fat_open (name, FAT_OPT_WRITE);
    }
    ASSERT_GE (out, 0);
    EXPECT_STREQ (name, "GPS00005.TXT");
    EXPECT_EQ (fat_put (out, "logged"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_close (out), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);

    expect_fsck_clean ();
    EXPECT_EQ (image_.read ("GPSCONFG.TXT"), std::optional<std::string> ("hidden settings\n"));
    EXPECT_EQ (image_.read ("GPS00000.TXT"), std::optional<std::string> ("system file"));
    EXPECT_EQ (image_.read ("GPS00003.TXT"), std::optional<std::string> ("no entry"));
    EXPECT_EQ (image_.read ("GPS00004.TXT"), std::optional<std::string> ("volume label"));
    EXPECT_EQ (image_.read ("GPS00005.TXT"), std::optional<std::string> ("logged"));
}

// Deleting a file takes the long-name parts that belong to its short entry
// (the run directly before it, with its checksum and ordinals), also across
// a sector boundary, and nothing else; the freed entries are reused without
// leaving parts that point at the wrong short entry.
TEST_F (FatForeign, DeletingAFileTakesItsLongNameAlong)
{
    // Entries: 0-2 "first long name.txt", 3-5 "second long file name.txt",
    // 6-13 short names, 14-16 "crossing the sector.txt" (its short entry in
    // the second directory sector).
    put ("first long name.txt", test_data (700, 1));
    put ("second long file name.txt", test_data (1500, 2));
    for (unsigned int i = 6; i <= 13; i++)
        put ("F" + std::to_string (i) + ".TXT", test_data (100, i));
    put ("crossing the sector.txt", test_data (2000, 3));
    ASSERT_EQ (entry (2).substr (0, 11), "FIRSTL~1TXT");
    ASSERT_EQ (entry (5).substr (0, 11), "SECOND~1TXT");
    ASSERT_EQ (entry (6).substr (0, 11), "F6      TXT");
    ASSERT_EQ (entry (14) [11], '\x0F');
    ASSERT_EQ (entry (16).substr (0, 11), "CROSSI~1TXT");
    expect_fsck_clean ();

    mount ();
    EXPECT_EQ (fat_unlink ("FIRSTL~1.TXT"), FAT_ERROR_NONE);
    EXPECT_EQ (fat_unlink ("F6.TXT"), FAT_ERROR_NONE) << "after the short entry of a long name";
    EXPECT_EQ (fat_unlink ("CROSSI~1.TXT"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    for (const unsigned int deleted : {0u, 1u, 2u, 6u, 14u, 15u, 16u})
        EXPECT_EQ (entry (deleted) [0], '\xE5') << "entry " << deleted;
    for (const unsigned int kept : {3u, 4u, 5u, 7u})
        EXPECT_NE (entry (kept) [0], '\xE5') << "entry " << kept;
    expect_fsck_clean ();
    EXPECT_NE (listing ().find ("second long file name.txt"), std::string::npos) << listing ();

    // New files fill the freed entries, first to last.
    mount ();
    for (unsigned int i = 0; i < 7; i++)
        ASSERT_EQ (fat_put_file ("NEW" + std::to_string (i) + ".TXT", test_data (300, 20 + i)),
                   FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (entry (16).substr (0, 11), "NEW6    TXT");
    expect_fsck_clean ();
    EXPECT_EQ (image_.read ("second long file name.txt"), std::optional<std::string> (test_data (1500, 2)));
    for (unsigned int i = 0; i < 7; i++)
        EXPECT_EQ (image_.read ("NEW" + std::to_string (i) + ".TXT"),
                   std::optional<std::string> (test_data (300, 20 + i)));
}

// Long-name parts whose checksum is not that of the short entry after them
// (the short name was changed by a system that ignores long names) are not
// its parts: deleting the file leaves them.
TEST_F (FatForeign, PartsOfAnotherNameStay)
{
    put ("a name of some length.txt", "x");
    ASSERT_EQ (entry (2).substr (0, 11), "ANAMEO~1TXT");
    image_.poke (root_dir () + 2 * 32, "RENAMED TXT");
    const std::string part0 = entry (0), part1 = entry (1);
    mount ();
    EXPECT_EQ (fat_unlink ("RENAMED.TXT"), FAT_ERROR_NONE);
    ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (entry (2) [0], '\xE5');
    EXPECT_EQ (entry (0), part0);
    EXPECT_EQ (entry (1), part1);
}

// A write whose data sector fails after it allocated and linked a new
// cluster takes the cluster back: after closing, no chain runs past the
// file's size.
TEST_F (FatForeign, AFailedWriteLeavesNoClusterBeyondTheSize)
{
    struct row
    {
        const char *legend;
        unsigned int sectors_per_cluster;
        unsigned int before; // bytes written before the failing write
        unsigned int piece;  // the failing write
        fat_options_t options;
    };
    const row rows [] = {
        {"first cluster of an empty file, whole sector", 1, 0, 512, 0},
        {"second cluster, part of a sector", 1, 512, 100, 0},
        {"third cluster of four-sector clusters, sync option", 4, 4096, 1024, FAT_OPT_SYNC},
        {"first cluster, sync option, part of a sector", 4, 0, 10, FAT_OPT_SYNC},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        make ({"failed write", r.sectors_per_cluster, 2, 64, r.sectors_per_cluster == 1 ? 2300u : 8600u, 0});
        mount ();
        const fat_handle_t h = fat_open ("PART.BIN", static_cast<fat_options_t> (FAT_OPT_WRITE | r.options));
        ASSERT_GE (h, 0);
        const std::string data = test_data (r.before + r.piece, 30);
        if (r.before > 0)
        {
            ASSERT_EQ (fat_put (h, data.substr (0, r.before)), FAT_ERROR_NONE);
        }
        // The first sector of the next cluster (an empty volume fills from
        // cluster 2 on) does not take the write.
        const unsigned int cluster_bytes = r.sectors_per_cluster * 512;
        const unsigned int cluster = 2 + (r.before + cluster_bytes - 1) / cluster_bytes;
        emu_spi_fault_t f;
        f.command = 0x58;
        f.any_sector = FALSE;
        f.sector = static_cast<std::uint32_t> ((root_dir () + 64 * 32) / 512 +
                                               (cluster - 2) * r.sectors_per_cluster);
        f.count = 1;
        f.silent = TRUE;
        emu_spi_fault_set (f);
        unsigned int actual = 99;
        EXPECT_EQ (fat_write (h, reinterpret_cast<const unsigned char *> (data.data ()) + r.before, r.piece,
                              &actual),
                   FAT_ERROR_WRITE);
        EXPECT_EQ (actual, 0u);
        emu_spi_fault_clear ();
        fat_filesize_t size = 0;
        EXPECT_EQ (fat_tell (h, &size), FAT_ERROR_NONE);
        EXPECT_EQ (size, r.before);
        EXPECT_EQ (fat_close (h), FAT_ERROR_NONE);
        ASSERT_EQ (fat_term (), FAT_ERROR_NONE);
        expect_fsck_clean ();
        EXPECT_EQ (image_.read ("PART.BIN"), std::optional<std::string> (data.substr (0, r.before)));
    }
}
} // namespace
