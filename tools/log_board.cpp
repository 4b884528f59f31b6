// The emulated board under the reused firmware code.
#include "tools/log_board.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "app/mod_settings.h"
#include "config/mod_config.h"
#include "hal/emu/mod_lpc21XXemu.h"
#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

namespace zendrel_log
{
namespace
{
// Reads a card, given as an image or as a directory, by running the firmware's own FAT and
// settings code on an emulated board. read_card starts the board on the card, mounts it, lets the
// firmware read its settings, collects the numbered logs and restarts the board without a card.
// For an image, logs with a usable cluster chain are recorded as runs, and load_file fetches their
// bytes later through the card_image kept in card_contents. The board is global state, so one card
// is handled at a time.
bool board_running = false;

void board_start (const char *image, const char *dir)
{
    // The card is only ever read here: a card image is opened read-only.
    debug_trace = FALSE;
    // The utilities are shut down only when an earlier start succeeded.
    if (board_running)
        util_term ();
    emu_test_reset ();
    // emu_file_dir owns a heap copy: the old one is freed here, and the new one lets the caller's
    // string go away while the board still runs.
    std::free (emu_file_dir);
    emu_file_dir = dir != nullptr ? ::strdup (dir) : nullptr;
    emu_spi_image_use (image, TRUE);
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
    // Reached for a value outside the enumeration. Having no default label lets a compiler warn
    // when an enumerator is added but not handled.
    return log_format::kml;
}

// The whole file, or what could be read of it: limit bytes at most (no
// file is longer than its volume, whatever its chain and entry say).
card_file read_file (const char *name, fat_handle_t handle, std::uint64_t limit)
{
    card_file file{name, {}, {}, {}, {}, 0, {}, {}};
    std::array<unsigned char, 4096> buffer;
    for (;;)
    {
        unsigned int actual = 0;
        const fat_error_t error = fat_read (handle, buffer.data (), buffer.size (), &actual);
        // Appended before the error is looked at, so bytes delivered along with a failing read are
        // kept. actual starts at 0 for each call, so none are added if the call leaves it alone.
        file.data.insert (file.data.end (), buffer.begin (), buffer.begin () + actual);
        // This ends the reading of a chain that loops and would never report an end. Data can
        // overshoot by one buffer at most before it is trimmed back to limit.
        if (file.data.size () > limit)
        {
            file.data.resize (static_cast<std::size_t> (limit));
            file.error = "its cluster chain runs on past the " + std::to_string (limit) +
                         " bytes the volume holds; read that far";
            break;
        }
        if (error != FAT_ERROR_NONE)
        {
            file.error = "reading failed after " + std::to_string (file.data.size ()) + " bytes (FAT error " +
                         std::to_string (error) + ")";
            break;
        }
        // A read without error that yields nothing is the end of the file.
        if (actual == 0)
            break;
    }
    (void) fat_close (handle);
    return file;
}

// The name of a directory's file whose name is name in any letter case
// (the first in the directory's order), or name itself when none is.
std::string host_name (const std::string &dir, const char *name)
{
    const auto upper = [] (std::string text)
    {
        for (char &c : text)
            c = c >= 'a' && c <= 'z' ? static_cast<char> (c - 32) : c;
        return text;
    };
    std::error_code ec;
    // A directory that cannot be opened sets ec and gives an empty walk, so name comes back
    // unchanged.
    for (const auto &e : std::filesystem::directory_iterator (dir, ec))
        if (upper (e.path ().filename ().string ()) == upper (name))
            return e.path ().filename ().string ();
    return name;
}

// When the host says a file was last written, in UTC.
std::optional<card_stamp> host_stamp (const std::filesystem::path &file)
{
    struct stat st
    {
    };
    std::tm utc{};
    // UTC rather than local time, so the stamp does not depend on the PC's time zone.
    if (::stat (file.c_str (), &st) != 0 || ::gmtime_r (&st.st_mtime, &utc) == nullptr)
        return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0. The time becomes seconds of the day: 13:05:10 is
    // 47110.
    return card_stamp{{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday},
                      utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec};
}
} // namespace

bool real_stamp (const std::optional<card_stamp> &stamp)
{
    // 1980 is the first year a FAT date can express, so a stamp from that year is not counted as
    // real; 1981 is the first to pass.
    return stamp && stamp->date.year > 1980;
}

// Starts the board without a card if none is running, and leaves a running one as it is.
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
    // On failure the board is restarted without the card before returning, so it does not stay
    // attached to it.
    if (mounted != FAT_ERROR_NONE)
    {
        card.error = "no FAT16 volume could be mounted (FAT error " + std::to_string (mounted) + ")";
        board_start (nullptr, nullptr);
        return card;
    }
    card.mounted = true;

    // A directory's files are named as the host shows them: a mount may
    // show the card's short names in lower case.
    cfg_config_t settings = cfg_config;
    const std::string settings_name =
        image ? std::string (cfg_config.filename) : host_name (path, cfg_config.filename);
    // Points into settings_name, which therefore has to live until cfg_init is done. The change is
    // made to a copy, leaving the global cfg_config alone.
    settings.filename = settings_name.c_str ();
    // Opened just to learn whether the file exists, and closed at once. The handle's value is
    // tested again further down, as a flag and not for reading.
    const fat_handle_t settings_file = fat_open (settings.filename, FAT_OPT_READ);
    if (FAT_HANDLE_VALID (settings_file))
        (void) fat_close (settings_file);
    else
        card.notes.push_back (std::string ("no ") + cfg_config.filename +
                              " on the card: the logger's defaults apply");
    // Writable arrays, because argv takes plain char pointers. The null entry ends the list and is
    // not counted in the 2 passed on.
    std::array<char, 16> program{"zendrel-log"};
    std::array<char, 16> nowrite{"--cfg-nowrite"};
    std::array<char *, 3> argv{program.data (), nowrite.data (), nullptr};
    // A failure here adds a note and does not stop the reading: whatever settings are in force by
    // then are used below.
    if (!cfg_init (&settings, 2, argv.data ()))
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

    // The logs the root directory lists, in number order.
    std::vector<std::pair<unsigned int, root_entry>> logs;
    // Shared so that it can outlive this function: load_file reads from it later. For a directory
    // it stays unopened, and no file gets runs.
    auto listing = std::make_shared<card_image> ();
    if (image)
    {
        if (listing->open (path))
            for (root_entry &e : listing->root ())
            {
                if (const std::optional<unsigned int> n = log_number (e.name))
                    logs.emplace_back (*n, std::move (e));
                else if (e.name == cfg_config.filename && e.written)
                    card.settings_written = card_stamp{*e.written, e.written_secs};
            }
    }
    else
    {
        // Valid means the settings file was found above, so its host date is worth asking for.
        if (FAT_HANDLE_VALID (settings_file))
            card.settings_written = host_stamp (std::filesystem::path (path) / settings_name);
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator (path, ec))
            if (const std::optional<unsigned int> n = log_number (e.path ().filename ().string ()))
                if (e.is_regular_file (ec))
                    logs.emplace_back (*n, root_entry{e.path ().filename ().string (), 0, {}, {}, 0});
    }
    // Names differing only in letter case have the same number; the stable sort keeps those in
    // listing order.
    std::stable_sort (logs.begin (), logs.end (),
                      [] (const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[number, entry] : logs)
    {
        if (!image)
        {
            // A directory's files are the host's own: read as they are
            // named, in whatever letter case.
            card_file file{
                entry.name, {}, {}, {}, {}, 0, host_stamp (std::filesystem::path (path) / entry.name), {}};
            std::ifstream in (std::filesystem::path (path) / entry.name, std::ios::binary);
            const bool opened = static_cast<bool> (in);
            char piece [65536];
            // The last piece is usually short and makes read fail, so gcount decides whether bytes
            // are still to be added. 70000 bytes arrive as 65536 and then 4464.
            while (opened && (in.read (piece, sizeof piece) || in.gcount () > 0))
                file.data.insert (file.data.end (), piece, piece + in.gcount ());
            // Reaching the end does not set bad, so a normal finish is no error. What was read
            // before a real one is kept.
            if (!opened || in.bad ())
                file.error = "cannot be read";
            card.files.push_back (std::move (file));
            continue;
        }
        // Where its chain is sound, read later straight from the image, as a
        // copy program reads it; else now through the firmware, which says
        // where it fails.
        std::optional<file_chain> chain = listing->runs (entry);
        card_file file{entry.name, {}, {}, {}, {}, 0, {}, {}};
        if (chain)
        {
            // data stays empty here; load_file fills it from the runs. A chain that loops has runs
            // as well as an error text.
            file.runs = std::move (chain->runs);
            file.error = std::move (chain->damage);
        }
        else
        {
            // The limit is the image's size, lowered to the data area when that is known and
            // smaller. 0 stands for unknown in both, and if neither is known there is no limit.
            std::uint64_t limit = listing->bytes ();
            if (const std::uint64_t data = listing->data_bytes (); data > 0 && (limit == 0 || data < limit))
                limit = data;
            if (limit == 0)
                limit = UINT64_MAX;
            const fat_handle_t handle = fat_open (entry.name.c_str (), FAT_OPT_READ);
            if (FAT_HANDLE_VALID (handle))
                file = read_file (entry.name.c_str (), handle, limit);
            else
                file.error = "cannot be opened (FAT error " + std::to_string (handle) + ")";
        }
        // Set after the branch above because read_file returns a new card_file without dates,
        // which replaces the whole object.
        file.written = entry.written;
        file.created = entry.created;
        file.written_secs = entry.written_secs;
        if (entry.written)
            file.last_written = card_stamp{*entry.written, entry.written_secs};
        card.files.push_back (std::move (file));
    }
    (void) fat_term ();
    board_start (nullptr, nullptr);
    // Handed over last, as the loop above still needs it.
    card.image = std::move (listing);
    return card;
}

bool load_file (const card_contents &card, card_file &file)
{
    // Without runs there is nothing to fetch: the data was read by read_card, or by an earlier
    // call.
    if (!file.runs || !card.image)
        return true;
    const bool read = card.image->read_runs (*file.runs, file.data);
    if (!read)
    {
        // Partial data is dropped, so a failed file is not taken for a short one.
        file.data.clear ();
        file.error = "cannot be read from the image";
    }
    // Cleared after a failure too, so a later call does not read again; file.error is what still
    // tells of it.
    file.runs.reset ();
    return read;
}

// Accepts GPS, five digits and .TXT in any letter case: "gps00042.txt" gives 42.
std::optional<unsigned int> log_number (std::string_view name)
{
    if (name.size () != 12)
        return std::nullopt;
    const auto upper = [] (char c) { return c >= 'a' && c <= 'z' ? static_cast<char> (c - 32) : c; };
    unsigned int number = 0;
    for (std::size_t i = 0; i < name.size (); i++)
    {
        const char c = upper (name [i]);
        if (i >= 3 && i < 8)
        {
            if (c < '0' || c > '9')
                return std::nullopt;
            // Five digits reach 99999 at most, so this cannot overflow.
            number = number * 10 + static_cast<unsigned int> (c - '0');
        }
        else if (c != "GPS#####.TXT" [i])
            return std::nullopt;
    }
    return number;
}
} // namespace zendrel_log
