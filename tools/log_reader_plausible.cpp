// Whether a reading looks like a receiver's track, and the field lists that
// read a binary CSV stream as one.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "tools/log_reader_int.h"

namespace zendrel_log
{
using detail::csv_field;

namespace
{
// Heights a receiver reports on the ground or in the air.
constexpr double ALT_LOWEST = -500;
constexpr double ALT_HIGHEST = 20000;
// Ground speed beyond any airliner's.
constexpr double FASTEST = 400;
// Between records without times: one fix apart, a receiver on the move.
constexpr double FARTHEST = 50000;
// Time between records beyond which the receiver was off or without a fix
// for long; longer than half a day is back in time.
constexpr double LONGEST_GAP = 3600;
// A damaged or cut stream tells its field list only after this many
// records.
constexpr std::size_t DAMAGED_RECORDS = 20;
// Height changes between records: a climb beyond any aircraft's, or (without
// times) a step.
constexpr double CLIMB = 100;
constexpr double HIGHEST_STEP = 1000;
constexpr double METRES_PER_DEGREE = 6371008.8 * std::numbers::pi / 180.0;
// Records in the same second: a receiver reporting several fixes a second.
constexpr unsigned int SAME_SECOND = 10;
// At most one record in this many may break the rules.
constexpr std::size_t BREAKS_PER = 50;

// The seconds between two records when both have times (forward within a
// day).
std::optional<double> seconds_apart (const track_point &a, const track_point &p)
{
    if (!a.secs || !p.secs)
        return std::nullopt;
    return std::fmod (*p.secs - *a.secs + 86400.0, 86400.0);
}

// The way from record a to record p along each coordinate the log holds (a
// longitude alone is taken at the equator, where a degree is longest).
double way (const track_point &a, const track_point &p)
{
    double north = 0, east = 0;
    if (a.lat && p.lat)
        north = std::fabs (*p.lat - *a.lat) * METRES_PER_DEGREE;
    if (a.lon && p.lon)
    {
        const double dlon = std::min (std::fabs (*p.lon - *a.lon), 360 - std::fabs (*p.lon - *a.lon));
        east = dlon * METRES_PER_DEGREE * (a.lat && p.lat ? std::cos (*p.lat * std::numbers::pi / 180) : 1.0);
    }
    return std::hypot (north, east);
}

// The farthest a receiver moves in dt seconds (between records without
// times: one fix apart).
double reach (std::optional<double> dt)
{
    return dt ? FASTEST * std::max (1.0, *dt > 43200 ? 1.0 : *dt) : FARTHEST;
}

std::size_t breaks_of (const std::vector<track_point> &points)
{
    std::size_t breaks = 0;
    unsigned int same_second = 0;
    for (std::size_t i = 0; i < points.size (); i++)
    {
        const track_point &p = points [i];
        if ((p.lat && std::fabs (*p.lat) > 90) || (p.lon && std::fabs (*p.lon) > 180) ||
            (p.lat && p.lon && *p.lat == 0 && *p.lon == 0) ||
            (p.alt && (*p.alt < ALT_LOWEST || *p.alt > ALT_HIGHEST)))
            breaks++;
        if (i == 0)
            continue;
        const track_point &a = points [i - 1];
        std::optional<double> dt;
        if (a.secs && p.secs)
        {
            dt = std::fmod (*p.secs - *a.secs + 86400.0, 86400.0);
            if (*dt > LONGEST_GAP)
                breaks++; // back in time, or hours without a fix
            same_second = *dt == 0 ? same_second + 1 : 0;
            if (same_second >= SAME_SECOND)
                breaks++;
        }
        // The way from the record before, and in height.
        if (way (a, p) > reach (dt))
            breaks++;
        if (a.alt && p.alt && std::fabs (*p.alt - *a.alt) > (dt ? CLIMB * std::max (1.0, *dt) : HIGHEST_STEP))
            breaks++;
    }
    return breaks;
}

// The field lists a binary CSV stream may have been written with: every
// ordered choice of lat, lon, alt and tim.
std::vector<std::vector<csv_field>> every_field_list ()
{
    const std::array<csv_field, 4> all{csv_field::lat, csv_field::lon, csv_field::alt, csv_field::tim};
    std::vector<std::vector<csv_field>> lists;
    for (unsigned int subset = 1; subset < 16; subset++)
    {
        std::vector<csv_field> chosen;
        for (unsigned int i = 0; i < 4; i++)
            if ((subset >> i) & 1U)
                chosen.push_back (all [i]);
        do
            lists.push_back (chosen);
        while (std::next_permutation (chosen.begin (), chosen.end ()));
    }
    return lists;
}

const char *name_of (csv_field f)
{
    switch (f)
    {
        case csv_field::lat:
            return "lat";
        case csv_field::lon:
            return "lon";
        case csv_field::alt:
            return "alt";
        case csv_field::tim:
            return "tim";
        case csv_field::dat:
            return "dat";
    }
    return "";
}
} // namespace

void leave_out_jumps (log_data &data, const log_settings &settings)
{
    if (settings.format != log_format::csv && settings.format != log_format::kml)
        return;
    std::vector<track_point> &points = data.points;
    const auto has_place = [] (const track_point &p) { return p.lat || p.lon; };
    std::vector<track_point> kept;
    kept.reserve (points.size ());
    for (std::size_t i = 0; i < points.size (); i++)
    {
        const track_point &p = points [i];
        if (!kept.empty () && i + 1 < points.size () && has_place (p) && has_place (kept.back ()) &&
            has_place (points [i + 1]))
        {
            const track_point &a = kept.back ();
            const track_point &b = points [i + 1];
            const std::optional<double> before = seconds_apart (a, p), after = seconds_apart (p, b);
            const std::optional<double> across =
                before && after ? std::optional<double> (*before + *after) : std::nullopt;
            const double from_before = way (a, p), to_after = way (p, b);
            if (from_before > reach (before) && to_after > reach (after) && way (a, b) <= reach (across))
            {
                char what [160];
                std::snprintf (what, sizeof what,
                               "a position %.0f km from the records before and after it, farther than any "
                               "vehicle moves between them; record skipped",
                               std::min (from_before, to_after) / 1000);
                data.damages.push_back (
                    {p.line > 0 ? "line " + std::to_string (p.line) + " (" + detail::byte_at (p.at) + ")"
                                : "bit " + std::to_string (p.at) + " (" + detail::byte_at (p.at / 8) + ")",
                     what});
                continue;
            }
        }
        kept.push_back (p);
    }
    points = std::move (kept);
}

double distance_metres (double lat1, double lon1, double lat2, double lon2)
{
    constexpr double radius = 6371008.8;
    constexpr double rad = std::numbers::pi / 180.0;
    const double dlat = (lat2 - lat1) * rad;
    const double dlon = (lon2 - lon1) * rad;
    const double h =
        std::sin (dlat / 2) * std::sin (dlat / 2) +
        std::cos (lat1 * rad) * std::cos (lat2 * rad) * std::sin (dlon / 2) * std::sin (dlon / 2);
    return 2 * radius * std::atan2 (std::sqrt (h), std::sqrt (std::max (0.0, 1 - h)));
}

bool plausible (const log_data &data, const log_settings &settings, bool fields_given)
{
    if (settings.format == log_format::raw || settings.format == log_format::nmea)
        return data.sentences > 0;
    if (data.points.empty ())
        return false;
    // Text lines tell their fields by their form: most lines are records.
    if (!(settings.format == log_format::csv && settings.binary))
        return data.damages.size () < data.points.size ();
    // A binary stream read with other fields than it was written with stops
    // early, at a value the logger never writes, or gives scattered values.
    // A damage tells nothing of a short stream either: read with other
    // fields, it ends at a value the logger never writes, or cut, by chance.
    if (!fields_given && (data.unread_bits > 0 || data.stream_cut) && data.points.size () < DAMAGED_RECORDS)
        return false;
    return data.unread_bits * 2 <= data.text.size () * 8 &&
           (breaks_of (data.points) + data.off_globe) * BREAKS_PER <= data.points.size () + data.off_globe;
}

std::vector<std::string> binary_field_lists (std::span<const unsigned char> stream)
{
    std::vector<std::string> found;
    if (stream.empty ())
        return found;
    for (const std::vector<csv_field> &fields : every_field_list ())
    {
        log_data data;
        data.text.assign (stream.begin (), stream.end ());
        data.fields = fields;
        detail::read_binary_records (data);
        log_settings s;
        s.format = log_format::csv;
        s.binary = true;
        if (data.unread_bits > 0 || !plausible (data, s))
            continue;
        std::string content;
        for (const csv_field f : fields)
            content += (content.empty () ? "" : ",") + std::string (name_of (f));
        found.push_back (content);
    }
    return found;
}

std::string content_problem (std::string_view content)
{
    std::vector<std::string> seen;
    for (const std::string_view element : detail::split (content, ','))
    {
        std::string name (element);
        for (char &c : name)
            c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        if (name != "lat" && name != "lon" && name != "alt" && name != "tim" && name != "dat")
            return element.empty () ? std::string ("has an empty element")
                                    : "names '" + std::string (element) + "', which is no field";
        if (std::find (seen.begin (), seen.end (), name) != seen.end ())
            return "names '" + std::string (element) + "' twice";
        seen.push_back (name);
    }
    return {};
}
} // namespace zendrel_log
