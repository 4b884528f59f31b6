// zendrel-log: turns the logger's files into text, CSV, KML, GPX or an SVG
// picture of the track, from one log file or from a whole card.
#include <getopt.h>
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
#include <sstream>
#include <string>

#include "gps/mod_gpsformat_def.h"
#include "tools/card_image.h"
#include "tools/log_board.h"
#include "tools/log_reader.h"
#include "tools/log_writer.h"

namespace
{
using namespace zendrel_log;

constexpr int EXIT_DAMAGED = 1;
constexpr int EXIT_USAGE = 2;
// Damage lines printed per log before the rest is only counted.
constexpr std::size_t DAMAGE_LINES = 10;

const char *const usage_text =
    "Usage: zendrel-log [OPTIONS] INPUT\n"
    "Converts the files of the zendrel GPS logger for use on a PC.\n"
    "\n"
    "INPUT is one log file (GPS#####.TXT), an image of the logger's FAT16 card,\n"
    "the card in a card reader (a block device such as /dev/sdb1), or a\n"
    "directory that holds the card's files. For a card, every GPS#####.TXT on it\n"
    "is converted with the settings of the card's GPSCONFG.TXT, or, where those\n"
    "do not read it, with the settings its contents show (said on standard\n"
    "error); a single file's settings are recognised from its contents. The\n"
    "options below override either. The card is never written to.\n"
    "\n"
    "Options:\n"
    "  -t, --to FORM        what to write: text (the decompressed log), csv,\n"
    "                       kml, gpx, geojson or svg (a picture of each track); default text\n"
    "  -l, --list           print one line per log instead: its size, format,\n"
    "                       records, times, distance and extent\n"
    "  -o, --output FILE    write to FILE instead of standard output\n"
    "      --format F       the log's format: raw, nmea, kml or csv\n"
    "      --content LIST   the CSV fields, e.g. lon,lat,alt,tim\n"
    "      --encoding E     the CSV encoding: text or binary\n"
    "      --compressed     the log is compressed\n"
    "      --no-compressed  the log is not compressed\n"
    "      --date YYYY-MM-DD  the date of a log that holds times of day only\n"
    "                       (CSV), so that GPX gets time stamps\n"
    "      --ignore-damage  exit with status 0 even when the input was damaged\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "A damaged or cut log gives every good record before the damage, and a\n"
    "warning on standard error says where reading stopped. What reads as no\n"
    "log in any of the logger's formats gives no record.\n"
    "\n"
    "Exit status: 0 done; 1 the input was damaged or only partly read; 2 wrong\n"
    "usage, or the input could not be read or the output not written.\n";

struct options_t
{
    std::string to = "text";
    std::string output;
    std::optional<log_format> format;
    std::optional<std::string> content;
    std::optional<bool> binary;
    std::optional<bool> compressed;
    std::optional<civil_date> date;
    bool ignore_damage = false;
    bool list = false;
    std::string input;
};

[[noreturn]] void usage_error (const std::string &message)
{
    std::cerr << "zendrel-log: " << message << "\nTry 'zendrel-log --help' for more information.\n";
    std::exit (EXIT_USAGE);
}

[[noreturn]] void fatal (const std::string &message)
{
    std::cerr << "zendrel-log: " << message << "\n";
    std::exit (EXIT_USAGE);
}

std::optional<civil_date> parse_date (const std::string &text)
{
    int y = 0, m = 0, d = 0;
    char rest = 0;
    if (std::sscanf (text.c_str (), "%4d-%2d-%2d%c", &y, &m, &d, &rest) != 3 || text.size () != 10)
        return std::nullopt;
    return civil_date{y, m, d};
}

options_t parse_options (int argc, char **argv)
{
    enum
    {
        opt_format = 256,
        opt_content,
        opt_encoding,
        opt_compressed,
        opt_no_compressed,
        opt_date,
        opt_ignore_damage,
    };
    static const option long_options [] = {
        {"to", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, opt_format},
        {"content", required_argument, nullptr, opt_content},
        {"encoding", required_argument, nullptr, opt_encoding},
        {"compressed", no_argument, nullptr, opt_compressed},
        {"no-compressed", no_argument, nullptr, opt_no_compressed},
        {"date", required_argument, nullptr, opt_date},
        {"ignore-damage", no_argument, nullptr, opt_ignore_damage},
        {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    options_t o;
    opterr = 0;
    for (;;)
    {
        const int c = getopt_long (argc, argv, ":t:o:lh", long_options, nullptr);
        if (c == -1)
            break;
        const std::string arg = optarg != nullptr ? optarg : "";
        switch (c)
        {
            case 'h':
                std::cout << usage_text;
                std::exit (0);
            case 't':
                if (arg != "text" && arg != "csv" && arg != "kml" && arg != "gpx" && arg != "svg" &&
                    arg != "geojson")
                    usage_error ("unknown output form '" + arg + "' (text, csv, kml, gpx, geojson or svg)");
                o.to = arg;
                break;
            case 'l':
                o.list = true;
                break;
            case 'o':
                if (arg.empty ())
                    usage_error ("the output file name is empty");
                o.output = arg;
                break;
            case opt_format:
                o.format = format_from_name (arg);
                if (!o.format)
                    usage_error ("unknown log format '" + arg + "' (raw, nmea, kml or csv)");
                break;
            case opt_content:
            {
                const std::string problem = content_problem (arg);
                if (!problem.empty ())
                    usage_error ("the content list '" + arg + "' " + problem +
                                 "; the fields are lat, lon, alt, tim and dat, each at most once");
                o.content = arg;
                break;
            }
            case opt_encoding:
                if (arg != "text" && arg != "binary")
                    usage_error ("unknown encoding '" + arg + "' (text or binary)");
                o.binary = arg == "binary";
                break;
            case opt_compressed:
                o.compressed = true;
                break;
            case opt_no_compressed:
                o.compressed = false;
                break;
            case opt_date:
                o.date = parse_date (arg);
                if (!o.date)
                    usage_error ("the date '" + arg + "' is not YYYY-MM-DD");
                if (o.date->year < 1 || o.date->month < 1 || o.date->month > 12 || o.date->day < 1 ||
                    o.date->day > gps_calendar_days_in_month (o.date->year, o.date->month))
                    usage_error ("the date '" + arg + "' does not exist");
                break;
            case opt_ignore_damage:
                o.ignore_damage = true;
                break;
            case ':':
                usage_error (std::string ("option '") + argv [optind - 1] + "' needs a value");
            default:
                usage_error (std::string ("unknown option '") + argv [optind - 1] + "'");
        }
    }
    if (optind >= argc)
        usage_error ("no input given");
    if (optind + 1 < argc)
        usage_error ("more than one input given ('" + std::string (argv [optind + 1]) + "')");
    o.input = argv [optind];
    return o;
}

void apply_overrides (log_settings &s, const options_t &o)
{
    if (o.format)
        s.format = *o.format;
    if (o.content)
        s.content = *o.content;
    if (o.binary)
        s.binary = *o.binary;
    if (o.compressed)
        s.compressed = *o.compressed;
}

bytes read_whole (const std::string &path)
{
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (!in)
        fatal ("cannot open '" + path + "': " + std::strerror (errno));
    const std::streamoff size = in.tellg ();
    bytes data (size > 0 ? static_cast<std::size_t> (size) : 0);
    in.seekg (0);
    in.read (reinterpret_cast<char *> (data.data ()), static_cast<std::streamsize> (data.size ()));
    if (in.bad () || in.gcount () != static_cast<std::streamsize> (data.size ()))
        fatal ("cannot read '" + path + "'");
    return data;
}

// Whether the options say everything about how a log was written: then it
// is read as they say.
bool all_given (const options_t &o)
{
    return o.format && o.compressed && (*o.format != log_format::csv || (o.content && o.binary));
}

std::string utf8_name (const std::string &name)
{
    // Only for messages on the terminal; documents escape their own names.
    std::string out;
    for (const char c : name)
        out += static_cast<unsigned char> (c) < 0x20 ? '?' : c;
    return out;
}

std::vector<std::string> split_content (const std::string &content)
{
    std::vector<std::string> parts;
    std::istringstream in (content);
    std::string part;
    while (std::getline (in, part, ','))
        parts.push_back (part);
    return parts;
}

// The field list with latitude and longitude the other way round.
std::string swapped (const std::string &content)
{
    std::string out;
    for (const auto &part : split_content (content))
        out += (out.empty () ? "" : ",") + (part == "lat"   ? std::string ("lon")
                                            : part == "lon" ? "lat"
                                                            : part);
    return out;
}

// Says what the contents of a log could not tell and how to give it.
void note_assumed (const std::string &name, const log_settings &s)
{
    if (s.assumed.empty ())
        return;
    std::cerr << "zendrel-log: warning: " << utf8_name (name) << ": its contents do not tell " << s.assumed
              << "; read as " << s.content << ". If it was written as " << swapped (s.content)
              << ", give --content " << swapped (s.content) << "\n";
}

// "A, B and C".
std::string listed (const std::vector<std::string> &items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size (); i++)
        out += (i == 0 ? "" : i + 1 == items.size () ? " and " : ", ") + items [i];
    return out;
}

// Where the settings a log was read with came from.
enum class origin_t
{
    card,     // the card's settings
    contents, // what its contents show
    options,  // the command line alone
};

// A log as it was read, or why it was not.
struct reading
{
    log_settings settings;
    log_data data;
    origin_t origin = origin_t::contents;
    bool read = false;
    std::string refused;    // when not read: why ("not a log in any of the logger's formats")
    bool ambiguous = false; // not read: several field lists read it alike
};

// What the file is when its settings are not given: its compression as its
// bytes tell, or as the options say.
compression_told told_of (std::span<const unsigned char> file, const options_t &o)
{
    if (!o.compressed)
        return tell_compression (file);
    compression_told told;
    if (*o.compressed)
    {
        decompressed d = decompress (file);
        told.kind = d.ok ? compression::whole : compression::cut;
        told.text = std::move (d.out);
    }
    return told;
}

log_data read_told (std::span<const unsigned char> file, const compression_told &told, const log_settings &s,
                    bool records)
{
    if (s.compressed && told.kind != compression::none)
        return read_decompressed (told.text, told.kind == compression::cut, file.size (), s, records);
    return read_log (file, s, records);
}

// Reads a log by what its contents show, with the options over them; base
// gives what the contents leave open.
reading read_by_contents (std::span<const unsigned char> file, const compression_told &told,
                          log_settings base, const options_t &o, bool records)
{
    reading r;
    r.origin = origin_t::contents;
    if (o.content)
        base.content = *o.content;
    const std::span<const unsigned char> text =
        told.kind != compression::none ? std::span<const unsigned char> (told.text) : file;
    log_settings s = guess_settings (text, base);
    s.compressed = told.kind != compression::none;
    if (o.format)
        s.format = *o.format;
    if (o.content)
        s.content = *o.content;
    if (o.binary)
        s.binary = *o.binary;
    if (o.content || (o.format && *o.format != log_format::csv))
        s.assumed.clear ();
    r.settings = s;
    if (s.format == log_format::csv && s.binary && !o.content)
    {
        // A binary stream has no header: the field list is the only one
        // that reads it as a track.
        const std::vector<std::string> lists = binary_field_lists (text);
        if (lists.size () > 1)
        {
            r.ambiguous = true;
            r.refused = "a binary CSV log that reads alike with the field lists " + listed (lists) +
                        "; give the one it was written with as --content";
            return r;
        }
        if (lists.empty ())
        {
            r.refused = "not a log in any of the logger's formats";
            return r;
        }
        r.settings.content = lists.front ();
    }
    r.data = read_told (file, told, r.settings, true);
    if (!plausible (r.data, r.settings, o.content.has_value ()))
    {
        r.refused = "not a log in any of the logger's formats";
        return r;
    }
    r.read = true;
    if (!records)
        r.data = read_told (file, told, r.settings, false);
    return r;
}

// Reads a log as the options alone say.
reading read_as_given (std::span<const unsigned char> file, const options_t &o, bool records)
{
    reading r;
    r.origin = origin_t::options;
    r.settings.format = *o.format;
    if (o.content)
        r.settings.content = *o.content;
    r.settings.binary = o.binary.value_or (false);
    r.settings.compressed = *o.compressed;
    r.data = read_log (file, r.settings, records);
    r.read = true;
    return r;
}

// Reads a single file: as its contents show, with the options over them.
reading read_single (std::span<const unsigned char> file, const options_t &o)
{
    const bool records = o.to != "text" || o.list;
    if (all_given (o))
        return read_as_given (file, o, records);
    if (file.empty ())
    {
        reading r;
        r.refused = "an empty file, not a log";
        return r;
    }
    return read_by_contents (file, told_of (file, o), log_settings{}, o, records);
}

// The fields of a list that take bits in a binary stream.
std::vector<gps_csv_reader::csv_field> stream_fields (const std::string &content)
{
    std::vector<gps_csv_reader::csv_field> fields = gps_csv_reader::parse_content (content);
    std::erase (fields, gps_csv_reader::csv_field::dat);
    return fields;
}

// Whether a binary CSV log reads as a track with another field list than
// the card's too: then the card's settings, which may have changed since
// the log was written, do not tell its list.
bool other_lists_read (std::span<const unsigned char> file, const compression_told &told,
                       const log_settings &card, const options_t &o)
{
    if (card.format != log_format::csv || !card.binary || o.content)
        return false;
    const std::span<const unsigned char> text =
        told.kind != compression::none ? std::span<const unsigned char> (told.text) : file;
    for (const std::string &list : binary_field_lists (text))
        if (stream_fields (list) != stream_fields (card.content))
            return true;
    return false;
}

// Reads one log of a card with the card's settings when they read it as a
// track (and, for a binary CSV log, no other field list does); otherwise
// with the settings its contents show, said on standard error; otherwise,
// when the card's settings read some of it and its contents tell nothing
// else, with those.
reading read_card_log (const card_file &f, const log_settings &card, const options_t &o)
{
    const bool records = o.to != "text" || o.list;
    if (all_given (o))
        return read_as_given (f.data, o, records);
    reading by_card;
    by_card.origin = origin_t::card;
    by_card.settings = card;
    if (f.data.empty ())
    {
        by_card.data = read_log (f.data, card, records);
        by_card.read = true;
        return by_card;
    }
    const compression_told told = told_of (f.data, o);
    const bool compressed = told.kind != compression::none;
    if (compressed == card.compressed)
    {
        by_card.data = read_told (f.data, told, card, true);
        by_card.read = plausible (by_card.data, card);
        if (by_card.read && by_card.data.damages.empty () && !other_lists_read (f.data, told, card, o))
        {
            if (!records)
                by_card.data = read_told (f.data, told, card, false);
            return by_card;
        }
    }
    reading by_contents = read_by_contents (f.data, told, card, o, records);
    if (by_contents.read &&
        (!by_card.read || by_contents.data.damages.size () < by_card.data.damages.size ()))
    {
        if (settings_text (by_contents.settings) != settings_text (card))
        {
            std::cerr << "zendrel-log: note: " << utf8_name (f.name) << ": the card's settings ("
                      << settings_text (card) << ") do not read this log; read as "
                      << settings_text (by_contents.settings) << ", as its contents show\n";
            note_assumed (f.name, by_contents.settings);
        }
        else
        {
            by_contents.origin = origin_t::card;
        }
        return by_contents;
    }
    // A log that no field list reads to its end (a damaged binary CSV log)
    // gives what the card's settings read before the damage.
    if (by_card.read && !by_contents.ambiguous)
    {
        if (!records)
            by_card.data = read_told (f.data, told, card, false);
        return by_card;
    }
    by_card.data = {};
    by_card.read = false;
    by_card.refused = by_contents.refused;
    return by_card;
}

void write_output (const options_t &o, const std::string &text)
{
    if (o.output.empty () || o.output == "-")
    {
        std::cout.write (text.data (), static_cast<std::streamsize> (text.size ()));
        std::cout.flush ();
        if (!std::cout)
            fatal ("cannot write to standard output");
        return;
    }
    std::ofstream out (o.output, std::ios::binary | std::ios::trunc);
    if (!out)
        fatal ("cannot create '" + o.output + "': " + std::strerror (errno));
    out.write (text.data (), static_cast<std::streamsize> (text.size ()));
    out.close ();
    if (!out)
        fatal ("cannot write '" + o.output + "'");
}

// Prints the damage of a log; true when there was any.
bool report_damage (const std::string &name, const log_data &data, bool records)
{
    for (std::size_t i = 0; i < data.damages.size () && i < DAMAGE_LINES; i++)
        std::cerr << "zendrel-log: warning: " << name << ": " << data.damages [i].where << ": "
                  << data.damages [i].what << "\n";
    if (data.damages.size () > DAMAGE_LINES)
        std::cerr << "zendrel-log: warning: " << name << ": " << data.damages.size () - DAMAGE_LINES
                  << " more damaged places\n";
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
    std::error_code ec;
    const fs::path out (o.output);
    if (fs::exists (out, ec) && fs::equivalent (out, o.input, ec))
        fatal ("the output '" + o.output + "' is the input; give another file");
    if (fs::is_directory (status))
    {
        const fs::path card = fs::canonical (o.input, ec);
        const fs::path where = fs::weakly_canonical (fs::absolute (out, ec), ec);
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
    if (std::none_of (data.points.begin (), data.points.end (), timed))
        return std::nullopt;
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
        if (previous && *p.secs < *previous - 43200)
            midnights++;
        previous = p.secs;
    }
    if (previous && *previous > f.written_secs + 43200)
        midnights++;
    return add_days (day, -midnights);
}
// The line --list prints for a log.
std::string list_line (const std::string &name, std::size_t size, const reading &r)
{
    std::string line = utf8_name (name) + ": " + std::to_string (size) + " bytes; ";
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
    check_output (o, status, input);

    std::vector<named_log> logs;
    std::vector<reading> readings;
    std::vector<std::size_t> sizes;
    bool damaged = false;
    std::string title = std::filesystem::path (o.input).filename ().string ();
    if (title.empty ())
        title = o.input;

    bool card = std::filesystem::is_directory (status);
    bytes file;
    if (!card)
    {
        card_image image;
        if (!image.open (o.input))
            fatal (image.error);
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
        const card_contents contents = read_card (o.input, !std::filesystem::is_directory (status));
        if (!contents.mounted)
            fatal ("'" + o.input + "': " + contents.error);
        for (const std::string &note : contents.notes)
            std::cerr << "zendrel-log: note: " << note << "\n";
        log_settings s = contents.settings;
        apply_overrides (s, o);
        if (contents.files.empty ())
            std::cerr << "zendrel-log: note: no GPS#####.TXT files on the card\n";
        for (const card_file &f : contents.files)
        {
            if (!f.error.empty ())
            {
                std::cerr << "zendrel-log: warning: " << utf8_name (f.name) << ": " << f.error << "\n";
                damaged = true;
            }
            readings.push_back (read_card_log (f, s, o));
            sizes.push_back (f.data.size ());
            logs.push_back ({f.name, readings.back ().data});
            dates.push_back (o.date ? std::nullopt : entry_date (f, logs.back ().data));
        }
    }
    else
    {
        readings.push_back (read_single (file, o));
        const reading &r = readings.back ();
        if (!r.read)
            fatal (utf8_name (o.input) + ": " + r.refused);
        note_assumed (title, r.settings);
        sizes.push_back (file.size ());
        logs.push_back ({title, r.data});
        dates.emplace_back ();
    }
    const bool records = o.to != "text" || o.list;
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
        damaged = report_damage (log.name, log.data, records) || damaged;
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
            reading shown = readings [i];
            shown.data = std::move (logs [i].data);
            text += list_line (logs [i].name, sizes [i], shown);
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
    if ((o.output.empty () || o.output == "-") && ::isatty (STDOUT_FILENO) &&
        !looks_like_text ({reinterpret_cast<const unsigned char *> (text.data ()), text.size ()}))
        fatal ("the output is binary (a binary CSV log's text); give -o FILE, or --to csv");
    write_output (o, text);
    return damaged && !o.ignore_damage ? EXIT_DAMAGED : 0;
}
