// A card image read without the firmware: its volume's kind and its root
// directory, through the firmware's own description of the on-card layout.
#include "tools/card_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/mod_filefatfs_disk.h"

namespace zendrel_log
{
namespace
{
using namespace filefatfs;

// Opens a card image read-only, tells its file system from the first sectors, and for a FAT16
// volume lists the root directory and turns an entry's cluster chain into byte ranges of the
// image. The classifying functions work on plain byte spans. card_image::open must succeed first,
// because it sets the descriptor, the volume's kind and its start sector, on which the other
// methods rely. An entry from root goes to runs, and the ranges found there go to read_runs. The
// allocation table is read on the first call of runs and kept for later files.
bool has (std::span<const unsigned char> s, std::size_t offset, const char *text)
{
    const std::size_t n = std::strlen (text);
    return s.size () >= offset + n && std::memcmp (s.data () + offset, text, n) == 0;
}

bool signed_sector (std::span<const unsigned char> s)
{
    // The size is tested first because a short image gives fewer bytes than a sector, and an
    // unreadable partition gives none.
    return s.size () >= FAT_SECTOR_SIZE && s [510] == 0x55 && s [511] == 0xAA;
}

// A boot sector starts with a jump over its parameters.
bool boot_sector (std::span<const unsigned char> s)
{
    // The signature alone does not tell a boot sector from a partition table, as both end in 0x55
    // 0xAA. The first byte, an x86 jump opcode, decides.
    return signed_sector (s) && (s [0] == 0xEB || s [0] == 0xE9);
}

volume_kind boot_kind (std::span<const unsigned char> s)
{
    // exFAT and NTFS are known by the name at offset 3. FAT32 has its type text at 82, behind its
    // longer parameter block, while FAT16 and FAT12 share one earlier place.
    if (has (s, 3, "EXFAT   "))
        return volume_kind::exfat;
    if (has (s, 3, "NTFS    "))
        return volume_kind::ntfs;
    if (has (s, 82, "FAT32"))
        return volume_kind::fat32;
    if (has (s, BS_FIL_SYS_TYPE, "FAT16"))
        return volume_kind::fat16;
    if (has (s, BS_FIL_SYS_TYPE, "FAT12"))
        return volume_kind::fat12;
    return volume_kind::other;
}

// The first of the four partition entries begins at 0x1BE, and its type is the fifth byte.
constexpr unsigned int PART1_TYPE = 0x1BE + 4;

// The ext superblock: its magic number and the feature words that tell a
// journal (ext3) and extents, 64-bit block numbers or flexible groups
// (ext4).
constexpr unsigned int EXT_MAGIC_AT = 56;
constexpr unsigned int EXT_MAGIC = 0xEF53;
constexpr unsigned int EXT_COMPAT_AT = 92;
constexpr unsigned int EXT_INCOMPAT_AT = 96;
constexpr std::uint32_t EXT_COMPAT_JOURNAL = 0x4;
constexpr std::uint32_t EXT_INCOMPAT_EXT4 = 0x40 | 0x80 | 0x200;
} // namespace

volume_kind ext_of (std::span<const unsigned char> superblock)
{
    // The incompatible features word ends at byte 100, the furthest read here, so this one size
    // check covers the fields below as well.
    if (superblock.size () < EXT_INCOMPAT_AT + 4 || ld_word (superblock.data () + EXT_MAGIC_AT) != EXT_MAGIC)
        return volume_kind::none;
    // Tested before the journal, because an ext4 volume commonly has a journal too and would
    // otherwise be taken for ext3.
    if ((ld_dword (superblock.data () + EXT_INCOMPAT_AT) & EXT_INCOMPAT_EXT4) != 0)
        return volume_kind::ext4;
    if ((ld_dword (superblock.data () + EXT_COMPAT_AT) & EXT_COMPAT_JOURNAL) != 0)
        return volume_kind::ext3;
    return volume_kind::ext2;
}

const char *volume_name (volume_kind kind)
{
    switch (kind)
    {
        case volume_kind::none:
            return "no card image";
        case volume_kind::fat16:
            return "a FAT16 image";
        case volume_kind::fat12:
            return "a FAT12 image";
        case volume_kind::fat32:
            return "a FAT32 image";
        case volume_kind::exfat:
            return "an exFAT image";
        case volume_kind::ntfs:
            return "an NTFS image";
        case volume_kind::ext2:
            return "an ext2 volume";
        case volume_kind::ext3:
            return "an ext3 volume";
        case volume_kind::ext4:
            return "an ext4 volume";
        // There is no default, so a compiler that checks switches over enums can point out a kind
        // added later without a name.
        case volume_kind::other:
            break;
    }
    return "a disk image of an unknown file system";
}

std::optional<std::uint32_t> partition_start (std::span<const unsigned char> sector0)
{
    // A boot sector in sector 0 means that the volume fills the whole card without a partition
    // table. The bytes at 0x1BE are then not a partition entry.
    if (!signed_sector (sector0) || boot_sector (sector0))
        return std::nullopt;
    const unsigned char status = sector0 [0x1BE];
    // An entry in use has status 0x00 (inactive) or 0x80 (active) and a type other than 0.
    // Anything else is not taken for a partition table.
    if ((status != 0x00 && status != 0x80) || sector0 [PART1_TYPE] == 0)
        return std::nullopt;
    // The start is not compared with the image's size here; a start past the end shows when the
    // caller's read fails.
    return ld_dword (sector0.data () + MBR_PART1_LBA);
}

volume_kind volume_of (std::span<const unsigned char> sector0, std::span<const unsigned char> partition)
{
    if (boot_sector (sector0))
        return boot_kind (sector0);
    if (!partition_start (sector0))
        return volume_kind::none;
    // What the partition's own boot sector says goes before the type byte in the table. An empty
    // span is allowed and falls through to that byte.
    if (boot_sector (partition))
        return boot_kind (partition);
    switch (sector0 [PART1_TYPE])
    {
        case 0x01:
            return volume_kind::fat12;
        case 0x04:
        case 0x06:
        case 0x0E:
            return volume_kind::fat16;
        case 0x0B:
        case 0x0C:
            return volume_kind::fat32;
        case 0x07:
            return volume_kind::ntfs;
        default:
            return volume_kind::other;
    }
}

std::optional<fat_date> fat_entry_date (std::uint16_t word)
{
    // The day is in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 in the bits
    // above. 0x5821 gives day 1, month 1 and 44, so January 1st 2024. A word of 0, a date not set,
    // has day 0 and gives no date.
    const int day = word & 0x1F;
    const int month = (word >> 5) & 0x0F;
    if (day == 0 || month == 0 || month > 12)
        return std::nullopt;
    return fat_date{1980 + (word >> 9), month, day};
}

card_image::~card_image ()
{
    // Closing the descriptor also gives up the shared lock taken in open.
    if (fd_ >= 0)
        ::close (fd_);
}

bool card_image::open (const std::string &path)
{
    fd_ = ::open (path.c_str (), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
    {
        error = "cannot open '" + path + "': " + std::strerror (errno);
        return false;
    }
    struct stat info
    {
    };
    // A directory can be opened for reading too, so it gets this far and is turned away here.
    if (::fstat (fd_, &info) != 0 || !(S_ISREG (info.st_mode) || S_ISBLK (info.st_mode)))
    {
        error = "'" + path + "' is neither a file, a block device nor a directory";
        return false;
    }
    block_ = S_ISBLK (info.st_mode);
    // Seeking to the end also gives the size of a block device, for which fstat reports 0. If that
    // fails, 0 stands for an unknown size, and runs then leaves out its check against the image's
    // end.
    const off_t end = ::lseek (fd_, 0, SEEK_END);
    bytes_ = end > 0 ? static_cast<std::uint64_t> (end) : 0;

    sector0_.resize (FAT_SECTOR_SIZE);
    const ssize_t got = ::pread (fd_, sector0_.data (), sector0_.size (), 0);
    if (got < 0)
    {
        error = "cannot read '" + path + "': " + std::strerror (errno);
        return false;
    }
    // A file shorter than a sector is no error: the vector shrinks to what was read, and the size
    // checks of the classifying functions turn it into "no card image".
    sector0_.resize (static_cast<std::size_t> (got));
    start_ = partition_start (sector0_);
    std::vector<unsigned char> partition;
    // A partition that cannot be read is passed on as empty, because read has already sized the
    // vector and its bytes would mean nothing.
    if (start_ && !read (*start_, partition))
        partition.clear ();
    kind_ = volume_of (sector0_, partition);
    if (kind_ == volume_kind::none || kind_ == volume_kind::other)
    {
        // An ext volume keeps its first sectors free for a boot loader.
        std::vector<unsigned char> superblock;
        // The superblock lies 1024 bytes into the volume, which is sector 2. Without a partition
        // table the volume starts at sector 0.
        if (read (start_.value_or (0) + 2, superblock, 2))
            if (const volume_kind ext = ext_of (superblock); ext != volume_kind::none)
                kind_ = ext;
    }
    // A volume without a partition table starts at the image's first sector. For an image with no
    // volume the start stays empty.
    if (!start_ && kind_ != volume_kind::none)
        start_ = 0;
    // The logger's emulator holds its card image locked while it writes.
    if (kind_ == volume_kind::fat16 && ::flock (fd_, LOCK_SH | LOCK_NB) != 0)
    {
        error = "'" + path + "' is in use by another process that writes it";
        return false;
    }
    return true;
}

bool card_image::read (std::uint64_t sector, std::vector<unsigned char> &out, std::size_t count) const
{
    // The vector gets its full size before the read, so after a false return its size says nothing
    // about its content. The sector counts from the start of the image, not of the volume.
    out.resize (count * FAT_SECTOR_SIZE);
    const ssize_t got =
        ::pread (fd_, out.data (), out.size (), static_cast<off_t> (sector * FAT_SECTOR_SIZE));
    return got == static_cast<ssize_t> (out.size ());
}

std::vector<root_entry> card_image::root () const
{
    std::vector<root_entry> entries;
    std::vector<unsigned char> boot;
    // An empty list can mean another kind of volume or a failed read as well as an empty
    // directory.
    if (kind_ != volume_kind::fat16 || !start_ || !read (*start_, boot))
        return entries;
    const std::uint32_t reserved = ld_word (boot.data () + BPB_RSVD_SEC_CNT);
    const std::uint32_t fats = boot [BPB_NUM_FATS];
    const std::uint32_t fat_size = ld_word (boot.data () + BPB_FAT_SZ_16);
    const std::uint32_t count = ld_word (boot.data () + BPB_ROOT_ENT_CNT);
    // The root directory follows the reserved sectors and the copies of the allocation table: with
    // 1 reserved sector and 2 copies of 32 sectors, it starts 65 sectors into the volume.
    const std::uint64_t first = *start_ + reserved + static_cast<std::uint64_t> (fats) * fat_size;
    std::vector<unsigned char> dir;
    if (count == 0 ||
        !read (first, dir, (count + FAT_DIR_ENTRIES_PER_SECTOR - 1) / FAT_DIR_ENTRIES_PER_SECTOR))
        return entries;
    for (std::uint32_t i = 0; i < count; i++)
    {
        const unsigned char *e = dir.data () + static_cast<std::size_t> (i) * FAT_DIR_ENTRY_SIZE;
        // A free entry marks the end of the directory, so whatever stands behind it is not read.
        if (e [DIR_NAME] == DIR_ENTRY_FREE)
            break;
        if (e [DIR_NAME] == DIR_ENTRY_DELETED || (e [DIR_ATTR] & DIR_ATTR_SKIP_FILE) != 0 ||
            (e [DIR_ATTR] & DIR_ATTR_LONG_NAME_MASK) == DIR_ATTR_LONG_NAME)
            continue;
        std::string base (reinterpret_cast<const char *> (e), 8);
        std::string ext (reinterpret_cast<const char *> (e) + 8, 3);
        // Names are padded with blanks to 8 and 3 characters. For blanks alone the search gives
        // npos, and npos + 1 is 0, so the whole string goes.
        base.erase (base.find_last_not_of (' ') + 1);
        ext.erase (ext.find_last_not_of (' ') + 1);
        // A name that really begins with 0xE5 is stored with 0x05, because 0xE5 marks a deleted
        // entry. Putting it back has to come after the test for deleted entries.
        if (!base.empty () && base [0] == 0x05)
            base [0] = static_cast<char> (0xE5);
        root_entry entry;
        entry.name = ext.empty () ? base : base + "." + ext;
        entry.size = ld_dword (e + DIR_FILE_SIZE);
        entry.written = fat_entry_date (ld_word (e + DIR_WRT_DATE));
        entry.created = fat_entry_date (ld_word (e + DIR_CRT_DATE));
        // A write time that is no time of day (hour 24 to 31, minute 60 to
        // 63, seconds 60 to 62) is a damaged entry: its date is not taken
        // either.
        const std::uint16_t t = ld_word (e + DIR_WRT_TIME);
        // Seconds are stored in steps of two: 0xBF7D is hour 23, minute 59 and 29 steps, so
        // 23:59:58.
        const int hour = t >> 11, minute = (t >> 5) & 0x3F, seconds = (t & 0x1F) * 2;
        if (hour >= 24 || minute >= 60 || seconds >= 60)
            entry.written.reset ();
        if (entry.written)
            entry.written_secs = hour * 3600 + minute * 60 + seconds;
        entry.first_cluster = ld_word (e + DIR_FST_CLUS_LO);
        entries.push_back (entry);
    }
    return entries;
}

std::optional<card_image::geometry> card_image::volume_geometry () const
{
    std::vector<unsigned char> boot;
    if (kind_ != volume_kind::fat16 || !start_ || !read (*start_, boot))
        return std::nullopt;
    geometry g;
    g.per_cluster = boot [BPB_SEC_PER_CLUS];
    g.reserved = ld_word (boot.data () + BPB_RSVD_SEC_CNT);
    const std::uint32_t fats = boot [BPB_NUM_FATS];
    g.fat_size = ld_word (boot.data () + BPB_FAT_SZ_16);
    const std::uint32_t root_sectors =
        (ld_word (boot.data () + BPB_ROOT_ENT_CNT) + FAT_DIR_ENTRIES_PER_SECTOR - 1) /
        FAT_DIR_ENTRIES_PER_SECTOR;
    // The 16-bit sector count is 0 when the number is kept in the 32-bit field instead.
    std::uint32_t total = ld_word (boot.data () + BPB_TOT_SEC_16);
    if (total == 0)
        total = ld_dword (boot.data () + BPB_TOT_SEC_32);
    g.data_first = g.reserved + fats * g.fat_size + root_sectors;
    // These checks protect the line below: 0 sectors per cluster would divide by zero, and a total
    // not beyond the first data sector would leave no data area or wrap the unsigned difference.
    if (g.per_cluster == 0 || g.fat_size == 0 || total <= g.data_first)
        return std::nullopt;
    // Clusters are numbered from 2, so the highest number is the count plus 1. The cap of one less
    // than the last valid number keeps it within the valid ones.
    g.clusters = std::min<std::uint32_t> ((total - g.data_first) / g.per_cluster, FAT_CLUSTER_LAST_VALID - 1);
    return g;
}

std::uint64_t card_image::data_bytes () const
{
    const std::optional<geometry> g = volume_geometry ();
    return g ? static_cast<std::uint64_t> (g->clusters) * g->per_cluster * FAT_SECTOR_SIZE : 0;
}

std::optional<file_chain> card_image::runs (const root_entry &entry) const
{
    const std::optional<geometry> g = volume_geometry ();
    if (!g)
        return std::nullopt;
    // The copy read is the first one. It is cleared on failure, so that a later call tries again
    // instead of taking a partly filled table for a good one.
    if (fat_.empty () && !read (*start_ + g->reserved, fat_, g->fat_size))
    {
        fat_.clear ();
        return std::nullopt;
    }
    const std::size_t cluster_bytes = static_cast<std::size_t> (g->per_cluster) * FAT_SECTOR_SIZE;
    // A chain holds each cluster of the volume once at most: one that comes
    // back to a cluster it went through loops, and is read up to there.
    std::vector<bool> visited (g->clusters + 2U);
    std::size_t left = entry.size;
    file_chain found;
    std::uint32_t cluster = entry.first_cluster;
    // Called after the last run is stored, since the bytes read so far are summed from the runs;
    // cluster then holds the number that came back.
    const auto loop = [&] ()
    {
        std::size_t read = 0;
        for (const file_run &r : found.runs)
            read += r.bytes;
        found.damage = "its cluster chain comes back to cluster " + std::to_string (cluster) + " after " +
                       std::to_string (read) + " of its " + std::to_string (entry.size) +
                       " bytes; read that far";
        if (entry.size > static_cast<std::uint64_t> (g->clusters) * cluster_bytes)
            found.damage += " (the volume holds " +
                            std::to_string (static_cast<std::uint64_t> (g->clusters) * cluster_bytes) +
                            " bytes at most)";
    };
    // The entry's size sets how far the chain is followed, so an empty file gives no runs and its
    // first cluster is not looked at.
    while (left > 0)
    {
        // A run of adjacent clusters, read at once.
        const std::uint32_t first = cluster;
        std::size_t run = 0;
        bool looped = false;
        for (;;)
        {
            // Checked before the number indexes either table. A free entry or an end mark met
            // while bytes are still missing fails here too, and the file then gets no runs at all.
            if (cluster < 2 || cluster >= g->clusters + 2 || cluster * 2U + 2U > fat_.size ())
                return std::nullopt;
            if (visited [cluster])
            {
                looped = true;
                break;
            }
            visited [cluster] = true;
            run++;
            const std::uint32_t next = ld_word (fat_.data () + cluster * 2U);
            // The link of the cluster that completes the file is loaded but not checked, so a
            // chain need not close with an end mark.
            const bool last = run * cluster_bytes >= left;
            cluster = next;
            // The run already counts the current cluster, so first + run is its neighbour. In the
            // chain 5, 6, 7, 20 the run ends with 3 clusters, and the next begins at 20.
            if (last || next != first + run)
                break;
        }
        // The run is empty when its very first cluster had been visited before.
        if (run > 0)
        {
            const std::uint64_t sector =
                *start_ + g->data_first + static_cast<std::uint64_t> (first - 2) * g->per_cluster;
            // The last run is cut to the file's size, so slack behind its end is not handed out.
            const std::size_t bytes = std::min (left, run * cluster_bytes);
            // Clusters past the image's end (a volume larger than its
            // image): the firmware says where reading fails.
            if (bytes_ > 0 &&
                (sector * FAT_SECTOR_SIZE > bytes_ || bytes_ - sector * FAT_SECTOR_SIZE < bytes))
                return std::nullopt;
            // Stored as a byte offset from the start of the image, the form that read_runs passes
            // to pread.
            found.runs.push_back ({sector * FAT_SECTOR_SIZE, bytes});
            left -= bytes;
        }
        if (looped)
        {
            loop ();
            break;
        }
    }
    return found;
}

bool card_image::read_runs (const std::vector<file_run> &runs, std::vector<unsigned char> &out) const
{
    std::size_t size = 0;
    for (const file_run &r : runs)
        size += r.bytes;
    out.resize (size);
    std::size_t done = 0;
    for (const file_run &r : runs)
    {
        // A short read counts as a failure, and the buffer, sized for the whole file beforehand,
        // is then only partly filled.
        if (::pread (fd_, out.data () + done, r.bytes, static_cast<off_t> (r.at)) !=
            static_cast<ssize_t> (r.bytes))
            return false;
        done += r.bytes;
    }
    return true;
}
} // namespace zendrel_log
