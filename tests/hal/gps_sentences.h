// Checks on the sentences the emulated GPS receiver generates, and helpers
// shared by the manual-tick and the threaded tests of the GPS port.
#ifndef ZENDREL_TESTS_HAL_GPS_SENTENCES_H
#define ZENDREL_TESTS_HAL_GPS_SENTENCES_H

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Shutdown inputs raised since the test reset the count.
inline std::atomic<int> g_shutdowns{0};

inline void count_shutdown ()
{
    g_shutdowns.fetch_add (1);
}

// Where two long texts first differ, for a short failure message.
inline std::string first_difference (const std::string &got, const std::string &want)
{
    const auto [g, w] = std::mismatch (got.begin (), got.end (), want.begin (), want.end ());
    if (g == got.end () && w == want.end ())
        return "identical";
    return "differ at byte " + std::to_string (g - got.begin ()) + " of " + std::to_string (got.size ()) +
           " received, " + std::to_string (want.size ()) + " expected";
}

namespace gps_sentences
{
inline const std::string no_fix = "$GPGGA,,,,,,,01,,,,,,,,*7B\r\n";

// XOR of the characters between the first "$" and the "*" before the
// checksum, as two upper-case hexadecimal digits.
inline std::string checksum_of (const std::string &line)
{
    const std::size_t start = line.find ('$');
    const std::size_t star = line.rfind ('*');
    unsigned int sum = 0;
    for (std::size_t i = start + 1; i < star; i++)
        sum ^= static_cast<unsigned char> (line [i]);
    char text [3];
    std::snprintf (text, sizeof (text), "%02X", sum);
    return text;
}

struct fix
{
    int hh, mm, ss;
};

// TRUE when text is exactly count decimal digits; value gets their value.
inline bool digits (const std::string &text, std::size_t count, int &value)
{
    if (text.size () != count || count == 0)
        return false;
    value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "int.frac" with the given widths (0: one to three digits without a leading
// zero, as %d prints values below 1000).
inline bool decimal (const std::string &text, std::size_t whole, std::size_t frac, int &w, int &f)
{
    const std::size_t dot = text.find ('.');
    if (dot == std::string::npos)
        return false;
    const std::string left = text.substr (0, dot);
    if (whole == 0)
    {
        if (left.empty () || left.size () > 3 || (left.size () > 1 && left [0] == '0'))
            return false;
        whole = left.size ();
    }
    return digits (left, whole, w) && digits (text.substr (dot + 1), frac, f);
}

// A generated line: the no-fix sentence, or a position sentence
//   $GPGGA,hhmmss,ddmm.mmmm,N|S,dddmm.mmmm,E|W,1,06,1.5,a.t,M,,,,,*hh CR LF
// whose fields are in range and whose checksum is right. On success, is_fix
// tells which and time holds the time field of a position sentence.
inline testing::AssertionResult well_formed (const std::string &line, bool &is_fix, fix &time)
{
    if (line == no_fix)
    {
        is_fix = false;
        return testing::AssertionSuccess ();
    }
    auto bad = [&line] (const char *what)
    { return testing::AssertionFailure () << what << " in '" << line << "'"; };
    const std::size_t star = line.rfind ('*');
    if (star == std::string::npos || line.size () != star + 5 || line.substr (star + 3) != "\r\n")
        return bad ("no checksum trailer");
    const std::string sum = line.substr (star + 1, 2);
    for (char c : sum)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return bad ("checksum not in upper-case hexadecimal");
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t comma; (comma = line.find (',', from)) < star; from = comma + 1)
        f.push_back (line.substr (from, comma - from));
    f.push_back (line.substr (from, star - from));
    if (f.size () != 16 || f [0] != "$GPGGA" || f [6] != "1" || f [7] != "06" || f [8] != "1.5" ||
        f [10] != "M")
        return bad ("not a generated GGA line");
    for (std::size_t i = 11; i < 16; i++)
        if (!f [i].empty ())
            return bad ("trailing field not empty");
    int hhmmss, lat_dm, lat_frac, lon_dm, lon_frac, alt, alt_tenths;
    if (!digits (f [1], 6, hhmmss))
        return bad ("bad time");
    time = {hhmmss / 10000, hhmmss / 100 % 100, hhmmss % 100};
    if (time.hh > 23 || time.mm > 59 || time.ss > 60)
        return bad ("time out of range");
    if (!decimal (f [2], 4, 4, lat_dm, lat_frac) || lat_dm / 100 >= 90 || lat_dm % 100 >= 60 ||
        lat_frac > 9998)
        return bad ("bad latitude");
    if (f [3] != "N" && f [3] != "S")
        return bad ("bad latitude hemisphere");
    if (!decimal (f [4], 5, 4, lon_dm, lon_frac) || lon_dm / 100 >= 180 || lon_dm % 100 >= 60 ||
        lon_frac > 9998)
        return bad ("bad longitude");
    if (f [5] != "E" && f [5] != "W")
        return bad ("bad longitude hemisphere");
    if (!decimal (f [9], 0, 1, alt, alt_tenths) || alt_tenths > 8)
        return bad ("bad altitude");
    if (sum != checksum_of (line))
        return testing::AssertionFailure ()
               << "checksum " << sum << " should be " << checksum_of (line) << " in '" << line << "'";
    is_fix = true;
    return testing::AssertionSuccess ();
}

inline testing::AssertionResult well_formed (const std::string &line)
{
    bool is_fix;
    fix time;
    return well_formed (line, is_fix, time);
}
} // namespace gps_sentences

#endif
