// The emulated board under the reused firmware code.
#include "tools/log_board.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "app/mod_settings.h"
#include "config/mod_config.h"
#include "hal/emu/mod_lpc21XXemu.h"
#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

namespace zendrel_log
{
namespace
{
bool board_running = false;

void board_start (const char *image, const char *dir)
{
    debug_trace = FALSE;
    if (board_running)
        util_term ();
    emu_test_reset ();
    std::free (emu_file_dir);
    emu_file_dir = dir != nullptr ? ::strdup (dir) : nullptr;
    emu_spi_image_use (image);
    board_running = emu_test_start (FALSE) != FALSE;
    util_init ();
}

log_format format_of (gps_config_format_type_t format)
{
    switch (format)
    {
        case gps_config_format_raw:
            return log_format::raw;
        case gps_config_format_nmea:
            return log_format::nmea;
        case gps_config_format_kml:
            return log_format::kml;
        case gps_config_format_csv:
            return log_format::csv;
    }
    return log_format::kml;
}

// The whole file, or what could be read of it.
card_file read_file (const char *name, fat_handle_t handle)
{
    card_file file{name, {}, {}};
    std::array<unsigned char, 4096> buffer;
    for (;;)
    {
        unsigned int actual = 0;
        const fat_error_t error = fat_read (handle, buffer.data (), buffer.size (), &actual);
        file.data.insert (file.data.end (), buffer.begin (), buffer.begin () + actual);
        if (error != FAT_ERROR_NONE)
        {
            file.error = "reading failed after " + std::to_string (file.data.size ()) + " bytes (FAT error " +
                         std::to_string (error) + ")";
            break;
        }
        if (actual == 0)
            break;
    }
    (void) fat_close (handle);
    return file;
}
} // namespace

void board_ensure ()
{
    if (!board_running)
        board_start (nullptr, nullptr);
}

card_contents read_card (const std::string &path, bool image)
{
    card_contents card;
    board_start (image ? path.c_str () : nullptr, image ? nullptr : path.c_str ());
    const fat_config_t config{};
    const fat_error_t mounted = fat_init (&config);
    if (mounted != FAT_ERROR_NONE)
    {
        card.error = "no FAT16 volume could be mounted (FAT error " + std::to_string (mounted) + ")";
        board_start (nullptr, nullptr);
        return card;
    }
    card.mounted = true;

    const fat_handle_t settings_file = fat_open (cfg_config.filename, FAT_OPT_READ);
    if (FAT_HANDLE_VALID (settings_file))
        (void) fat_close (settings_file);
    else
        card.notes.push_back (std::string ("no ") + cfg_config.filename +
                              " on the card: the logger's defaults apply");
    std::array<char, 16> program{"zendrel-log"};
    std::array<char, 16> nowrite{"--cfg-nowrite"};
    std::array<char *, 3> argv{program.data (), nowrite.data (), nullptr};
    if (!cfg_init (&cfg_config, 2, argv.data ()))
        card.notes.push_back (
            std::string (cfg_config.filename) +
            " holds a setting that could not be read; it and the settings after it were not applied");
    gps_config_t gps{};
    app_settings_map (&gps);
    card.settings.format = format_of (gps.format.format);
    if (gps.format.csv_content != nullptr)
        card.settings.content = gps.format.csv_content;
    card.settings.binary = gps.format.csv_binary != FALSE;
    card.settings.compressed = gps.output.compress != FALSE;

    std::array<char, 16> name{};
    for (unsigned int i = 0; i < 100000; i++)
    {
        (void) util_makenumberedfn (name.data (), "GPS", "TXT", i);
        const fat_handle_t handle = fat_open (name.data (), FAT_OPT_READ);
        if (FAT_HANDLE_VALID (handle))
            card.files.push_back (read_file (name.data (), handle));
        else if (handle != FAT_ERROR_NOT_FOUND)
            card.files.push_back (
                {name.data (), {}, "cannot be opened (FAT error " + std::to_string (handle) + ")"});
    }
    (void) fat_term ();
    board_start (nullptr, nullptr);
    return card;
}

bool looks_like_image (std::span<const unsigned char> head)
{
    if (head.size () < 512 || head [510] != 0x55 || head [511] != 0xAA)
        return false;
    if (std::memcmp (head.data () + 54, "FAT16", 5) == 0 || std::memcmp (head.data () + 54, "FAT", 3) == 0)
        return true;
    const unsigned char type = head [0x1BE + 4];
    return type == 0x04 || type == 0x06 || type == 0x0E;
}
} // namespace zendrel_log
