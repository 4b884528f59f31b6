// A card image as it lies on the PC, read without the firmware: what kind
// of volume it holds, and the files of its root directory with their dates.
// The image is opened for reading only; a block device (a card in a card
// reader) serves as well as a file.
#ifndef ZENDREL_TOOLS_CARD_IMAGE_H
#define ZENDREL_TOOLS_CARD_IMAGE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zendrel_log
{
enum class volume_kind
{
    none,  // no boot sector or partition table: not an image at all
    fat16, // the logger's own kind
    fat12,
    fat32,
    exfat,
    ntfs,
    ext2, // the Linux file systems, told by their superblock
    ext3,
    ext4,
    other, // a boot sector or partition table of some other volume
};

// What a volume of that kind is called in a message ("a FAT32 image").
[[nodiscard]] const char *volume_name (volume_kind kind);

// The kind of volume whose first sector is sector0 (the whole card's first
// 512 bytes); partition the first sector of its first partition, when
// sector0 is a partition table and that sector could be read.
[[nodiscard]] volume_kind volume_of (std::span<const unsigned char> sector0,
                                     std::span<const unsigned char> partition = {});

// The kind of ext volume whose superblock (the volume's bytes 1024 to 2047)
// is superblock, or none.
[[nodiscard]] volume_kind ext_of (std::span<const unsigned char> superblock);

// Where the first partition starts (in 512-byte sectors), when sector0 is a
// partition table rather than a boot sector.
[[nodiscard]] std::optional<std::uint32_t> partition_start (std::span<const unsigned char> sector0);

struct fat_date
{
    int year = 0;
    int month = 0;
    int day = 0;
};

// One file of the root directory.
struct root_entry
{
    std::string name; // 8.3, as stored (upper case), "NAME.EXT"
    std::uint32_t size = 0;
    // The last write date, when it is a date and its time a time of day.
    std::optional<fat_date> written;
    std::optional<fat_date> created; // creation date, when it is a date
    int written_secs = 0;            // last write time of day, seconds (0 without written)
    std::uint16_t first_cluster = 0;
};

// Bytes of a file that lie one after the other on the image.
struct file_run
{
    std::uint64_t at = 0; // byte offset on the image
    std::size_t bytes = 0;
};

// Where a file's bytes lie, and what is wrong with its chain when it does
// not hold them all.
struct file_chain
{
    std::vector<file_run> runs;
    // When the chain loops: what was read of it (each cluster once), and
    // why the rest was not.
    std::string damage;
};

// An image opened read-only.
class card_image
{
  public:
    card_image () = default;
    card_image (const card_image &) = delete;
    card_image &operator= (const card_image &) = delete;
    ~card_image ();

    // Opens path for reading: a regular file or a block device. False with
    // error set otherwise.
    bool open (const std::string &path);

    // The first bytes of the image (up to 512).
    [[nodiscard]] std::span<const unsigned char> head () const { return sector0_; }
    [[nodiscard]] bool block_device () const { return block_; }
    [[nodiscard]] volume_kind kind () const { return kind_; }
    // The files of the FAT16 root directory, in directory order; nothing for
    // another kind of volume or when it cannot be read.
    [[nodiscard]] std::vector<root_entry> root () const;
    // Where the bytes of a file of the root directory lie: its cluster
    // chain in runs of adjacent clusters; nothing when the chain does not
    // hold the file's size (free, out of the volume, too short) or the FAT
    // cannot be read: the firmware's FAT code then says what is wrong. A
    // chain that comes back to a cluster it went through (which a size
    // larger than the volume's makes sure of) is read up to there, with its
    // damage said: never more than the volume holds. Every run lies within
    // the image.
    [[nodiscard]] std::optional<file_chain> runs (const root_entry &entry) const;
    // The bytes the volume's data area holds (0 when it is no FAT16 volume
    // or cannot be read): no file of it is longer.
    [[nodiscard]] std::uint64_t data_bytes () const;
    // The bytes of the whole image.
    [[nodiscard]] std::uint64_t bytes () const { return bytes_; }
    // Reads the runs into out, one read each; false when one fails.
    [[nodiscard]] bool read_runs (const std::vector<file_run> &runs, std::vector<unsigned char> &out) const;

    std::string error;

  private:
    struct geometry
    {
        std::uint32_t per_cluster = 0; // sectors
        std::uint32_t reserved = 0;    // sectors before the first FAT
        std::uint32_t fat_size = 0;    // sectors
        std::uint32_t data_first = 0;  // the data area's first sector, in the volume
        std::uint32_t clusters = 0;    // of the data area
    };
    [[nodiscard]] std::optional<geometry> volume_geometry () const;
    bool read (std::uint64_t sector, std::vector<unsigned char> &out, std::size_t count = 1) const;

    int fd_ = -1;
    bool block_ = false;
    std::uint64_t bytes_ = 0;
    std::vector<unsigned char> sector0_;
    mutable std::vector<unsigned char> fat_; // the first FAT, once a file was read
    std::optional<std::uint32_t> start_;     // of the volume, in sectors
    volume_kind kind_ = volume_kind::none;
};

// A date of a FAT directory entry, when it is one (day and month not 0).
[[nodiscard]] std::optional<fat_date> fat_entry_date (std::uint16_t word);
} // namespace zendrel_log

#endif
