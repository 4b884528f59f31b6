// The FAT16 mount and the file operations on a damaged card. The input:
//
//   byte 0        zero sectors added behind the image, in units of eight
//                 (a volume larger than the input, read as empty)
//   bytes 1-15    the operations, one byte each: bits 5-7 the operation,
//                 bits 0-4 its argument
//   the rest      the card image
//
// The image goes to a file that the emulated card serves. Mounting and
// every operation end with a result code, never a halt or an access outside
// a buffer; a read never delivers more than asked.
#include <array>
#include <cstdint>
#include <vector>

#include <unistd.h>

#include "fuzz_board.h"
#include "storage/mod_filefatfs.h"

namespace
{
constexpr std::size_t FUZZ_HEADER = 16;
// Bytes read from one file at most.
constexpr std::size_t FUZZ_READ_MAX = 256 * 1024;

const char *const fuzz_names [] = {"GPSCONFG.TXT", "GPS00000.TXT", "GPS00001.TXT", "ONE.TXT",
                                   "TWO.BIN",      "THREE.DAT",    "EMPTY.TXT",    "NEW"};

fuzz_temp_dir *fuzz_dir = nullptr;
std::string fuzz_image;

std::array<fat_handle_t, FAT_FILE_SLOTS + 1> fuzz_handles;

void fuzz_read_file (const char *name, unsigned int argument)
{
    const fat_handle_t handle = fat_open (name, FAT_OPT_READ);
    if (!FAT_HANDLE_VALID (handle))
        return;
    FUZZ_CHECK (handle < static_cast<fat_handle_t> (FAT_FILE_SLOTS));
    static std::array<unsigned char, 1024> buffer;
    const unsigned int pieces [] = {333, 512, 1, 1024};
    std::size_t total = 0;
    for (unsigned int i = 0; total < FUZZ_READ_MAX; i++)
    {
        const unsigned int piece = pieces [(i + argument) % 4];
        unsigned int actual = 0xFFFFFFFF;
        const fat_error_t error = fat_read (handle, buffer.data (), piece, &actual);
        FUZZ_CHECK (actual <= piece);
        total += actual;
        if (error != FAT_ERROR_NONE || actual == 0)
            break;
        fat_filesize_t told = 0;
        if (fat_tell (handle, &told) == FAT_ERROR_NONE)
            FUZZ_CHECK (told == total);
    }
    if (debug_trace)
        util_printf ("fuzz: read %s: %u bytes\n", name, static_cast<unsigned int> (total));
    static_cast<void> (fat_close (handle));
}

void fuzz_write (fat_handle_t handle, unsigned int argument)
{
    static std::array<unsigned char, 32 * 97 + 1> pattern = []
    {
        std::array<unsigned char, 32 * 97 + 1> p{};
        for (std::size_t i = 0; i < p.size (); i++)
            p [i] = static_cast<unsigned char> ('A' + i % 26);
        return p;
    }();
    const unsigned int length = 1 + argument * 97;
    unsigned int actual = 0xFFFFFFFF;
    const fat_error_t error = fat_write (handle, pattern.data (), length, &actual);
    FUZZ_CHECK (error != FAT_ERROR_NONE || actual == length);
    FUZZ_CHECK (error == FAT_ERROR_NONE || error < 0);
}

bool fuzz_mount ()
{
    const fat_config_t config{};
    return fat_init (&config) == FAT_ERROR_NONE;
}

void fuzz_operations (const std::uint8_t *ops)
{
    fuzz_handles.fill (-1);
    for (std::size_t i = 0; i < FUZZ_HEADER - 1; i++)
    {
        const unsigned int argument = ops [i] & 31U;
        fat_handle_t &slot = fuzz_handles [argument % fuzz_handles.size ()];
        const char *name = fuzz_names [argument % 8];
        switch (ops [i] >> 5)
        {
            case 0:
                fuzz_read_file (name, argument);
                break;
            case 1:
            {
                const fat_handle_t handle = fat_open (
                    name, static_cast<fat_options_t> (FAT_OPT_WRITE | ((argument & 8U) ? FAT_OPT_SYNC : 0)));
                if (FAT_HANDLE_VALID (handle))
                {
                    FUZZ_CHECK (handle < static_cast<fat_handle_t> (FAT_FILE_SLOTS));
                    fuzz_handles [static_cast<std::size_t> (handle)] = handle;
                }
                break;
            }
            case 2:
                for (const fat_handle_t handle : fuzz_handles)
                    if (FAT_HANDLE_VALID (handle))
                        fuzz_write (handle, argument);
                break;
            case 3:
                if (FAT_HANDLE_VALID (slot))
                    static_cast<void> (fat_close (slot));
                slot = -1;
                break;
            case 4:
                static_cast<void> (fat_unlink (name));
                break;
            case 5:
                static_cast<void> (fat_flush ());
                break;
            case 6:
            {
                // Time passes between two bursts of card work (the port off,
                // as every user leaves it): the FAT write-back runs.
                if (fat_suspend () != FAT_ERROR_NONE)
                    return;
                for (unsigned int t = 0; t < 6; t++)
                    emu_timer_step ();
                static_cast<void> (util_scheduler_process ());
                if (fat_resume () != FAT_ERROR_NONE)
                    return;
                fat_filesize_t size = 0;
                if (FAT_HANDLE_VALID (slot))
                    static_cast<void> (fat_tell (slot, &size));
                break;
            }
            default:
                // Unmount and mount again.
                fuzz_handles.fill (-1);
                if (fat_term () != FAT_ERROR_NONE)
                    return;
                if (!fuzz_mount ())
                    return;
                break;
        }
    }
    static_cast<void> (fat_term ());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int *, char ***)
{
    static fuzz_temp_dir dir;
    fuzz_dir = &dir;
    fuzz_image = dir.file ("card.img");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    if (size < FUZZ_HEADER)
        return 0;
    fuzz_file_write (fuzz_image, data + FUZZ_HEADER, size - FUZZ_HEADER);
    const std::size_t image_size = size - FUZZ_HEADER;
    const std::size_t padded = (image_size + 511) / 512 * 512 + static_cast<std::size_t> (data [0]) * 8 * 512;
    FUZZ_CHECK (::truncate (fuzz_image.c_str (), static_cast<off_t> (padded)) == 0);

    fuzz_board_start ();
    emu_spi_image_use (fuzz_image.c_str ());
    if (fuzz_mount ())
        fuzz_operations (data + 1);
    fuzz_board_stop ();
    return 0;
}
