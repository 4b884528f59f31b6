// zendrel-log: turns the logger's files into text, CSV, KML, GPX or an SVG
// picture of the track, from one log file or from a whole card: what the
// input is, the damage and notes said of each log, --list and the output.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "tools/card_image.h"
#include "tools/log_board.h"
#include "tools/log_reader.h"
#include "tools/log_writer.h"
#include "tools/zendrel_log_choose.h"
#include "tools/zendrel_log_options.h"

namespace
{
using namespace zendrel_log;

// Damage lines printed per log before the rest is only counted.
constexpr std::size_t DAMAGE_LINES = 10;

// Reads a file into memory in one go. It is opened at its end so that the first position asked for
// is its size.
bytes read_whole (const std::string &path)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (!in)
        fatal ("cannot open '" + path + "': " + std::strerror (errno));
    const std::streamoff size = in.tellg ();
    // tellg gives -1 when it fails, which as an unsigned size would ask for a huge buffer.
    bytes data (size > 0 ? static_cast<std::size_t> (size) : 0);
    in.seekg (0);
    in.read (reinterpret_cast<char *> (data.data ()), static_cast<std::streamsize> (data.size ()));
    // The count is compared too, which catches a file that became shorter after its size was
    // taken.
    if (in.bad () || in.gcount () != static_cast<std::streamsize> (data.size ()))
        fatal ("cannot read '" + path + "'");
    return data;
}

// Writes the finished output in one piece; no name, or "-", means standard output. An existing
// file is emptied on opening, so check_output has to run first.
void write_output (const options_t &o, const std::string &text)
{
    if (o.output.empty () || o.output == "-")
    {
        std::cout.write (text.data (), static_cast<std::streamsize> (text.size ()));
        // Buffered bytes may fail only when they are really written, as on a full disk, so the
        // stream is flushed before its state is tested.
        std::cout.flush ();
        if (!std::cout)
            fatal ("cannot write to standard output");
        return;
    }
    std::ofstream out (o.output, std::ios::binary | std::ios::trunc);
    if (!out)
        fatal ("cannot create '" + o.output + "': " + std::strerror (errno));
    out.write (text.data (), static_cast<std::streamsize> (text.size ()));
    // Closed before the test for the same reason: the destructor would write the rest without
    // anyone seeing the error.
    out.close ();
    if (!out)
        fatal ("cannot write '" + o.output + "'");
}

// Prints the damage of a log; true when there was any.
bool report_damage (const std::string &name, const log_data &data, bool records)
{
    // With 25 damaged places, ten are printed in full and the next message counts the other 15.
    for (std::size_t i = 0; i < data.damages.size () && i < DAMAGE_LINES; i++)
        std::cerr << "zendrel-log: warning: " << name << ": " << data.damages [i].where << ": "
                  << data.damages [i].what << "\n";
    if (data.damages.size () > DAMAGE_LINES)
        std::cerr << "zendrel-log: warning: " << name << ": " << data.damages.size () - DAMAGE_LINES
                  << " more damaged places\n";
    // The count of records and the hint about settings matter only to outputs made from records.
    if (data.damages.empty () || !records)
        return !data.damages.empty ();
    std::cerr << "zendrel-log: warning: " << name << ": " << data.points.size ()
              << " good records were read\n";
    if (data.points.empty ())
        std::cerr << "zendrel-log: hint: " << name
                  << ": was it written with other settings? See --format, --content, --encoding and "
                     "--compressed\n";
    return true;
}

// Refuses an output that would overwrite an input or land on the card
// being read.
void check_output (const options_t &o, const std::filesystem::file_status &status, const struct stat &input)
{
    if (o.output.empty () || o.output == "-")
        return;
    namespace fs = std::filesystem;
    // Passing an error code keeps these calls from throwing, for instance when the output does not
    // exist yet.
    std::error_code ec;
    const fs::path out (o.output);
    // Compares the files themselves rather than their names, so a link or another spelling of the
    // path is caught.
    if (fs::exists (out, ec) && fs::equivalent (out, o.input, ec))
        fatal ("the output '" + o.output + "' is the input; give another file");
    if (fs::is_directory (status))
    {
        const fs::path card = fs::canonical (o.input, ec);
        // The output may not exist yet; the weak form resolves what does exist and keeps the rest
        // of the path as it is.
        const fs::path where = fs::weakly_canonical (fs::absolute (out, ec), ec);
        // Compared component by component: /mnt/card/out.kml lies under /mnt/card, but
        // /mnt/card2/out.kml does not, as a comparison of characters would have it. An empty card
        // path, left by a failed canonical, would match everything and is excluded.
        const auto [c, w] = std::mismatch (card.begin (), card.end (), where.begin (), where.end ());
        if (!card.empty () && c == card.end ())
            fatal ("the output '" + o.output + "' is on the card being read; write it elsewhere");
    }
    if (S_ISBLK (input.st_mode))
    {
        // A card in a reader that is also mounted: its file system is the
        // device itself.
        fs::path dir = fs::absolute (out, ec).parent_path ();
        struct stat there
        {
        };
        if (::stat (dir.c_str (), &there) == 0 && there.st_dev == input.st_rdev)
            fatal ("the output '" + o.output + "' is on the card being read; write it elsewhere");
    }
}

// True for no bytes at all, so the caller tests for an empty file first.
bool all_zero (std::span<const unsigned char> data)
{
    return std::all_of (data.begin (), data.end (), [] (unsigned char c) { return c == 0; });
}

// The first date of a log that holds times of day only, from the date its
// FAT entry was created or last written; nothing when the card's clock was
// never set (1980, where the clock starts).
std::optional<civil_date> entry_date (const card_file &f, const log_data &data)
{
    const auto real = [] (const std::optional<fat_date> &d) { return d && d->year > 1980; };
    const auto timed = [] (const track_point &p) { return p.secs.has_value () && !p.date.has_value (); };
    // With no record that has a time but lacks a date, there is nothing to date.
    if (std::none_of (data.points.begin (), data.points.end (), timed))
        return std::nullopt;
    // The creation date is that of the log's start, so it needs no counting back and is preferred.
    if (real (f.created))
        return civil_date{f.created->year, f.created->month, f.created->day};
    if (!real (f.written))
        return std::nullopt;
    // The entry was last written at the log's end: back from there over
    // every midnight the log ran past.
    civil_date day{f.written->year, f.written->month, f.written->day};
    std::optional<double> previous;
    int midnights = 0;
    for (const track_point &p : data.points)
    {
        if (!p.secs)
            continue;
        // Only a fall of more than half a day is a midnight: 86390 to 5 counts, while a clock
        // stepping back a few seconds does not.
        if (previous && *p.secs < *previous - 43200)
            midnights++;
        previous = p.secs;
    }
    // The last record is from late in the day and the entry from early in the next: 86395 against
    // a write at 10 s is above 43210, so one more midnight lies between them.
    if (previous && *previous > f.written_secs + 43200)
        midnights++;
    // An entry written on the 14th with one midnight counted gives the 13th.
    return add_days (day, -midnights);
}
// The line --list prints for a log.
std::string list_line (const std::string &name, std::size_t size, const reading &r)
{
    std::string line = utf8_name (name) + ": " + std::to_string (size) + " bytes; ";
    // A log that was refused has no settings or records to describe, only the reason.
    if (!r.read)
        return line + "not read: " + r.refused + "\n";
    line += settings_text (r.settings) + " (" +
            (r.origin == origin_t::card       ? "the card's settings"
             : r.origin == origin_t::contents ? "as its contents show"
                                              : "as the options say") +
            "); " + std::to_string (r.data.points.size ()) + " records";
    const track_summary t = summarise (r.data);
    if (t.first && t.last)
    {
        line += "; " + stamp_text (*t.first) + " to " + stamp_text (*t.last);
        if (t.seconds)
            line += " (" + duration_text (*t.seconds) + ")";
    }
    // The extent and length mean something only when there are positions.
    if (t.positions > 0)
    {
        line += "; " +
                (t.metres >= 1000 ? trimmed_fixed (t.metres / 1000, 2) + " km"
                                  : trimmed_fixed (t.metres, 0) + " m") +
                "; latitude " + degrees_text (t.lat_min) + " to " + degrees_text (t.lat_max) +
                ", longitude " + degrees_text (t.lon_min) + " to " + degrees_text (t.lon_max);
    }
    if (!r.data.damages.empty ())
        line += "; damaged";
    return line + "\n";
}
} // namespace
// Settles what the input is, reads its logs, reports and dates them one by one, and only then
// builds and writes the output, so a fatal error on the way leaves no partial file.
int main (int argc, char **argv)
{
    const options_t o = parse_options (argc, argv);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status (o.input, ec);
    if (ec || !std::filesystem::exists (status))
        fatal ("cannot open '" + o.input + "': no such file or directory");
    struct stat input
    {
    };
    (void) ::stat (o.input.c_str (), &input);
    // Before any reading, so that a refused output is reported at once.
    check_output (o, status, input);

    // logs, readings, sizes and dates run in parallel: index i is the same log in each, so every
    // log read adds one entry to all four.
    std::vector<named_log> logs;
    std::vector<reading> readings;
    std::vector<std::size_t> sizes;
    bool damaged = false;
    std::string title = std::filesystem::path (o.input).filename ().string ();
    // A path ending in a slash has an empty file name.
    if (title.empty ())
        title = o.input;

    bool card = std::filesystem::is_directory (status);
    bytes file;
    if (!card)
    {
        card_image image;
        if (!image.open (o.input))
            fatal (image.error);
        // Only a FAT16 volume makes a file or device a card. The tests below refuse other volumes
        // and devices without one, so what remains is read whole as a single log.
        card = image.kind () == volume_kind::fat16;
        const volume_kind kind = image.kind ();
        if (kind == volume_kind::ext2 || kind == volume_kind::ext3 || kind == volume_kind::ext4)
            fatal (utf8_name (o.input) + ": " + volume_name (kind) + ", not a logger card");
        if (!card && kind != volume_kind::none)
            fatal ("'" + o.input + "' is " + volume_name (kind) + "; the logger's cards are FAT16");
        if (!card && image.block_device ())
            fatal ("'" + o.input + "' is a device without a FAT16 volume; the logger's cards are FAT16");
        if (!card)
        {
            file = read_whole (o.input);
            if (!file.empty () && all_zero (file))
                fatal ("'" + o.input + "' holds nothing but zero bytes: neither a log nor a card image");
        }
    }
    std::vector<std::optional<civil_date>> dates;
    if (card)
    {
        card_contents contents = read_card (o.input, !std::filesystem::is_directory (status));
        if (!contents.mounted)
            fatal ("'" + o.input + "': " + contents.error);
        for (const std::string &note : contents.notes)
            std::cerr << "zendrel-log: note: " << note << "\n";
        // The card's own settings first, then the options on top, so that an option given by the
        // user wins.
        log_settings s = contents.settings;
        apply_overrides (s, o);
        if (contents.files.empty ())
            std::cerr << "zendrel-log: note: no GPS#####.TXT files on the card\n";
        for (card_file &f : contents.files)
        {
            (void) load_file (contents, f);
            // An unreadable file is reported and marks the run as damaged, but still gets its
            // entries below, which keeps the lists in step.
            if (!f.error.empty ())
            {
                std::cerr << "zendrel-log: warning: " << utf8_name (f.name) << ": " << f.error << "\n";
                damaged = true;
            }
            // Taken now because the file's bytes are released further down.
            sizes.push_back (f.data.size ());
            readings.push_back (read_card_log (f, s, o, settings_written_after (contents, f)));
            // The records move to logs; the reading keeps its settings, origin and refusal, which
            // the later steps need.
            logs.push_back ({f.name, std::move (readings.back ().data)});
            dates.push_back (o.date ? std::nullopt : entry_date (f, logs.back ().data));
            // Read: its bytes are the log's text now, or not wanted; nor is
            // the text but for --to text.
            bytes ().swap (f.data);
            // Swapping with an empty temporary gives the memory back, which clear need not do; a
            // card may hold many logs.
            if (o.to != "text" || o.list)
                bytes ().swap (logs.back ().data.text);
        }
    }
    else
    {
        readings.push_back (read_single (file, o));
        reading &r = readings.back ();
        // A single log that is refused ends the run, whereas on a card the others can still be
        // used.
        if (!r.read)
            fatal (utf8_name (o.input) + ": " + r.refused);
        note_assumed (title, r.settings);
        sizes.push_back (file.size ());
        logs.push_back ({title, std::move (r.data)});
        // A single file has no card entry to take a date from.
        dates.emplace_back ();
    }
    const bool records = records_wanted (o);
    for (std::size_t i = 0; i < logs.size (); i++)
    {
        named_log &log = logs [i];
        if (!readings [i].read)
        {
            std::cerr << "zendrel-log: warning: " << utf8_name (log.name) << ": " << readings [i].refused
                      << "; left out\n";
            damaged = true;
            continue;
        }
        // Done before the report and the dating, so that both work on the records as this call
        // leaves them.
        if (records)
            leave_out_jumps (log.data, readings [i].settings);
        // The call stands on the left of the || so that it runs for every log; the other way
        // round, the first damage would silence the reports of all later logs.
        damaged = report_damage (log.name, log.data, records) || damaged;
        if (log.data.null_island > 0)
            std::cerr << "zendrel-log: note: " << utf8_name (log.name) << ": " << log.data.null_island
                      << (log.data.null_island == 1 ? " record" : " records")
                      << " at latitude 0, longitude 0 left out (a logger's record of a GGA without a fix)\n";
        // A date given by the user takes the place of the one from the card's entry.
        if (o.date)
            fill_dates (log.data, *o.date);
        else if (dates [i] && records)
        {
            std::cerr << "zendrel-log: note: " << utf8_name (log.name)
                      << ": its records hold times of day only; dated from " << date_text (*dates [i])
                      << ", when the card's clock wrote the file (see --date)\n";
            fill_dates (log.data, *dates [i]);
        }
    }

    std::string text;
    if (o.list)
    {
        for (std::size_t i = 0; i < logs.size (); i++)
        {
            // The records go back into the reading, because list_line takes both from there.
            readings [i].data = std::move (logs [i].data);
            text += list_line (logs [i].name, sizes [i], readings [i]);
        }
    }
    else if (o.to == "text")
        text = write_text (logs, (o.output.empty () || o.output == "-") && ::isatty (STDOUT_FILENO));
    else if (o.to == "csv")
        text = write_csv (logs);
    else if (o.to == "kml")
        text = write_kml (logs, title);
    else if (o.to == "gpx")
        text = write_gpx (logs, title);
    else if (o.to == "geojson")
        text = write_geojson (logs);
    else
        text = write_svg (logs, title);
    // Tested on the finished text, just before writing; a file or a pipe may receive binary
    // output, a terminal may not.
    if ((o.output.empty () || o.output == "-") && ::isatty (STDOUT_FILENO) &&
        !looks_like_text ({reinterpret_cast<const unsigned char *> (text.data ()), text.size ()}))
        fatal ("the output is binary (a binary CSV log's text); give -o FILE, or --to csv");
    write_output (o, text);
    // Damage shows in the exit status although the output has been written, so a script can tell;
    // --ignore-damage's option turns that off.
    return damaged && !o.ignore_damage ? EXIT_DAMAGED : 0;
}
