// What the tests of zendrel-log share: running the tool, files and
// commands, and the recordings' GGA fixes read independently of the tool.
#include "zendrel_log_support.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

double nmea_degrees (const std::string &value, const std::string &hemisphere)
{
    // The minutes are the last two digits before the point, however many digits the degrees have:
    // "4807.038" gives 48 + 7.038 / 60 = 48.1173. At least three digits are needed before the
    // point, which gga_fixes () checks before calling.
    const std::size_t dot = value.find ('.');
    const std::size_t whole = dot == std::string::npos ? value.size () : dot;
    const double v = std::stod (value.substr (0, whole - 2)) + std::stod (value.substr (whole - 2)) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -v : v;
}

std::vector<std::string> split (const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in (text);
    while (std::getline (in, part, separator))
        parts.push_back (part);
    // getline gives no last part when the text ends with the separator, so it is added: "a,b," has
    // three parts. NMEA sentences often end in empty fields, and they must count. An empty text
    // has no parts.
    if (!text.empty () && text.back () == separator)
        parts.push_back ("");
    return parts;
}

// Rows of a CSV text with a header row, by field name.
std::vector<std::map<std::string, std::string>> csv_rows (const std::string &text)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream lines (text);
    std::string line;
    std::vector<std::string> header;
    while (std::getline (lines, line))
    {
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        const std::vector<std::string> cells = split (line, ',');
        // The first line that is not empty becomes the header. Quoted cells are not handled: every
        // comma separates.
        if (header.empty ())
        {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        // A row shorter than the header has no entry for the missing fields, so callers ask count
        // () before at (). Cells beyond the header are dropped.
        for (std::size_t i = 0; i < header.size () && i < cells.size (); i++)
            row [header [i]] = cells [i];
        rows.push_back (row);
    }
    return rows;
}

process_result run_tool (std::vector<std::string> args)
{
    // The arguments are taken by value so that the tool's path can be put in front before the
    // emulator's command is built around them.
    args.insert (args.begin (), ZENDREL_LOG_BINARY);
    return run_process (emulated_command (args));
}

bool have_command (const char *name)
{
    return std::system ((std::string ("command -v ") + name + " > /dev/null 2>&1").c_str ()) == 0;
}

void write_file (const std::string &path, const std::string &data)
{
    std::FILE *f = std::fopen (path.c_str (), "wb");
    // ASSERT returns from this function only: the test is marked as failed, but the caller goes
    // on.
    ASSERT_NE (f, nullptr);
    ASSERT_EQ (std::fwrite (data.data (), 1, data.size (), f), data.size ());
    std::fclose (f);
}

std::size_t occurrences (const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    // Moves on by the whole length of the part, so matches do not overlap; the part must not be
    // empty, or the search would not advance. The closing '>' in "<trk>" keeps it from matching
    // "<trkseg>".
    for (std::size_t at = 0; (at = text.find (part, at)) != std::string::npos; at += part.size ())
        n++;
    return n;
}

std::vector<gga_fix> gga_fixes (const std::string &recording)
{
    std::vector<gga_fix> fixes;
    std::istringstream lines (recording);
    std::string line;
    // The time of the last accepted fix, as written. It serves to drop a repeated GGA and to tell
    // whether an RMC or ZDA belongs to the same second.
    std::string last_time;
    bool lost = false;
    bool epoch_open = false; // the last fix's GSA may follow
    while (std::getline (lines, line))
    {
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();
        // Text before the '$' is allowed, but exactly two characters must follow the '*'.
        const std::size_t dollar = line.find ('$');
        const std::size_t star = line.rfind ('*');
        if (dollar == std::string::npos || star == std::string::npos || star < dollar ||
            star + 3 != line.size ())
            continue;
        unsigned int sum = 0;
        for (std::size_t i = dollar + 1; i < star; i++)
            sum ^= static_cast<unsigned char> (line [i]);
        // The digits are checked first because stoul throws on text that is no number and would
        // accept "4G" as 4.
        if (!std::isxdigit (static_cast<unsigned char> (line [star + 1])) ||
            !std::isxdigit (static_cast<unsigned char> (line [star + 2])) ||
            sum != std::stoul (line.substr (star + 1), nullptr, 16))
            continue;
        const std::vector<std::string> f = split (line.substr (dollar + 1, star - dollar - 1), ',');
        const std::string talker = f [0].substr (0, 2);
        if (f [0].size () != 5 || (talker != "GP" && talker != "GN" && talker != "GL" && talker != "GA"))
            continue;
        const std::string kind = f [0].substr (2);
        // A sentence of another second ends the epoch of the last fix.
        // (the same time may be written with more or fewer decimals).
        const auto same_time = [] (const std::string &a, const std::string &b)
        {
            // Compared as numbers, so "202641" equals "202641.000". The end pointers make sure
            // that the whole text was a number, and an empty time equals nothing.
            char *end_a = nullptr, *end_b = nullptr;
            const double x = std::strtod (a.c_str (), &end_a), y = std::strtod (b.c_str (), &end_b);
            return !a.empty () && !b.empty () && *end_a == 0 && *end_b == 0 && x == y;
        };
        if ((kind == "RMC" || kind == "ZDA") && f.size () > 1 && !same_time (f [1], last_time))
            epoch_open = false;
        // Only the first GSA with a 2D or 3D mode counts, as mode is no longer 0 afterwards. An
        // open epoch means that a fix has been added, so back () exists.
        if (kind == "GSA" && f.size () > 2 && epoch_open && fixes.back ().mode == 0 &&
            (f [2] == "2" || f [2] == "3"))
            fixes.back ().mode = std::stoi (f [2]);
        if (kind != "GGA" || f.size () < 10)
            continue;
        // Any GGA closes the epoch, even one rejected below, so a later GSA is not credited to an
        // older fix.
        epoch_open = false;
        if (f [6].empty () || f [6] == "0")
        {
            // A loss before the first fix has no track to split and is not remembered.
            lost = !fixes.empty ();
            continue;
        }
        const auto minutes_ok = [] (const std::string &v, std::size_t degree_digits)
        {
            const std::size_t dot = v.find ('.');
            const std::size_t whole = dot == std::string::npos ? v.size () : dot;
            // One degree digit is enough, so leading zeros may be missing, but there may be no
            // more than 2 for a latitude and 3 for a longitude. The length is tested first because
            // substr needs it.
            return whole >= 3 && whole <= degree_digits + 2 && std::stod (v.substr (whole - 2)) < 60.0;
        };
        if (f [2].empty () || f [4].empty () || !minutes_ok (f [2], 2) || !minutes_ok (f [4], 3) ||
            (f [3] != "N" && f [3] != "S") || (f [5] != "E" && f [5] != "W"))
            continue;
        const double lat = nmea_degrees (f [2], f [3]);
        const double lon = nmea_degrees (f [4], f [5]);
        const auto digits = [] (const std::string &v) {
            return !v.empty () &&
                   std::all_of (v.begin (), v.end (), [] (char c) { return c >= '0' && c <= '9'; });
        };
        // Two receivers' sentences, or a repeated one, with the same time text give one fix. The
        // digit checks come before the conversions below, which would throw on other text.
        if (std::fabs (lat) > 90 || std::fabs (lon) > 180 || f [1].size () < 6 ||
            !digits (f [1].substr (0, 6)) || !digits (f [6]) || f [1] == last_time)
            continue;
        last_time = f [1];
        const double secs = std::stod (f [1].substr (0, 2)) * 3600 + std::stod (f [1].substr (2, 2)) * 60 +
                            std::stod (f [1].substr (4));
        // The fix carries whether a loss came before it; the flag is then cleared, so one loss
        // splits the track once. The mode is left at 0 for a GSA to fill in.
        fixes.push_back ({lat, lon, std::stoi (f [6]), f [7], f [8], secs, lost});
        lost = false;
        epoch_open = true;
    }
    return fixes;
}
