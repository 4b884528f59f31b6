// FAT16 card images for tests, made and checked by the real tools:
// mkfs.fat makes them, fsck.fat -n checks them, mtools reads and writes
// their files. A partitioned image gets its partition table from here
// (mkfs.fat --offset only places the volume).
#ifndef ZENDREL_TESTS_SUPPORT_FAT_IMAGE_H
#define ZENDREL_TESTS_SUPPORT_FAT_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct fat_geometry
{
    const char *legend;
    unsigned int sectors_per_cluster;
    unsigned int fats;
    unsigned int root_entries;
    unsigned int size_kb; // of the volume
    unsigned int offset;  // first sector of the volume; 0: no partition table
};

// The geometries the tests run on: 1 and 2 FATs, 1 to 64 sectors per
// cluster, 16 to 512 root entries, 16- and 32-bit total-sector fields, with
// and without a partition table.
std::vector<fat_geometry> fat_geometries ();

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class temp_dir
{
  public:
    temp_dir ();
    ~temp_dir ();
    temp_dir (const temp_dir &) = delete;
    temp_dir &operator= (const temp_dir &) = delete;
    const std::string &path () const { return path_; }
    std::string file (const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// TRUE when mkfs.fat, fsck.fat and the mtools are installed.
bool fat_tools_available ();

// Skips the test (GoogleTest) when those tools are missing.
#define SKIP_WITHOUT_FAT_TOOLS()                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (!fat_tools_available ())                                                                         \
            GTEST_SKIP () << "mkfs.fat, fsck.fat and mtools are needed (dosfstools, mtools)";                \
    } while (0)

struct fat_image
{
    std::string path;
    unsigned int offset = 0; // first sector of the volume

    // Makes the image with mkfs.fat; empty path on failure (message in error).
    static fat_image make (const std::string &path, const fat_geometry &geometry,
                           std::string *error = nullptr);

    // "path" or "path@@bytes", as mtools names the volume.
    std::string mtools_name () const;
    // fsck.fat -n on the volume: its output, and whether it found nothing.
    bool fsck_clean (std::string *report = nullptr) const;
    // The file's bytes as mcopy reads them; nothing when it is not there.
    std::optional<std::string> read (const std::string &name) const;
    // Puts a file on the volume with mcopy.
    bool write (const std::string &name, const std::string &content) const;
    // Names of the root directory's files, as mdir -b lists them ("NAME.EXT").
    std::vector<std::string> list () const;
    // The root directory as mdir lists it: names, sizes, write dates.
    std::string listing () const;
    // The 32-byte root directory entry of the file ("NAME.EXT"), read from
    // the image through its boot sector; nothing when it is not there.
    std::optional<std::string> root_entry (const std::string &name) const;
    // Free clusters, as fsck.fat -n -v counts them ("N/M clusters").
    long free_clusters () const;
    // Bytes of the image file at a byte offset.
    std::string bytes (std::uint64_t at, std::size_t length) const;
    void poke (std::uint64_t at, const std::string &data) const;
};

// What fsck.fat -n may report on a card after a power cut, a kill or a card
// fault, and why each loses nothing that a write had reported done:
// - "Reclaimed N unused clusters in M bytes": clusters that the FAT links but
//   no entry reaches (allocated for data whose entry update never came);
// - "File size is S bytes, cluster chain length is > C bytes." with
//   "Truncating file to S bytes.": a chain longer than the size in its
//   entry; the size is kept, the clusters past it are freed;
// - "FATs differ but appear to be intact." with "Using first FAT.": the cut
//   came between the writes of the FAT copies; the first, which is written
//   first, is the newer and is the one read.
// An entry whose size runs past its chain (fsck would cut the file: bytes
// reported written are lost), duplicates, cross-links, free clusters inside
// a chain, a damaged boot sector and everything else are damage: the lines
// that show it are returned.
std::string power_cut_damage (const std::string &report);

#endif
