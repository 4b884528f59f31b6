// Outputs of the log reader: what the writers share (number, time and XML
// text, a log's positions and segments) and the summary --list gives.
#include "tools/log_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/log_writer_int.h"

namespace zendrel_log
{
namespace
{
// The length of the valid UTF-8 sequence at text [i], 0 when there is none.
std::size_t utf8_length (const std::string &text, std::size_t i)
{
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and fail the
    // range tests below.
    const auto byte = [&] (std::size_t k) { return static_cast<unsigned char> (text [k]); };
    const unsigned char c = byte (i);
    // 0xC0 and 0xC1 could only start overlong forms and bytes from 0xF5 up only code points past
    // the Unicode range, so they count as no sequence, like a stray continuation byte.
    const std::size_t n = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    // A sequence cut off by the end of the text is invalid; this test also keeps the reads below
    // within the text.
    if (n == 0 || i + n > text.size ())
        return 0;
    for (std::size_t k = 1; k < n; k++)
        if ((byte (i + k) & 0xC0) != 0x80)
            return 0;
    // No overlong forms, surrogates or code points past U+10FFFF.
    if ((c == 0xE0 && byte (i + 1) < 0xA0) || (c == 0xED && byte (i + 1) >= 0xA0) ||
        (c == 0xF0 && byte (i + 1) < 0x90) || (c == 0xF4 && byte (i + 1) >= 0x90))
        return 0;
    return n;
}

// Days from 1970-01-01.
long day_number (const civil_date &d)
{
    // Years are counted from March, which puts the leap day at the end of a year and keeps it out
    // of the month arithmetic.
    const int y = d.year - (d.month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted first to round down; yoe then
    // stays within 0 to 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves the origin to 1970-01-01. For
    // 2015-04-13: era 5, yoe 15, doy 43, doe 5521, so 730485 + 5521 - 719468 = 16538.
    return era * 146097 + doe - 719468;
}
} // namespace

namespace
{
// fixed's text in text (room for 400 characters): its length.
std::size_t fixed_chars (char *text, double value, int decimals)
{
    // Every coordinate of a track comes here: the usual values in whole
    // numbers of the last decimal, unless the value lies near half of one,
    // where only the exact conversion rounds as printf does.
    constexpr double scale [] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    // NaN and infinity fail the comparison with 1e9 and go to to_chars, as do large values and
    // unusual counts of decimals.
    if (decimals >= 0 && decimals <= 9 && std::fabs (value) < 1e9)
    {
        const double scaled = std::fabs (value) * scale [decimals];
        const double below = std::floor (scaled);
        // Below 2^40 the rounding error of the multiplication is about 1e-4 at most, well under
        // the margin of 1e-3, so it cannot push a value to the wrong side of the half.
        if (scaled < 0x1p40 && std::fabs (scaled - below - 0.5) > 1e-3)
        {
            auto units = static_cast<unsigned long long> (scaled - below > 0.5 ? below + 1 : below);
            std::size_t n = 0;
            // Digits come out last first and are reversed below. The loop runs at least decimals +
            // 1 times, which gives small values their leading zeros: 0.05 with three decimals is
            // 50 units, written as "050.0" and turned into "0.050".
            for (int i = 0; i < decimals || units > 0 || i <= decimals; i++, units /= 10)
            {
                if (i == decimals && decimals > 0)
                    text [n++] = '.';
                text [n++] = static_cast<char> ('0' + units % 10);
            }
            // signbit and not value < 0, so that -0.0 and small negatives rounded to zero keep
            // their sign as in printf; trimmed_chars takes it off after the zeros.
            if (std::signbit (value))
                text [n++] = '-';
            std::reverse (text, text + n);
            return n;
        }
    }
    const std::to_chars_result r =
        std::to_chars (text, text + 400, value, std::chars_format::fixed, decimals);
    return static_cast<std::size_t> (r.ptr - text);
}

// The length of trimmed's text of the n characters at text, which it may
// change ("-0" becomes "0").
std::size_t trimmed_chars (char *text, std::size_t n)
{
    // Without a point the zeros at the end are part of the number: "100" must not become "1".
    if (std::find (text, text + n, '.') == text + n)
        return n;
    // Needs no lower bound, since the point found above stops it at the latest. "1105.000" shrinks
    // to "1105." and then to "1105".
    while (text [n - 1] == '0')
        n--;
    if (text [n - 1] == '.')
        n--;
    if (n == 2 && text [0] == '-' && text [1] == '0')
    {
        text [0] = '0';
        n = 1;
    }
    return n;
}
} // namespace

std::string fixed (double value, int decimals)
{
    char text [400];
    return std::string (text, fixed_chars (text, value, decimals));
}

// Gives the same text as appending trimmed_fixed, but works in one buffer on the stack, without
// temporary strings for each value.
void append_trimmed_fixed (std::string &out, double value, int decimals)
{
    char text [400];
    out.append (text, trimmed_chars (text, fixed_chars (text, value, decimals)));
}

std::string trimmed (std::string text)
{
    text.resize (trimmed_chars (text.data (), text.size ()));
    return text;
}

std::string metres_text (double metres)
{
    return trimmed (fixed (metres, 3));
}

std::string xml_escaped (const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size ();)
    {
        const char c = text [i];
        const std::size_t n = utf8_length (text, i);
        // A byte that starts no valid sequence is taken as Latin-1 and recoded as two bytes, and
        // the scan goes on at the very next byte: 0xE9 becomes 0xC3 0xA9. The result is therefore
        // valid UTF-8 whatever the input.
        if (n == 0)
        {
            const auto latin1 = static_cast<unsigned char> (c);
            out += static_cast<char> (0xC0 | (latin1 >> 6));
            out += static_cast<char> (0x80 | (latin1 & 0x3F));
            i++;
            continue;
        }
        if (n > 1)
        {
            out.append (text, i, n);
            i += n;
            continue;
        }
        i++;
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // XML 1.0 allows no control characters below 0x20 except tab, line feed and
                // carriage return, not even escaped, so the others are replaced.
                out += static_cast<unsigned char> (c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c;
        }
    }
    return out;
}

std::string json_escaped (const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size ();)
    {
        const auto c = static_cast<unsigned char> (text [i]);
        const std::size_t n = utf8_length (text, i);
        if (n == 0)
        {
            out += static_cast<char> (0xC0 | (c >> 6));
            out += static_cast<char> (0x80 | (c & 0x3F));
            i++;
        }
        else if (n > 1)
        {
            out.append (text, i, n);
            i += n;
        }
        else
        {
            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += static_cast<char> (c);
            }
            else if (c < 0x20)
            {
                char escape [8];
                std::snprintf (escape, sizeof escape, "\\u%04x", c);
                out += escape;
            }
            else
            {
                out += static_cast<char> (c);
            }
            i++;
        }
    }
    return out;
}

bool positioned (const track_point &p)
{
    return p.lat.has_value () && p.lon.has_value ();
}

// The pointers lead into data.points, so they hold only while data lives and its points are not
// added to or removed.
std::vector<const track_point *> positions (const log_data &data)
{
    std::vector<const track_point *> out;
    for (const track_point &p : data.points)
        if (positioned (p))
            out.push_back (&p);
    return out;
}

std::string date_time (const track_point &p)
{
    std::string out;
    append_date_time (out, p);
    return out;
}

// Appends nothing, not even the 'Z', when the date or the time is missing; feature in the GeoJSON
// writer relies on the empty text to detect that.
void append_date_time (std::string &out, const track_point &p)
{
    if (!p.date || !p.secs)
        return;
    // Rounded to milliseconds before the split into seconds and fraction, so that a fraction
    // rounding up to 1000 carries into the seconds: 9.9996 gives 10 s and no fraction.
    const auto ms = static_cast<unsigned long> (std::llround (*p.secs * 1000));
    const auto whole = static_cast<unsigned int> (ms / 1000);
    char text [64];
    std::size_t n = 0;
    // The template has room for just four digits of year and two of hours; anything wider is left
    // to snprintf, which can grow the field.
    if (p.date->year >= 0 && p.date->year <= 9999 && whole < 100 * 3600)
    {
        // Written for every point of a track: digits by hand, not printf.
        std::memcpy (text, "0000-00-00T00:00:00", 19);
        const auto digits = [&text] (std::size_t at, unsigned int value, std::size_t count)
        {
            for (std::size_t i = count; i-- > 0; value /= 10)
                text [at + i] = static_cast<char> ('0' + value % 10);
        };
        digits (0, static_cast<unsigned int> (p.date->year), 4);
        digits (5, static_cast<unsigned int> (p.date->month), 2);
        digits (8, static_cast<unsigned int> (p.date->day), 2);
        digits (11, whole / 3600, 2);
        digits (14, whole / 60 % 60, 2);
        digits (17, whole % 60, 2);
        n = 19;
    }
    else
        n = static_cast<std::size_t> (std::snprintf (text, sizeof text, "%04d-%02d-%02dT%02u:%02u:%02u",
                                                     p.date->year, p.date->month, p.date->day, whole / 3600,
                                                     whole / 60 % 60, whole % 60));
    // snprintf returns the length it wanted to write, which can exceed the buffer, hence the
    // limit.
    out.append (text, std::min (n, sizeof text - 1));
    if (ms % 1000 != 0)
    {
        const int f = std::snprintf (text, sizeof text, ".%03u", static_cast<unsigned int> (ms % 1000));
        out.append (text, trimmed_chars (text, static_cast<std::size_t> (f)));
    }
    out += 'Z';
}

// Longitude comes first, as KML orders coordinates. The point must have passed positioned, because
// lat and lon are read without a check.
std::string coordinate_tuple (const track_point &p)
{
    std::string tuple = degrees_text (*p.lon) + "," + degrees_text (*p.lat);
    if (p.alt)
        tuple += "," + metres_text (*p.alt);
    return tuple;
}

std::string clock_time (double secs)
{
    const auto ms = static_cast<unsigned long> (std::llround (secs * 1000));
    const auto whole = static_cast<unsigned int> (ms / 1000);
    char text [32];
    // Hours wrap at 24, so 86400 seconds print as 00:00:00.
    std::snprintf (text, sizeof text, "%02u:%02u:%02u", whole / 3600 % 24, whole / 60 % 60, whole % 60);
    std::string out = text;
    if (ms % 1000 != 0)
    {
        std::snprintf (text, sizeof text, ".%03u", static_cast<unsigned int> (ms % 1000));
        out += trimmed (text);
    }
    return out;
}

std::string trimmed_fixed (double value, int decimals)
{
    return trimmed (fixed (value, decimals));
}

std::optional<double> seconds_between (const track_point &a, const track_point &b)
{
    if (!a.secs || !b.secs)
        return std::nullopt;
    if (a.date && b.date)
        return static_cast<double> (day_number (*b.date) - day_number (*a.date)) * 86400.0 + *b.secs -
               *a.secs;
    // The added day keeps the difference from going negative across midnight: from 86390 to 10
    // gives 20. A small step back hence looks like almost a day, 100 to 99 giving 86399, which is
    // why callers compare undated differences with 43200.
    return std::fmod (*b.secs - *a.secs + 86400.0, 86400.0);
}

std::vector<std::vector<const track_point *>> track_segments (const log_data &data)
{
    std::vector<std::vector<const track_point *>> segments;
    const track_point *previous = nullptr;
    for (const track_point &p : data.points)
    {
        if (!positioned (p))
            continue;
        // The first position always splits, so segments.back () below has an element. A pair where
        // either time is missing gives no dt and stays in one stretch.
        bool split = previous == nullptr || p.fix_lost_before;
        if (!split)
        {
            const std::optional<double> dt = seconds_between (*previous, p);
            split =
                dt && (*dt > SEGMENT_GAP_SECONDS || *dt < 0 || (!(previous->date && p.date) && *dt > 43200));
        }
        if (split)
            segments.emplace_back ();
        segments.back ().push_back (&p);
        previous = &p;
    }
    return segments;
}

track_summary summarise (const log_data &data)
{
    track_summary t;
    // The extent starts inside out so that the first position sets both ends; without positions it
    // stays that way, and positions is 0.
    t.lat_min = 90, t.lat_max = -90, t.lon_min = 180, t.lon_max = -180;
    for (const std::vector<const track_point *> &segment : track_segments (data))
    {
        for (std::size_t i = 0; i < segment.size (); i++)
        {
            const track_point &p = *segment [i];
            t.positions++;
            t.lat_min = std::min (t.lat_min, *p.lat);
            t.lat_max = std::max (t.lat_max, *p.lat);
            t.lon_min = std::min (t.lon_min, *p.lon);
            t.lon_max = std::max (t.lon_max, *p.lon);
            // Distance is summed within a stretch only, so the jump across a gap adds nothing.
            if (i > 0)
                t.metres += distance_metres (*segment [i - 1]->lat, *segment [i - 1]->lon, *p.lat, *p.lon);
        }
    }
    double seconds = 0;
    const track_point *previous = nullptr;
    for (const track_point &p : data.points)
    {
        if (!p.secs)
            continue;
        if (!t.first)
            t.first = p;
        if (previous)
        {
            const double dt = seconds_between (*previous, p).value_or (0);
            // Steps back are left out of the sum: they are negative between dated records and
            // above 43200 between undated ones.
            if (dt >= 0 && (dt <= 43200 || (previous->date && p.date)))
                seconds += dt;
        }
        previous = &p;
        t.last = p;
    }
    // From the first time to the last, as --list prints them, where the
    // log's times step back now and then; a log of times of day only counts
    // its steps forward where that is less (it ran past a day, or its last
    // time stepped back before its first).
    const std::optional<double> span = t.first && t.last ? seconds_between (*t.first, *t.last) : std::nullopt;
    if (t.first)
        t.seconds =
            span && *span >= 0 && ((t.first->date && t.last->date) || *span <= seconds) ? *span : seconds;
    return t;
}

std::string duration_text (double secs)
{
    // Rounding first keeps the choice of units consistent: 59.6 s becomes 60 and prints as "1 min
    // 00 s", never "60 s". From an hour up, the seconds left over are dropped.
    const auto whole = static_cast<long> (std::llround (secs));
    char text [64];
    if (whole >= 86400)
        std::snprintf (text, sizeof text, "%ld d %ld h %02ld min", whole / 86400, whole / 3600 % 24,
                       whole / 60 % 60);
    else if (whole >= 3600)
        std::snprintf (text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
    else if (whole >= 60)
        std::snprintf (text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    else
        std::snprintf (text, sizeof text, "%ld s", whole);
    return text;
}

std::string stamp_text (const track_point &p)
{
    if (!p.secs)
        return {};
    return (p.date ? date_text (*p.date) + " " : std::string ()) + clock_time (*p.secs);
}

std::string degrees_text (double degrees)
{
    return trimmed (fixed (degrees, 8));
}

void append_degrees (std::string &out, double degrees)
{
    append_trimmed_fixed (out, degrees, 8);
}

// Works in place and in record order. Records without a time stay undated, and those before the
// first dated record count from start.
void fill_dates (log_data &data, civil_date start)
{
    civil_date day = start;
    std::optional<double> previous;
    for (track_point &p : data.points)
    {
        if (p.date)
        {
            // A date in the log overrides the running day, and later undated records go on from
            // it.
            day = *p.date;
            previous = p.secs;
            continue;
        }
        if (!p.secs)
            continue;
        // Half a day's margin tells midnight from a small step back: after 86390, a time of 10 is
        // below 43190 and starts a new day, while 86380 stays on the same one.
        if (previous && *p.secs < *previous - 43200)
        {
            // The time of day went back: the next day.
            day = add_days (day, 1);
        }
        p.date = day;
        previous = p.secs;
    }
}
} // namespace zendrel_log
