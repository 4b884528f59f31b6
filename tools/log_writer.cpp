// Outputs of the log reader.
#include "tools/log_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace zendrel_log
{
namespace
{
using gps_csv_reader::csv_field;

// value with the given number of decimals, as printf's %.Nf writes it.
std::string fixed (double value, int decimals)
{
    // Every coordinate of a track comes here: the usual values in whole
    // numbers of the last decimal, unless the value lies near half of one,
    // where only the exact conversion rounds as printf does.
    constexpr double scale [] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (decimals >= 0 && decimals <= 9 && std::fabs (value) < 1e9)
    {
        const double scaled = std::fabs (value) * scale [decimals];
        const double below = std::floor (scaled);
        if (scaled < 0x1p40 && std::fabs (scaled - below - 0.5) > 1e-3)
        {
            auto units = static_cast<unsigned long long> (scaled - below > 0.5 ? below + 1 : below);
            char digits [32];
            std::size_t n = 0;
            for (int i = 0; i < decimals || units > 0 || i <= decimals; i++, units /= 10)
            {
                if (i == decimals && decimals > 0)
                    digits [n++] = '.';
                digits [n++] = static_cast<char> ('0' + units % 10);
            }
            if (std::signbit (value))
                digits [n++] = '-';
            std::string out (n, '0');
            std::reverse_copy (digits, digits + n, out.begin ());
            return out;
        }
    }
    char text [400];
    const std::to_chars_result r =
        std::to_chars (text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string (text, r.ptr);
}

std::string trimmed (std::string text)
{
    if (text.find ('.') == std::string::npos)
        return text;
    while (text.back () == '0')
        text.pop_back ();
    if (text.back () == '.')
        text.pop_back ();
    if (text == "-0")
        text = "0";
    return text;
}

std::string metres_text (double metres)
{
    return trimmed (fixed (metres, 3));
}

// The length of the valid UTF-8 sequence at text [i], 0 when there is none.
std::size_t utf8_length (const std::string &text, std::size_t i)
{
    const auto byte = [&] (std::size_t k) { return static_cast<unsigned char> (text [k]); };
    const unsigned char c = byte (i);
    const std::size_t n = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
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

// Text for an XML document, always valid UTF-8: a file name from the card
// may be in any encoding, and a byte that does not begin valid UTF-8 is
// taken as Latin-1 (as older systems name files); control characters that
// XML cannot hold become '?'.
std::string xml_escaped (const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size ();)
    {
        const char c = text [i];
        const std::size_t n = utf8_length (text, i);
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
                out += static_cast<unsigned char> (c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c;
        }
    }
    return out;
}

bool positioned (const track_point &p)
{
    return p.lat.has_value () && p.lon.has_value ();
}

std::vector<const track_point *> positions (const log_data &data)
{
    std::vector<const track_point *> out;
    for (const track_point &p : data.points)
        if (positioned (p))
            out.push_back (&p);
    return out;
}

// xsd:dateTime of a record, when it has a date and a time.
std::string date_time (const track_point &p)
{
    if (!p.date || !p.secs)
        return {};
    const auto ms = static_cast<unsigned long> (std::llround (*p.secs * 1000));
    const auto whole = static_cast<unsigned int> (ms / 1000);
    char text [64];
    if (p.date->year >= 0 && p.date->year <= 9999 && whole < 100 * 3600)
    {
        // Written for every point of a track: digits by hand, not printf.
        std::string out = "0000-00-00T00:00:00";
        const auto digits = [&out] (std::size_t at, unsigned int value, std::size_t n)
        {
            for (std::size_t i = n; i-- > 0; value /= 10)
                out [at + i] = static_cast<char> ('0' + value % 10);
        };
        digits (0, static_cast<unsigned int> (p.date->year), 4);
        digits (5, static_cast<unsigned int> (p.date->month), 2);
        digits (8, static_cast<unsigned int> (p.date->day), 2);
        digits (11, whole / 3600, 2);
        digits (14, whole / 60 % 60, 2);
        digits (17, whole % 60, 2);
        if (ms % 1000 != 0)
        {
            std::snprintf (text, sizeof text, ".%03u", static_cast<unsigned int> (ms % 1000));
            out += trimmed (text);
        }
        return out + "Z";
    }
    std::snprintf (text, sizeof text, "%04d-%02d-%02dT%02u:%02u:%02u", p.date->year, p.date->month,
                   p.date->day, whole / 3600, whole / 60 % 60, whole % 60);
    std::string out = text;
    if (ms % 1000 != 0)
    {
        std::snprintf (text, sizeof text, ".%03u", static_cast<unsigned int> (ms % 1000));
        out += trimmed (text);
    }
    return out + "Z";
}

std::string coordinate_tuple (const track_point &p)
{
    std::string tuple = degrees_text (*p.lon) + "," + degrees_text (*p.lat);
    if (p.alt)
        tuple += "," + metres_text (*p.alt);
    return tuple;
}
// The track-point extension that map programs read for speed and course.
constexpr const char *TRACK_POINT_EXTENSION = "http://www.garmin.com/xmlschemas/TrackPointExtension/v2";

// hh:mm:ss with the fraction where there is one.
std::string clock_time (double secs)
{
    const auto ms = static_cast<unsigned long> (std::llround (secs * 1000));
    const auto whole = static_cast<unsigned int> (ms / 1000);
    char text [32];
    std::snprintf (text, sizeof text, "%02u:%02u:%02u", whole / 3600 % 24, whole / 60 % 60, whole % 60);
    std::string out = text;
    if (ms % 1000 != 0)
    {
        std::snprintf (text, sizeof text, ".%03u", static_cast<unsigned int> (ms % 1000));
        out += trimmed (text);
    }
    return out;
}

// A CSV cell: quoted when it holds a comma, a quote or a line break.
std::string csv_cell (const std::string &text)
{
    if (text.find_first_of (",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return out + "\"";
}

// GPX's kind of fix as the log says it of that second: differential from
// the GGA fix quality, 2d or 3d from the GSA mode of the same epoch; nothing
// where the log says neither, and for an estimated, manual or simulated
// position.
const char *fix_name (const track_point &p)
{
    if (!p.quality)
        return nullptr;
    switch (*p.quality)
    {
        case 1:
            return !p.mode ? nullptr : *p.mode == 2 ? "2d" : "3d";
        case 2:
        case 4:
        case 5:
            return "dgps";
        case 3:
            return "pps";
        default:
            return nullptr;
    }
}

// Days from 1970-01-01.
long day_number (const civil_date &d)
{
    const int y = d.year - (d.month <= 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
} // namespace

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

std::string write_text (const std::vector<named_log> &logs)
{
    std::string out;
    for (const named_log &log : logs)
        out.append (log.data.text.begin (), log.data.text.end ());
    return out;
}

std::string write_csv (const std::vector<named_log> &logs)
{
    bool dates = false, times = false, lats = false, lons = false, alts = false;
    for (const named_log &log : logs)
    {
        for (const csv_field f : log.data.fields)
        {
            lats = lats || f == csv_field::lat;
            lons = lons || f == csv_field::lon;
            alts = alts || f == csv_field::alt;
            times = times || f == csv_field::tim;
        }
        for (const track_point &p : log.data.points)
        {
            dates = dates || (p.date && p.secs);
            times = times || p.secs;
        }
    }
    std::string out = "log";
    out += dates ? ",date" : "";
    out += times ? ",time" : "";
    out += lats ? ",lat" : "";
    out += lons ? ",lon" : "";
    out += alts ? ",alt" : "";
    out += "\r\n";
    for (const named_log &log : logs)
    {
        const std::string name = csv_cell (log.name);
        for (const track_point &p : log.data.points)
        {
            out += name;
            if (dates)
                out += "," + (p.date && p.secs ? date_text (*p.date) : std::string ());
            if (times)
                out += "," + (p.secs ? clock_time (*p.secs) : std::string ());
            if (lats)
                out += "," + (p.lat ? degrees_text (*p.lat) : std::string ());
            if (lons)
                out += "," + (p.lon ? degrees_text (*p.lon) : std::string ());
            if (alts)
                out += "," + (p.alt ? metres_text (*p.alt) : std::string ());
            out += "\r\n";
        }
    }
    return out;
}

std::string write_kml (const std::vector<named_log> &logs, const std::string &title)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n"
        "<name>" +
        xml_escaped (title) +
        "</name>\n"
        "<Style id=\"track\"><LineStyle><color>ff0000ff</color><width>3</width></LineStyle></Style>\n";
    for (const named_log &log : logs)
    {
        const std::vector<const track_point *> points = positions (log.data);
        if (points.empty ())
            continue;
        const bool heights = std::all_of (points.begin (), points.end (),
                                          [] (const track_point *p) { return p->alt.has_value (); });
        out += "<Placemark>\n<name>" + xml_escaped (log.name) + "</name>\n<styleUrl>#track</styleUrl>\n";
        const std::string mode =
            std::string ("<altitudeMode>") + (heights ? "absolute" : "clampToGround") + "</altitudeMode>\n";
        if (points.size () == 1)
        {
            out += "<Point>\n" + mode + "<coordinates>" + coordinate_tuple (*points.front ()) +
                   "</coordinates>\n</Point>\n";
        }
        else
        {
            out += "<LineString>\n<tessellate>1</tessellate>\n" + mode + "<coordinates>\n";
            for (const track_point *p : points)
                out += coordinate_tuple (*p) + "\n";
            out += "</coordinates>\n</LineString>\n";
        }
        out += "</Placemark>\n";
    }
    out += "</Document>\n</kml>\n";
    return out;
}

std::string write_gpx (const std::vector<named_log> &logs, const std::string &title)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"zendrel-log\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
        "xmlns:gpxtpx=\"" +
        std::string (TRACK_POINT_EXTENSION) +
        "\">\n"
        "<metadata><name>" +
        xml_escaped (title) + "</name></metadata>\n";
    // A card's document runs to megabytes: room for it at once.
    std::size_t points = 0;
    for (const named_log &log : logs)
        points += log.data.points.size ();
    out.reserve (points * 400);
    for (const named_log &log : logs)
    {
        const std::vector<std::vector<const track_point *>> segments = track_segments (log.data);
        if (segments.empty ())
            continue;
        out += "<trk>\n<name>" + xml_escaped (log.name) + "</name>\n";
        for (const std::vector<const track_point *> &segment : segments)
        {
            out += "<trkseg>\n";
            for (const track_point *p : segment)
            {
                out +=
                    "<trkpt lat=\"" + degrees_text (*p->lat) + "\" lon=\"" + degrees_text (*p->lon) + "\">";
                if (p->alt)
                    out += "<ele>" + metres_text (*p->alt) + "</ele>";
                const std::string when = date_time (*p);
                if (!when.empty ())
                    out += "<time>" + when + "</time>";
                if (const char *const fix = fix_name (*p))
                    out += std::string ("<fix>") + fix + "</fix>";
                if (p->sats)
                    out += "<sat>" + std::to_string (*p->sats) + "</sat>";
                if (p->hdop)
                    out += "<hdop>" + trimmed_fixed (*p->hdop, 2) + "</hdop>";
                if (p->speed || p->course)
                {
                    out += "<extensions><gpxtpx:TrackPointExtension>";
                    if (p->speed)
                        out += "<gpxtpx:speed>" + trimmed_fixed (*p->speed, 3) + "</gpxtpx:speed>";
                    if (p->course)
                        out += "<gpxtpx:course>" + trimmed_fixed (*p->course, 2) + "</gpxtpx:course>";
                    out += "</gpxtpx:TrackPointExtension></extensions>";
                }
                out += "</trkpt>\n";
            }
            out += "</trkseg>\n";
        }
        out += "</trk>\n";
    }
    out += "</gpx>\n";
    return out;
}

namespace
{
// Metres per degree of latitude on the mean sphere.
constexpr double metres_per_degree = 6371008.8 * std::numbers::pi / 180.0;
constexpr double svg_width = 800;
constexpr double svg_margin = 60;
constexpr double svg_head = 50;    // the document's title
constexpr double panel_title = 34; // a panel's name and times
constexpr double map_height = 380;
constexpr double map_foot = 56; // scale bar and extent
constexpr double profile_height = 130;
constexpr double profile_foot = 40; // the profile's axis
constexpr double panel_height = panel_title + map_height + map_foot + profile_height + profile_foot + 20;
const char *const colours [] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf"};

std::string px (double v)
{
    return trimmed (fixed (v, 2));
}

std::string distance_label (double metres)
{
    return metres >= 1000 ? trimmed (fixed (metres / 1000, 3)) + " km" : trimmed (fixed (metres, 3)) + " m";
}

// The longest 1, 2 or 5 times a power of ten not above target.
double round_step (double target)
{
    double step = std::pow (10.0, std::floor (std::log10 (target)));
    if (step * 5 <= target)
        step *= 5;
    else if (step * 2 <= target)
        step *= 2;
    return step;
}

// One log's panel: its track to scale, then its elevation profile; top is
// the panel's upper edge.
std::string svg_panel (const named_log &log, const char *colour, double top)
{
    const std::vector<std::vector<const track_point *>> segments = track_segments (log.data);
    const track_summary t = summarise (log.data);
    std::string out = "<g>\n<text x=\"" + px (svg_margin) + "\" y=\"" + px (top + 22) +
                      "\" font-size=\"16\" font-weight=\"bold\">" + xml_escaped (log.name) + "</text>\n";
    if (t.first && t.last)
        out += "<text x=\"" + px (svg_width - svg_margin) + "\" y=\"" + px (top + 22) +
               "\" font-size=\"12\" text-anchor=\"end\">" + stamp_text (*t.first) + " to " +
               stamp_text (*t.last) + "</text>\n";

    // The map.
    const double map_top = top + panel_title;
    const double area_w = svg_width - 2 * svg_margin;
    const double lat0 = (t.lat_min + t.lat_max) / 2;
    const double lon0 = (t.lon_min + t.lon_max) / 2;
    const double east = metres_per_degree * std::cos (lat0 * std::numbers::pi / 180.0);
    const double span_x = (t.lon_max - t.lon_min) * east;
    const double span_y = (t.lat_max - t.lat_min) * metres_per_degree;
    // Pixels per metre; a single place is drawn as if the extent were 100 m.
    double scale = std::min (span_x > 0 ? area_w / span_x : 1e300, span_y > 0 ? map_height / span_y : 1e300);
    if (scale > 1e299)
        scale = map_height / 100.0;
    const double cx = svg_margin + area_w / 2;
    const double cy = map_top + map_height / 2;
    auto x_of = [&] (const track_point &p) { return cx + (*p.lon - lon0) * east * scale; };
    auto y_of = [&] (const track_point &p) { return cy - (*p.lat - lat0) * metres_per_degree * scale; };
    out += "<rect x=\"" + px (svg_margin) + "\" y=\"" + px (map_top) + "\" width=\"" + px (area_w) +
           "\" height=\"" + px (map_height) + "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    for (const std::vector<const track_point *> &segment : segments)
    {
        out += "<polyline fill=\"none\" stroke=\"" + std::string (colour) +
               "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
        for (std::size_t i = 0; i < segment.size (); i++)
            out += (i > 0 ? " " : "") + px (x_of (*segment [i])) + "," + px (y_of (*segment [i]));
        out += "\"><title>" + xml_escaped (log.name) + "</title></polyline>\n";
    }
    const track_point &first = *segments.front ().front ();
    const track_point &last = *segments.back ().back ();
    out += "<circle cx=\"" + px (x_of (first)) + "\" cy=\"" + px (y_of (first)) +
           "\" r=\"6\" fill=\"#2ca02c\" stroke=\"black\"><title>start</title></circle>\n";
    out += "<rect x=\"" + px (x_of (last) - 5) + "\" y=\"" + px (y_of (last) - 5) +
           "\" width=\"10\" height=\"10\" fill=\"#d62728\" stroke=\"black\"><title>end</title></rect>\n";
    // Scale bar: a quarter of the map's width at most.
    const double bar = round_step ((area_w / 4) / scale);
    const double bar_px = bar * scale;
    const double by = map_top + map_height + 32;
    out += "<g stroke=\"black\" stroke-width=\"2\"><line x1=\"" + px (svg_margin) + "\" y1=\"" + px (by) +
           "\" x2=\"" + px (svg_margin + bar_px) + "\" y2=\"" + px (by) + "\"/><line x1=\"" +
           px (svg_margin) + "\" y1=\"" + px (by - 6) + "\" x2=\"" + px (svg_margin) + "\" y2=\"" +
           px (by + 6) + "\"/><line x1=\"" + px (svg_margin + bar_px) + "\" y1=\"" + px (by - 6) +
           "\" x2=\"" + px (svg_margin + bar_px) + "\" y2=\"" + px (by + 6) + "\"/></g>\n";
    out += "<text x=\"" + px (svg_margin + bar_px / 2) + "\" y=\"" + px (by - 10) +
           "\" font-size=\"13\" text-anchor=\"middle\">" + distance_label (bar) + "</text>\n";
    out += "<text x=\"" + px (svg_width - svg_margin) + "\" y=\"" + px (by - 6) +
           "\" font-size=\"12\" text-anchor=\"end\">latitude " + degrees_text (t.lat_min) + " to " +
           degrees_text (t.lat_max) + "</text>\n";
    out += "<text x=\"" + px (svg_width - svg_margin) + "\" y=\"" + px (by + 12) +
           "\" font-size=\"12\" text-anchor=\"end\">longitude " + degrees_text (t.lon_min) + " to " +
           degrees_text (t.lon_max) + " (degrees)</text>\n";

    // The elevation profile, against time where the log has times.
    const double pt = map_top + map_height + map_foot;
    const double pb = pt + profile_height;
    out += "<rect x=\"" + px (svg_margin) + "\" y=\"" + px (pt) + "\" width=\"" + px (area_w) +
           "\" height=\"" + px (profile_height) + "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    struct sample
    {
        double x;
        double alt;
    };
    std::vector<std::vector<sample>> lines;
    const bool by_time =
        std::all_of (segments.begin (), segments.end (),
                     [] (const auto &seg)
                     {
                         return std::all_of (seg.begin (), seg.end (),
                                             [] (const track_point *p) { return p->secs.has_value (); });
                     });
    double along = 0;
    double x_max = 0;
    double alt_min = 1e300, alt_max = -1e300;
    const track_point *previous = nullptr;
    for (const std::vector<const track_point *> &segment : segments)
    {
        lines.emplace_back ();
        for (const track_point *p : segment)
        {
            if (previous)
            {
                if (by_time)
                {
                    const double dt = seconds_between (*previous, *p).value_or (0);
                    along += dt >= 0 && (dt <= 43200 || (previous->date && p->date)) ? dt : 0;
                }
                else if (p != segment.front ())
                {
                    along += distance_metres (*previous->lat, *previous->lon, *p->lat, *p->lon);
                }
            }
            previous = p;
            x_max = std::max (x_max, along);
            if (!p->alt)
                continue;
            lines.back ().push_back ({along, *p->alt});
            alt_min = std::min (alt_min, *p->alt);
            alt_max = std::max (alt_max, *p->alt);
        }
    }
    if (alt_min > alt_max)
    {
        out += "<text x=\"" + px (svg_width / 2) + "\" y=\"" + px (pt + profile_height / 2) +
               "\" font-size=\"13\" text-anchor=\"middle\">no elevations in this log</text>\n</g>\n";
        return out;
    }
    const double low = std::floor (alt_min) - (alt_max - alt_min < 10 ? 5 : 0);
    const double high = std::ceil (alt_max) + (alt_max - alt_min < 10 ? 5 : 0);
    const double xs = x_max > 0 ? area_w / x_max : 0;
    auto ax = [&] (double x) { return svg_margin + (x_max > 0 ? x * xs : area_w / 2); };
    auto ay = [&] (double a) { return pb - (a - low) / (high - low) * profile_height; };
    for (const std::vector<sample> &line : lines)
    {
        if (line.empty ())
            continue;
        out += "<polyline fill=\"none\" stroke=\"#555555\" stroke-width=\"1.5\" points=\"";
        for (std::size_t i = 0; i < line.size (); i++)
            out += (i > 0 ? " " : "") + px (ax (line [i].x)) + "," + px (ay (line [i].alt));
        out += "\"><title>elevation</title></polyline>\n";
    }
    out += "<text x=\"" + px (svg_margin - 6) + "\" y=\"" + px (pt + 12) +
           "\" font-size=\"11\" text-anchor=\"end\">" + metres_text (high) + " m</text>\n";
    out += "<text x=\"" + px (svg_margin - 6) + "\" y=\"" + px (pb) +
           "\" font-size=\"11\" text-anchor=\"end\">" + metres_text (low) + " m</text>\n";
    const std::string x_end = by_time ? duration_text (x_max) : distance_label (x_max);
    out += "<text x=\"" + px (svg_margin) + "\" y=\"" + px (pb + 16) + "\" font-size=\"11\">0</text>\n";
    out += "<text x=\"" + px (svg_width - svg_margin) + "\" y=\"" + px (pb + 16) +
           "\" font-size=\"11\" text-anchor=\"end\">" + x_end + "</text>\n";
    out += "<text x=\"" + px (svg_width / 2) + "\" y=\"" + px (pb + 16) +
           "\" font-size=\"11\" text-anchor=\"middle\">elevation against " +
           (by_time ? "time from the start" : "distance along the track") + "</text>\n</g>\n";
    return out;
}
} // namespace

std::string write_svg (const std::vector<named_log> &logs, const std::string &title)
{
    std::vector<const named_log *> drawn;
    for (const named_log &log : logs)
        if (!positions (log.data).empty ())
            drawn.push_back (&log);
    const double height =
        drawn.empty () ? 200 : svg_head + panel_height * static_cast<double> (drawn.size ());
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"800\" height=\"" +
                      px (height) + "\" viewBox=\"0 0 800 " + px (height) +
                      "\" font-family=\"sans-serif\">\n"
                      "<rect x=\"0\" y=\"0\" width=\"800\" height=\"" +
                      px (height) +
                      "\" fill=\"white\"/>\n"
                      "<text x=\"400\" y=\"30\" font-size=\"18\" text-anchor=\"middle\">" +
                      xml_escaped (title) + "</text>\n";
    if (drawn.empty ())
        return out + "<text x=\"400\" y=\"110\" font-size=\"16\" text-anchor=\"middle\">no positions in the "
                     "log</text>\n</svg>\n";
    for (std::size_t i = 0; i < drawn.size (); i++)
        out += svg_panel (*drawn [i], colours [i % std::size (colours)],
                          svg_head + panel_height * static_cast<double> (i));
    out += "<text x=\"" + px (svg_margin) + "\" y=\"" + px (height - 8) +
           "\" font-size=\"12\">start: green circle, end: red square; north up; each track to its own "
           "scale</text>\n</svg>\n";
    return out;
}

void fill_dates (log_data &data, civil_date start)
{
    civil_date day = start;
    std::optional<double> previous;
    for (track_point &p : data.points)
    {
        if (p.date)
        {
            day = *p.date;
            previous = p.secs;
            continue;
        }
        if (!p.secs)
            continue;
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
