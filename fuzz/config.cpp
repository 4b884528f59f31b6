// GPSCONFG.TXT and the "--cfg_" arguments, decoded with the application's
// own table of settings. The input:
//
//   byte 0        bit 0: the file is on the card; bit 1: the card is a FAT16
//                 volume in the emulated card's memory (else a host
//                 directory); bit 2: "--cfg-nowrite" comes first
//   arguments     NUL-terminated, up to an empty one (at most 16)
//   the rest      the file's content
//
// cfg_init gives a result (FALSE for a NUL byte in the file or an argument
// too long), every stored string stays terminated in its 32
// bytes, and the pipeline takes the loaded settings: the format stage is
// set up from them and formats a line. The items get their start values
// back before every input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/mod_settings.h"
#include "fuzz_board.h"
#include "fuzz_card.h"
#include "gps/mod_gpsformat.h"
#include "storage/mod_filefatfs.h"

namespace
{
// The items' values as the program starts.
std::vector<std::string> fuzz_settings_at_start;

void *fuzz_item_storage (const cfg_item_t &item, std::size_t *size)
{
    switch (item.type)
    {
        case t_string:
            *size = sizeof (cfg_data_string_t);
            return *item.data.d_string;
        case t_integer:
            *size = sizeof (cfg_data_integer_t);
            return item.data.d_integer;
        default:
            *size = sizeof (cfg_data_boolean_t);
            return item.data.d_boolean;
    }
}

void fuzz_settings_snapshot ()
{
    for (unsigned int i = 0; i < cfg_config.item_size; i++)
    {
        std::size_t size = 0;
        const void *storage = fuzz_item_storage (cfg_config.item_list [i], &size);
        fuzz_settings_at_start.emplace_back (static_cast<const char *> (storage), size);
    }
}

void fuzz_settings_restore ()
{
    for (unsigned int i = 0; i < cfg_config.item_size; i++)
    {
        std::size_t size = 0;
        void *storage = fuzz_item_storage (cfg_config.item_list [i], &size);
        std::memcpy (storage, fuzz_settings_at_start [i].data (), size);
    }
}

fuzz_temp_dir *fuzz_dir = nullptr;

// The file on the card as the input gives it.
void fuzz_put_file (bool image, const unsigned char *data, std::size_t size)
{
    if (!image)
    {
        fuzz_file_write (fuzz_dir->file (cfg_config.filename), data, size);
        return;
    }
    const fat_handle_t handle = fat_open (cfg_config.filename, FAT_OPT_WRITE);
    FUZZ_CHECK (handle >= 0);
    unsigned int actual = 0;
    if (size > 0)
        FUZZ_CHECK (fat_write (handle, data, static_cast<unsigned int> (size), &actual) == FAT_ERROR_NONE);
    FUZZ_CHECK (fat_close (handle) == FAT_ERROR_NONE);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int *, char ***)
{
    fuzz_settings_snapshot ();
    static fuzz_temp_dir dir;
    fuzz_dir = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool present = (data [0] & 1U) != 0;
    const bool image = (data [0] & 2U) != 0;
    const bool nowrite = (data [0] & 4U) != 0;

    std::vector<std::string> args{"zendrel"};
    if (nowrite)
        args.emplace_back ("--cfg-nowrite");
    std::size_t at = 1;
    while (at < size && args.size () < 18)
    {
        const void *nul = std::memchr (data + at, 0, size - at);
        const std::size_t length =
            (nul != nullptr)
                ? static_cast<std::size_t> (static_cast<const std::uint8_t *> (nul) - (data + at))
                : size - at;
        const std::string arg (reinterpret_cast<const char *> (data + at), length);
        at += length + 1;
        if (arg.empty ())
            break;
        args.push_back (arg);
    }
    if (at > size)
        at = size;
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back (arg.data ());
    argv.push_back (nullptr);

    fuzz_settings_restore ();
    fuzz_board_start ();
    std::error_code ignored;
    std::filesystem::remove (fuzz_dir->file (cfg_config.filename), ignored);
    if (image)
    {
        fuzz_card_format ();
    }
    else
    {
        std::free (emu_file_dir);
        emu_file_dir = ::strdup (fuzz_dir->path ().c_str ());
    }
    const fat_config_t fat{};
    FUZZ_CHECK (fat_init (&fat) == FAT_ERROR_NONE);
    if (present)
        fuzz_put_file (image, data + at, size - at);

    const boolean loaded = cfg_init (&cfg_config, static_cast<int> (args.size ()), argv.data ());
    // A NUL byte in a file that is decoded whole, and an argument too long,
    // are refused.
    if (present && size - at <= 24575 && std::memchr (data + at, 0, size - at) != nullptr)
        FUZZ_CHECK (!loaded);
    for (const std::string &arg : args)
        if (arg.rfind ("--cfg_", 0) == 0 && arg.size () - 6 > 63)
            FUZZ_CHECK (!loaded);
    for (unsigned int i = 0; i < cfg_config.item_size; i++)
    {
        const cfg_item_t &item = cfg_config.item_list [i];
        if (item.type == t_string)
            FUZZ_CHECK (std::memchr (*item.data.d_string, 0, sizeof (cfg_data_string_t)) != nullptr);
    }

    // The loaded settings set the pipeline up.
    gps_config_t config;
    app_settings_map (&config);
    gps_format_reset ();
    FUZZ_CHECK (gps_format_init (&config.format));
    unsigned char line [GPS_LINE_SIZE] =
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
    FUZZ_CHECK (gps_format_process (line, GPS_LINE_SIZE) < GPS_LINE_SIZE);
    static_cast<void> (gps_format_term (line, GPS_LINE_SIZE));
    gps_format_reset ();

    FUZZ_CHECK (fat_term () == FAT_ERROR_NONE);
    std::free (emu_file_dir);
    emu_file_dir = nullptr;
    fuzz_board_stop ();
    return 0;
}
