// NMEA sentences of the raw and NMEA logs: checksums, GGA fixes with what
// the GSA and RMC sentences of the same epoch add, and the calendar dates
// the ZDA and RMC sentences give them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gps/mod_gpsformat_def.h"
#include "tools/log_reader_int.h"

namespace zendrel_log::detail
{
namespace
{
int hex_digit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// ddmm.mmmm (latitude) or dddmm.mmmm (longitude) and its hemisphere.
std::optional<double> parse_coordinate (std::string_view value, std::string_view hemisphere, bool latitude)
{
    const std::size_t dot = value.find ('.');
    const std::string_view whole = value.substr (0, dot);
    if (whole.size () < 3 || whole.size () > (latitude ? 4U : 5U) || !all_digits (whole))
        return std::nullopt;
    if (dot != std::string_view::npos && !value.substr (dot + 1).empty () &&
        !all_digits (value.substr (dot + 1)))
        return std::nullopt;
    const double degrees = to_double (whole.substr (0, whole.size () - 2));
    const double minutes = to_double (value.substr (whole.size () - 2));
    if (minutes >= 60.0)
        return std::nullopt;
    double v = degrees + minutes / 60.0;
    if (v > (latitude ? 90.0 : 180.0))
        return std::nullopt;
    if (hemisphere == (latitude ? "S" : "W"))
        v = -v;
    else if (hemisphere != (latitude ? "N" : "E"))
        return std::nullopt;
    return v;
}

// The XOR of the characters from begin up to end (the sentence's checksum,
// as gps_nmea_checksum has it), eight at a time.
unsigned int checksum (const char *begin, const char *end)
{
    std::uint64_t words = 0;
    for (; end - begin >= 8; begin += 8)
    {
        std::uint64_t word = 0;
        std::memcpy (&word, begin, sizeof word);
        words ^= word;
    }
    words ^= words >> 32;
    words ^= words >> 16;
    words ^= words >> 8;
    auto sum = static_cast<unsigned char> (words);
    for (; begin < end; begin++)
        sum = static_cast<unsigned char> (sum ^ static_cast<unsigned char> (*begin));
    return sum;
}

bool known_talker (std::string_view talker)
{
    return talker == "GP" || talker == "GN" || talker == "GL" || talker == "GA";
}

std::optional<civil_date> make_date (int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > gps_calendar_days_in_month (year, month))
        return std::nullopt;
    return civil_date{year, month, day};
}

struct nmea_state
{
    std::optional<civil_date> date; // of the last ZDA or RMC
    double date_secs = 0;           // its time of day
    std::string last_gga_time;      // one fix per epoch when several talkers report it
    bool fix_lost = false;          // a GGA without a fix since the last record
    // The last RMC with a valid fix: its time, speed and course, for the
    // GGA of the same second that may follow it.
    std::optional<double> rmc_secs;
    std::optional<double> rmc_speed;
    std::optional<double> rmc_course;
    // The time of the last sentence that says one: a GSA belongs to the
    // fix before it only within the same second.
    std::optional<double> epoch;
};

constexpr double metres_per_second_per_knot = 1852.0 / 3600.0;

// A decimal value of a field, nothing when the field is empty or no number.
std::optional<double> decimal_field (std::string_view value)
{
    return value.empty () ? std::nullopt : parse_decimal (value);
}

void attach_rmc (track_point &point, const nmea_state &state)
{
    if (point.secs && state.rmc_secs && *point.secs == *state.rmc_secs && !point.speed && !point.course)
    {
        point.speed = state.rmc_speed;
        point.course = state.rmc_course;
    }
}

// The fields of a sentence without allocation: those after the last one
// read are never looked at.
class fields_t
{
  public:
    // The first wanted fields (at most 16) of body.
    fields_t (std::string_view body, std::size_t wanted)
    {
        // Fields are a few bytes each: scanned here rather than by a call
        // per field.
        wanted = std::min (wanted, field_.size ());
        std::size_t start = 0;
        for (std::size_t i = 0;; i++)
        {
            if (i < body.size () && body [i] != ',')
                continue;
            field_ [count_++] = body.substr (start, i - start);
            if (i >= body.size () || count_ == wanted)
                return;
            start = i + 1;
        }
    }
    [[nodiscard]] std::size_t size () const { return count_; }
    std::string_view operator[] (std::size_t i) const { return field_ [i]; }

  private:
    std::array<std::string_view, 16> field_;
    std::size_t count_ = 0;
};

void nmea_sentence (log_data &data, nmea_state &state, std::string_view body)
{
    // Only three kinds of sentence count: the others are not split at all.
    const std::string_view head = body.substr (0, 6);
    if (head.size () != 6 || head [5] != ',' ||
        (head.substr (2, 3) != "GGA" && head.substr (2, 3) != "ZDA" && head.substr (2, 3) != "RMC" &&
         head.substr (2, 3) != "GSA"))
        return;
    // As many fields as the sentence's kind reads.
    const std::string_view type = head.substr (2, 3);
    const fields_t f (body, type == "GSA" ? 3 : type == "ZDA" ? 5 : 10);
    if (f [0].size () != 5 || !known_talker (f [0].substr (0, 2)))
        return;
    const std::string_view kind = f [0].substr (2);
    if (kind != "GSA" && f.size () >= 2)
        state.epoch = parse_time (f [1]);
    if (kind == "ZDA" && f.size () >= 5)
    {
        const std::optional<double> secs = parse_time (f [1]);
        if (secs && all_digits (f [2]) && all_digits (f [3]) && all_digits (f [4]) && f [4].size () == 4)
        {
            const std::optional<civil_date> d = make_date (to_int (f [4]), to_int (f [3]), to_int (f [2]));
            if (d)
            {
                state.date = d;
                state.date_secs = *secs;
            }
        }
    }
    else if (kind == "RMC" && f.size () >= 10)
    {
        const std::optional<double> secs = parse_time (f [1]);
        if (secs && f [9].size () == 6 && all_digits (f [9]))
        {
            const int yy = to_int (f [9].substr (4, 2));
            const std::optional<civil_date> d = make_date (
                yy < 80 ? 2000 + yy : 1900 + yy, to_int (f [9].substr (2, 2)), to_int (f [9].substr (0, 2)));
            if (d)
            {
                state.date = d;
                state.date_secs = *secs;
            }
        }
        if (secs && f [2] == "A")
        {
            const std::optional<double> knots = decimal_field (f [7]);
            state.rmc_secs = secs;
            state.rmc_speed =
                knots ? std::optional<double> (*knots * metres_per_second_per_knot) : std::nullopt;
            state.rmc_course = decimal_field (f [8]);
            if (state.rmc_course && (*state.rmc_course < 0 || *state.rmc_course > 360))
                state.rmc_course.reset ();
            if (!data.points.empty ())
                attach_rmc (data.points.back (), state);
        }
    }
    else if (kind == "GSA" && f.size () >= 3)
    {
        // The mode of the epoch's fix: the first GSA after a GGA, before any
        // sentence of another second, is its own.
        if (!data.points.empty () && !data.points.back ().mode && data.points.back ().secs == state.epoch &&
            (f [2] == "1" || f [2] == "2" || f [2] == "3"))
            data.points.back ().mode = f [2][0] - '0';
    }
    else if (kind == "GGA" && f.size () >= 10)
    {
        if (f [6].empty () || f [6] == "0")
        {
            state.fix_lost = !data.points.empty ();
            return;
        }
        const std::optional<double> lat = parse_coordinate (f [2], f [3], true);
        const std::optional<double> lon = parse_coordinate (f [4], f [5], false);
        if (!lat || !lon)
            return;
        if (!f [1].empty () && f [1] == state.last_gga_time)
            return;
        state.last_gga_time = std::string (f [1]);
        track_point point;
        point.lat = lat;
        point.lon = lon;
        point.alt = f [9].empty () ? std::nullopt : parse_decimal (f [9]);
        point.secs = parse_time (f [1]);
        point.quality = to_int (f [6].substr (0, 2));
        if (all_digits (f [7]) && f [7].size () <= 2)
            point.sats = to_int (f [7]);
        point.hdop = decimal_field (f [8]);
        point.fix_lost_before = state.fix_lost;
        state.fix_lost = false;
        attach_rmc (point, state);
        if (point.secs && state.date)
        {
            // The date sentence of the epoch may come before or after
            // midnight relative to the fix.
            int shift = 0;
            if (*point.secs < state.date_secs - 43200)
                shift = 1;
            else if (*point.secs > state.date_secs + 43200)
                shift = -1;
            point.date = add_days (*state.date, shift);
        }
        data.points.push_back (point);
    }
}

} // namespace
} // namespace zendrel_log::detail

namespace zendrel_log
{
civil_date add_days (civil_date d, int n)
{
    for (; n > 0; n--)
    {
        if (++d.day > gps_calendar_days_in_month (d.year, d.month))
        {
            d.day = 1;
            if (++d.month > 12)
            {
                d.month = 1;
                d.year++;
            }
        }
    }
    for (; n < 0; n++)
    {
        if (--d.day < 1)
        {
            if (--d.month < 1)
            {
                d.month = 12;
                d.year--;
            }
            d.day = gps_calendar_days_in_month (d.year, d.month);
        }
    }
    return d;
}

std::string date_text (civil_date d)
{
    char text [32];
    std::snprintf (text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}
} // namespace zendrel_log

namespace zendrel_log::detail
{
void read_nmea (log_data &data)
{
    nmea_state state;
    std::optional<std::size_t> cut;
    // About a fix in every five sentences: grown rarely, not copied as it
    // doubles.
    data.points.reserve (data.text.size () / 400);
    each_line (
        data.text, &cut,
        [&] (const line_t &line)
        {
            const std::size_t dollar = line.text.find ('$');
            if (dollar == std::string_view::npos)
                return;
            const std::string_view sentence = line.text.substr (dollar);
            const std::size_t star = sentence.rfind ('*');
            // Only a damaged line needs its place spelt out.
            const auto where = [&line] ()
            { return "line " + std::to_string (line.number) + " (" + byte_at (line.offset) + ")"; };
            if (star == std::string_view::npos || star + 3 != sentence.size () ||
                hex_digit (sentence [star + 1]) < 0 || hex_digit (sentence [star + 2]) < 0)
            {
                data.damages.push_back ({where (), "sentence without a valid checksum field; skipped"});
                return;
            }
            const unsigned int sum = checksum (sentence.data () + 1, sentence.data () + star);
            if (sum != static_cast<unsigned int> (hex_digit (sentence [star + 1]) * 16 +
                                                  hex_digit (sentence [star + 2])))
            {
                data.damages.push_back ({where (), "bad checksum; sentence skipped"});
                return;
            }
            data.sentences++;
            nmea_sentence (data, state, sentence.substr (1, star - 1));
        });
    if (cut)
        data.damages.push_back ({byte_at (*cut), "the last line is cut short; reading stopped there"});
    // Fixes before the first date sentence take its date.
    const auto first =
        std::find_if (data.points.begin (), data.points.end (),
                      [] (const track_point &p) { return p.date.has_value () && p.secs.has_value (); });
    if (first != data.points.end ())
    {
        for (auto p = data.points.begin (); p != first; ++p)
            if (p->secs)
                p->date = add_days (*first->date, *p->secs > *first->secs + 43200 ? -1 : 0);
    }
}
} // namespace zendrel_log::detail
