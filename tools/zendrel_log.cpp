// zendrel-log: turns the logger's files into text, CSV, KML, GPX or an SVG
// picture of the track, from one log file or from a whole card.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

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
    "or a directory that holds the card's files. For a card, every GPS#####.TXT\n"
    "on it is converted with the settings of the card's GPSCONFG.TXT; a single\n"
    "file's settings are recognised from its contents. The options below\n"
    "override either.\n"
    "\n"
    "Options:\n"
    "  -t, --to FORM        what to write: text (the decompressed log), csv,\n"
    "                       kml, gpx or svg (a picture of the track); default text\n"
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
    "warning on standard error says where reading stopped.\n"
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
    if (m < 1 || m > 12 || d < 1 || d > 31)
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
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    options_t o;
    opterr = 0;
    for (;;)
    {
        const int c = getopt_long (argc, argv, ":t:o:h", long_options, nullptr);
        if (c == -1)
            break;
        const std::string arg = optarg != nullptr ? optarg : "";
        switch (c)
        {
            case 'h':
                std::cout << usage_text;
                std::exit (0);
            case 't':
                if (arg != "text" && arg != "csv" && arg != "kml" && arg != "gpx" && arg != "svg")
                    usage_error ("unknown output form '" + arg + "' (text, csv, kml, gpx or svg)");
                o.to = arg;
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
                if (gps_csv_reader::parse_content (arg).empty ())
                    usage_error ("the content list '" + arg + "' names none of lat, lon, alt, tim, dat");
                o.content = arg;
                break;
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
    std::ifstream in (path, std::ios::binary);
    if (!in)
        fatal ("cannot open '" + path + "': " + std::strerror (errno));
    std::ostringstream buffer;
    buffer << in.rdbuf ();
    const std::string text = buffer.str ();
    if (in.bad ())
        fatal ("cannot read '" + path + "'");
    return bytes (text.begin (), text.end ());
}

// The settings of a single file: what its contents show, with the options
// over them.
log_settings file_settings (std::span<const unsigned char> file, const options_t &o)
{
    log_settings s;
    if (o.content)
        s.content = *o.content;
    if (!o.format || !o.compressed || (*o.format == log_format::csv && !o.binary))
    {
        if (o.compressed.value_or (false))
        {
            const decompressed d = decompress (file);
            s = guess_settings (d.out, s);
            s.compressed = true;
        }
        else
        {
            s = guess_settings (file, s);
        }
        if (o.compressed.has_value () && !*o.compressed && s.compressed)
            s = guess_settings (file, s), s.compressed = false;
    }
    apply_overrides (s, o);
    // A binary CSV stream is no text either, and it may happen to decode
    // to an end code as if it were compressed: where the file's contents
    // decide, the reading that meets less damage, or gives more records,
    // wins.
    if (!o.compressed && s.compressed && s.format == log_format::csv && s.binary)
    {
        log_settings plain = s;
        plain.compressed = false;
        const log_data as_compressed = read_log (file, s);
        const log_data as_plain = read_log (file, plain);
        if (as_plain.damages.size () < as_compressed.damages.size () ||
            (as_plain.damages.size () == as_compressed.damages.size () &&
             as_plain.points.size () > as_compressed.points.size ()))
            s = plain;
    }
    return s;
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
} // namespace

int main (int argc, char **argv)
{
    const options_t o = parse_options (argc, argv);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status (o.input, ec);
    if (ec || !std::filesystem::exists (status))
        fatal ("cannot open '" + o.input + "': no such file or directory");

    std::vector<named_log> logs;
    bool damaged = false;
    std::string title = std::filesystem::path (o.input).filename ().string ();
    if (title.empty ())
        title = o.input;

    bool card = std::filesystem::is_directory (status);
    bytes file;
    std::string card_path = o.input;
    std::string private_copy;
    if (!card)
    {
        if (!std::filesystem::is_regular_file (status))
            fatal ("'" + o.input + "' is neither a file nor a directory");
        bytes head (512);
        {
            std::ifstream in (o.input, std::ios::binary);
            if (!in)
                fatal ("cannot open '" + o.input + "': " + std::strerror (errno));
            in.read (reinterpret_cast<char *> (head.data ()), static_cast<std::streamsize> (head.size ()));
            head.resize (static_cast<std::size_t> (in.gcount ()));
        }
        card = looks_like_image (head);
        if (!card)
            file = read_whole (o.input);
    }
    if (card && !std::filesystem::is_directory (status))
    {
        // The firmware's FAT16 code records the last access date of the
        // files it reads, and the emulated card opens its image for
        // writing: it reads a private copy, so that the card stays as it
        // was.
        std::string name = (std::filesystem::temp_directory_path () / "zendrel-log-XXXXXX").string ();
        const int fd = ::mkstemp (name.data ());
        if (fd < 0)
            fatal (std::string ("cannot make a temporary copy of the card image: ") + std::strerror (errno));
        ::close (fd);
        private_copy = name;
        std::filesystem::copy_file (o.input, private_copy, std::filesystem::copy_options::overwrite_existing,
                                    ec);
        if (ec)
        {
            std::filesystem::remove (private_copy);
            fatal ("cannot copy the card image '" + o.input + "' for reading: " + ec.message ());
        }
        card_path = private_copy;
    }
    if (card)
    {
        card_contents contents = read_card (card_path, !std::filesystem::is_directory (status));
        if (!private_copy.empty ())
            std::filesystem::remove (private_copy, ec);
        if (!contents.mounted)
            fatal ("'" + o.input + "': " + contents.error);
        for (const std::string &note : contents.notes)
            std::cerr << "zendrel-log: note: " << note << "\n";
        log_settings s = contents.settings;
        apply_overrides (s, o);
        if (contents.files.empty ())
            std::cerr << "zendrel-log: note: no GPS#####.TXT files on the card\n";
        for (card_file &f : contents.files)
        {
            if (!f.error.empty ())
            {
                std::cerr << "zendrel-log: warning: " << f.name << ": " << f.error << "\n";
                damaged = true;
            }
            logs.push_back ({f.name, read_log (f.data, s, o.to != "text")});
        }
    }
    else
    {
        const log_settings s = file_settings (file, o);
        logs.push_back ({title, read_log (file, s, o.to != "text")});
    }
    for (named_log &log : logs)
    {
        damaged = report_damage (log.name, log.data, o.to != "text") || damaged;
        if (o.date)
            fill_dates (log.data, *o.date);
    }

    std::string text;
    if (o.to == "text")
        text = write_text (logs);
    else if (o.to == "csv")
        text = write_csv (logs);
    else if (o.to == "kml")
        text = write_kml (logs, title);
    else if (o.to == "gpx")
        text = write_gpx (logs, title);
    else
        text = write_svg (logs, title);
    write_output (o, text);
    return damaged && !o.ignore_damage ? EXIT_DAMAGED : 0;
}
