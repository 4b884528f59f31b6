// The host tool's look at a card image before the firmware mounts it: the
// kind of volume, the partition table and the root directory of any bytes,
// and each listed file read straight from the image along its cluster
// chain. The input is the whole image, written to a file that is opened as
// a card. Opening a file always succeeds; the kind told agrees with the
// boot sector and partition table as they lie in the input; only a FAT16
// volume lists files, and every entry listed has a short name and real
// dates and times. A file's chain gives no more than its size and no more
// than the volume holds, all of it inside the image, and all of it unless
// its damage is said; its bytes read are the input's at those places.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_board.h"
#include "tools/card_image.h"

namespace
{
constexpr std::size_t SECTOR = 512;

fuzz_temp_dir *fuzz_dir = nullptr;
std::string fuzz_image;

// The input's bytes from sector at, count sectors; empty when the input
// ends before.
std::span<const unsigned char> sectors_of (std::span<const unsigned char> image, std::uint64_t at,
                                           std::size_t count)
{
    if (at > image.size () / SECTOR || image.size () - at * SECTOR < count * SECTOR)
        return {};
    return image.subspan (static_cast<std::size_t> (at * SECTOR), count * SECTOR);
}

bool is_ext (zendrel_log::volume_kind kind)
{
    using zendrel_log::volume_kind;
    return kind == volume_kind::ext2 || kind == volume_kind::ext3 || kind == volume_kind::ext4;
}

void check_date (const std::optional<zendrel_log::fat_date> &date)
{
    if (!date)
        return;
    FUZZ_CHECK (date->year >= 1980 && date->year <= 2107);
    FUZZ_CHECK (date->month >= 1 && date->month <= 12);
    FUZZ_CHECK (date->day >= 1 && date->day <= 31);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int *, char ***)
{
    fuzz_dir = new fuzz_temp_dir;
    fuzz_image = fuzz_dir->file ("card.img");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    using namespace zendrel_log;
    const std::span<const unsigned char> image (data, size);
    fuzz_file_write (fuzz_image, data, size);
    card_image card;
    FUZZ_CHECK (card.open (fuzz_image));
    FUZZ_CHECK (card.error.empty ());
    FUZZ_CHECK (!card.block_device ());
    const std::span<const unsigned char> head = card.head ();
    FUZZ_CHECK (head.size () == std::min (size, SECTOR));
    FUZZ_CHECK (std::equal (head.begin (), head.end (), image.begin ()));

    // The kind again, from the input itself: the boot sector, or the first
    // partition's; an ext superblock where neither tells a volume.
    const std::optional<std::uint32_t> start = partition_start (head);
    const std::span<const unsigned char> partition = start ? sectors_of (image, *start, 1) : image.first (0);
    const volume_kind told = volume_of (head, partition);
    const volume_kind ext = ext_of (sectors_of (image, start.value_or (0) + 2, 2));
    if (told == volume_kind::none || told == volume_kind::other)
        FUZZ_CHECK (card.kind () == (ext != volume_kind::none ? ext : told));
    else
        FUZZ_CHECK (card.kind () == told);
    FUZZ_CHECK (std::string (volume_name (card.kind ())).size () > 2);

    const std::vector<root_entry> root = card.root ();
    if (card.kind () != volume_kind::fat16)
        FUZZ_CHECK (root.empty ());
    FUZZ_CHECK (is_ext (card.kind ()) == (ext != volume_kind::none && card.kind () == ext));
    // A root directory holds at most 65535 entries of 32 bytes.
    FUZZ_CHECK (root.size () <= 65535 && root.size () * 32 <= size);
    for (const root_entry &e : root)
    {
        // Eight and three bytes with their padding dropped (a damaged name
        // may hold dots of its own).
        FUZZ_CHECK (e.name.size () <= 12);
        FUZZ_CHECK (e.name.empty () || e.name.back () != ' ');
        check_date (e.written);
        check_date (e.created);
        FUZZ_CHECK (e.written_secs >= 0 && e.written_secs < 86400);
        FUZZ_CHECK (e.written || e.written_secs == 0);
    }

    // Each file along its chain, as the tool reads a log (the first
    // entries: a chain is followed through the FAT each time).
    constexpr std::size_t CHAINS = 16;
    const std::uint64_t volume = card.data_bytes ();
    FUZZ_CHECK (card.bytes () == size);
    for (std::size_t i = 0; i < root.size () && i < CHAINS; i++)
    {
        const std::optional<file_chain> chain = card.runs (root [i]);
        if (!chain)
            continue;
        FUZZ_CHECK (card.kind () == volume_kind::fat16);
        std::uint64_t total = 0;
        for (const file_run &r : chain->runs)
        {
            FUZZ_CHECK (r.bytes > 0);
            FUZZ_CHECK (r.at <= size && size - r.at >= r.bytes);
            total += r.bytes;
        }
        FUZZ_CHECK (total <= root [i].size && total <= volume);
        FUZZ_CHECK (chain->damage.empty () == (total == root [i].size));
        std::vector<unsigned char> bytes;
        FUZZ_CHECK (card.read_runs (chain->runs, bytes));
        FUZZ_CHECK (bytes.size () == total);
        std::size_t done = 0;
        for (const file_run &r : chain->runs)
        {
            FUZZ_CHECK (std::memcmp (bytes.data () + done, data + r.at, r.bytes) == 0);
            done += r.bytes;
        }
    }
    return 0;
}
