// The command line of zendrel-log: getopt over the options, the help text.
#include "tools/zendrel_log_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "gps/mod_gpsformat_def.h"

namespace zendrel_log
{
namespace
{
// Turns the command line into an options_t, and ends the program itself when a word of it is
// wrong. parse_options takes the options one by one from getopt_long and checks each value before
// storing it; the first bad one goes to usage_error, which does not return, so a caller only gets
// values that passed. The log's settings are optionals, where empty means not given: all_given and
// apply_overrides depend on that difference. This text, the option table and the messages in
// parse_options repeat the same names and have to be changed together.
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

// Being noreturn, it can stand as the last statement of a case without a break, and code after a
// failed check can rely on the check having held.
[[noreturn]] void usage_error (const std::string &message)
{
    std::cerr << "zendrel-log: " << message << "\nTry 'zendrel-log --help' for more information.\n";
    std::exit (EXIT_USAGE);
}

// Checks the shape only; whether the day exists is left to the caller. The %c catches anything
// after the day, which makes the count 4, and the length test demands the leading zeros: 2024-1-5
// yields three numbers but has 8 characters, so it is refused.
std::optional<civil_date> parse_date (const std::string &text)
{
    int y = 0, m = 0, d = 0;
    char rest = 0;
    if (std::sscanf (text.c_str (), "%4d-%2d-%2d%c", &y, &m, &d, &rest) != 3 || text.size () != 10)
        return std::nullopt;
    return civil_date{y, m, d};
}
} // namespace

[[noreturn]] void fatal (const std::string &message)
{
    std::cerr << "zendrel-log: " << message << "\n";
    std::exit (EXIT_USAGE);
}

options_t parse_options (int argc, char **argv)
{
    // Options without a short letter get values from 256 up, above any character code, so they
    // cannot collide with the letters in the switch.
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
    // A repeated option overwrites the earlier value: --format raw --format csv leaves csv.
    options_t o;
    // Silences getopt's own messages, so that wrong usage is reported only through usage_error.
    opterr = 0;
    for (;;)
    {
        // The leading colon makes getopt_long return ':' for a missing value instead of '?', which
        // lets the switch tell the two errors apart.
        const int c = getopt_long (argc, argv, ":t:o:lh", long_options, nullptr);
        if (c == -1)
            break;
        // optarg is null for options that take no value, and a std::string must not be built from
        // a null pointer.
        const std::string arg = optarg != nullptr ? optarg : "";
        switch (c)
        {
            // Acts as soon as it is met: an error earlier on the line has already ended the
            // program, one after it is never looked at.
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
                // An empty o.output is also the state when -o is not given, so an empty name could
                // not be told from no name.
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
                // content_problem returns an empty string for a good list, otherwise words that
                // continue the sentence after the quoted list.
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
                // Stores false rather than leaving the optional empty: told_of then takes the
                // user's word and does not examine the bytes for compression.
                o.compressed = false;
                break;
            case opt_date:
                o.date = parse_date (arg);
                if (!o.date)
                    usage_error ("the date '" + arg + "' is not YYYY-MM-DD");
                // The month is tested before the call, so gps_calendar_days_in_month only sees 1
                // to 12: 2024-13-01 has the right shape but stops at the month test.
                if (o.date->year < 1 || o.date->month < 1 || o.date->month > 12 || o.date->day < 1 ||
                    o.date->day > gps_calendar_days_in_month (o.date->year, o.date->month))
                    usage_error ("the date '" + arg + "' does not exist");
                break;
            case opt_ignore_damage:
                o.ignore_damage = true;
                break;
            case ':':
                // A value can only be missing when the option is the last word, and optind has
                // then moved past it, so argv [optind - 1] is that option.
                usage_error (std::string ("option '") + argv [optind - 1] + "' needs a value");
            default:
                usage_error (std::string ("unknown option '") + argv [optind - 1] + "'");
        }
    }
    // After the loop optind is the index of the first word that is no option; exactly one such
    // word must remain.
    if (optind >= argc)
        usage_error ("no input given");
    if (optind + 1 < argc)
        usage_error ("more than one input given ('" + std::string (argv [optind + 1]) + "')");
    o.input = argv [optind];
    return o;
}

// What was not given keeps its value in s, so s must already hold the settings to fall back on.
// s.assumed is not touched.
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

// The field list and the encoding count only for CSV: --format nmea --no-compressed is enough,
// while csv needs all four. read_as_given dereferences o.format and o.compressed without a test of
// its own, so this must stay true only when both are set.
bool all_given (const options_t &o)
{
    return o.format && o.compressed && (*o.format != log_format::csv || (o.content && o.binary));
}

std::string utf8_name (const std::string &name)
{
    // Only for messages on the terminal; documents escape their own names.
    std::string out;
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and every
    // UTF-8 letter outside ASCII would turn into question marks.
    for (const char c : name)
        out += static_cast<unsigned char> (c) < 0x20 ? '?' : c;
    return out;
}

// The list needs the records even though o.to is still text by default.
bool records_wanted (const options_t &o)
{
    return o.to != "text" || o.list;
}
} // namespace zendrel_log
