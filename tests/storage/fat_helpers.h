// Helpers of the FAT16 tests: test data, whole-file writes and reads through
// the firmware, and a mounted volume on an image made by mkfs.fat.
#ifndef ZENDREL_TESTS_STORAGE_FAT_HELPERS_H
#define ZENDREL_TESTS_STORAGE_FAT_HELPERS_H

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "storage/mod_filefatfs.h"
#include "storage_fixture.h"

// Produces repeatable test bytes, moves whole files through fat_open, fat_write, fat_read and
// fat_close, and puts a FAT16 image under the firmware. The write and read helpers cut the data
// into odd-sized pieces, so transfers begin and end inside sectors as well as on their borders. In
// the fixture, make has to run before mount, because it sets image_ and selects it as the card.
// The offset helpers also depend on image_ and take the layout from the boot sector of the image
// itself.
inline std::string test_data (std::size_t length, unsigned int seed)
{
    std::string data (length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; i++)
    {
        x = x * 1103515245u + 12345u;
        data [i] = static_cast<char> (x >> 24);
    }
    return data;
}

// Writes data in pieces of varying size (some whole sectors, some not).
inline fat_error_t fat_put (fat_handle_t handle, const std::string &data)
{
    static const unsigned int pieces [] = {512, 1, 700, 3, 1024, 511, 2048, 77, 4096};
    std::size_t offset = 0;
    for (unsigned int i = 0; offset < data.size (); i++)
    {
        const unsigned int want = pieces [i % (sizeof (pieces) / sizeof (pieces [0]))];
        const unsigned int piece =
            static_cast<unsigned int> (std::min<std::size_t> (want, data.size () - offset));
        unsigned int actual = 0;
        const fat_error_t error = fat_write (
            handle, reinterpret_cast<const unsigned char *> (data.data ()) + offset, piece, &actual);
        if (error != FAT_ERROR_NONE)
            return error;
        // A write that reports success but takes fewer bytes ends with -100, chosen by this
        // helper, so that a short write does not pass for a complete one.
        if (actual != piece)
            return -100;
        offset += piece;
    }
    return FAT_ERROR_NONE;
}

// Creates name with data and closes it.
inline fat_error_t fat_put_file (const std::string &name, const std::string &data)
{
    const fat_handle_t handle = fat_open (name.c_str (), FAT_OPT_WRITE);
    if (handle < 0)
        return handle;
    // The handle is closed even after a failed write, and the error of the write then wins over
    // that of the close.
    const fat_error_t error = fat_put (handle, data);
    const fat_error_t closed = fat_close (handle);
    return error != FAT_ERROR_NONE ? error : closed;
}

// Everything the handle still delivers, in pieces of 333 and 512 bytes.
inline std::string fat_get (fat_handle_t handle, fat_error_t *error = nullptr)
{
    std::string data;
    unsigned char buffer [512];
    for (unsigned int i = 0;; i++)
    {
        const unsigned int piece = (i % 2 == 0) ? 333 : 512;
        unsigned int actual = 0;
        const fat_error_t e = fat_read (handle, buffer, piece, &actual);
        if (error != nullptr)
            *error = e;
        // A read of 0 bytes without an error marks the end. A file of 1000 bytes comes as 333, 512
        // and 155 bytes and then 0. After an error the bytes read before it are still returned.
        if (e != FAT_ERROR_NONE || actual == 0)
            break;
        data.append (reinterpret_cast<const char *> (buffer), actual);
    }
    return data;
}

inline std::optional<std::string> fat_get_file (const std::string &name)
{
    const fat_handle_t handle = fat_open (name.c_str (), FAT_OPT_READ);
    if (handle < 0)
        return std::nullopt;
    fat_error_t error = 0;
    std::string data = fat_get (handle, &error);
    fat_close (handle);
    if (error != FAT_ERROR_NONE)
        return std::nullopt;
    return data;
}

// A card image made by mkfs.fat, chosen as the card of the test.
class FatVolume : public StorageManual
{
  protected:
    void make (const fat_geometry &geometry)
    {
        std::string error;
        std::remove (dir_.file ("card.img").c_str ());
        image_ = fat_image::make (dir_.file ("card.img"), geometry, &error);
        ASSERT_FALSE (image_.path.empty ()) << error;
        storage_use_image (image_.path);
    }

    static void mount ()
    {
        const fat_config_t config{};
        ASSERT_EQ (fat_init (&config), FAT_ERROR_NONE);
    }

    // Byte offset in the image of a sector of the volume.
    std::uint64_t at (std::uint64_t sector) const { return (image_.offset + sector) * 512; }
    unsigned int bpb (unsigned int offset, unsigned int size) const
    {
        const std::string b = image_.bytes (at (0) + offset, size);
        unsigned int v = 0;
        // The field is little-endian, so the value is built from its last byte down: bytes 34 12
        // give 0x12, then 0x12 * 256 + 0x34 = 0x1234. Without the cast, bytes from 0x80 up could
        // count as negative.
        for (unsigned int i = size; i-- > 0;)
            v = v * 256 + static_cast<unsigned char> (b [i]);
        return v;
    }
    unsigned int reserved () const { return bpb (14, 2); }
    unsigned int sectors_per_fat () const { return bpb (22, 2); }
    unsigned int sectors_per_cluster () const { return bpb (13, 1); }
    std::uint64_t root_dir () const { return at (reserved () + sectors_per_fat () * bpb (16, 1)); }
    // Copies count from 0 and an entry takes 2 bytes. With 1 reserved sector and 9 sectors per
    // FAT, the entry of cluster 3 in copy 1 is byte 6 of volume sector 10.
    std::uint64_t fat_entry (unsigned int copy, unsigned int cluster) const
    {
        return at (reserved () + copy * sectors_per_fat ()) + cluster * 2;
    }

    temp_dir dir_;
    fat_image image_;
};

#endif
