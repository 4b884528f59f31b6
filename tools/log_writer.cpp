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

std::string time_of_day (double secs)
{
    const auto ms = static_cast<unsigned long> (std::llround (secs * 1000));
    const auto whole = static_cast<unsigned int> (ms / 1000);
    char text [32];
    std::snprintf (text, sizeof text, "%02u%02u%02u", whole / 3600, whole / 60 % 60, whole % 60);
    std::string out = text;
    if (ms % 1000 != 0)
    {
        std::snprintf (text, sizeof text, ".%03u", static_cast<unsigned int> (ms % 1000));
        out += text;
    }
    return trimmed (out);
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

const char *field_name (csv_field f)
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
} // namespace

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
    std::vector<csv_field> fields;
    if (!logs.empty ())
        for (const csv_field f : logs.front ().data.fields)
            if (f != csv_field::dat)
                fields.push_back (f);
    std::string out;
    for (std::size_t i = 0; i < fields.size (); i++)
        out += std::string (i > 0 ? "," : "") + field_name (fields [i]);
    out += "\r\n";
    for (const named_log &log : logs)
    {
        for (const track_point &p : log.data.points)
        {
            for (std::size_t i = 0; i < fields.size (); i++)
            {
                if (i > 0)
                    out += ',';
                switch (fields [i])
                {
                    case csv_field::lat:
                        out += p.lat ? degrees_text (*p.lat) : "";
                        break;
                    case csv_field::lon:
                        out += p.lon ? degrees_text (*p.lon) : "";
                        break;
                    case csv_field::alt:
                        out += p.alt ? metres_text (*p.alt) : "";
                        break;
                    case csv_field::tim:
                        out += p.secs ? time_of_day (*p.secs) : "";
                        break;
                    case csv_field::dat:
                        break;
                }
            }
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
        "<gpx version=\"1.1\" creator=\"zendrel-log\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        "<metadata><name>" +
        xml_escaped (title) + "</name></metadata>\n";
    for (const named_log &log : logs)
    {
        const std::vector<const track_point *> points = positions (log.data);
        if (points.empty ())
            continue;
        out += "<trk>\n<name>" + xml_escaped (log.name) + "</name>\n<trkseg>\n";
        for (const track_point *p : points)
        {
            out += "<trkpt lat=\"" + degrees_text (*p->lat) + "\" lon=\"" + degrees_text (*p->lon) + "\">";
            if (p->alt)
                out += "<ele>" + metres_text (*p->alt) + "</ele>";
            const std::string when = date_time (*p);
            if (!when.empty ())
                out += "<time>" + when + "</time>";
            out += "</trkpt>\n";
        }
        out += "</trkseg>\n</trk>\n";
    }
    out += "</gpx>\n";
    return out;
}

std::string write_svg (const std::vector<named_log> &logs, const std::string &title)
{
    constexpr double width = 800;
    constexpr double height = 600;
    constexpr double margin = 50;
    constexpr double top = 60;    // title
    constexpr double bottom = 80; // scale bar and extent
    // Metres per degree of latitude on the mean sphere.
    constexpr double metres_per_degree = 6371008.8 * std::numbers::pi / 180.0;
    static const char *const colours [] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf"};

    double lat_min = 90, lat_max = -90, lon_min = 180, lon_max = -180;
    std::size_t count = 0;
    for (const named_log &log : logs)
    {
        for (const track_point *p : positions (log.data))
        {
            lat_min = std::min (lat_min, *p->lat);
            lat_max = std::max (lat_max, *p->lat);
            lon_min = std::min (lon_min, *p->lon);
            lon_max = std::max (lon_max, *p->lon);
            count++;
        }
    }
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"800\" height=\"600\" "
        "viewBox=\"0 0 800 600\" font-family=\"sans-serif\">\n"
        "<rect x=\"0\" y=\"0\" width=\"800\" height=\"600\" fill=\"white\"/>\n"
        "<text x=\"400\" y=\"30\" font-size=\"18\" text-anchor=\"middle\">" +
        xml_escaped (title) + "</text>\n";
    if (count == 0)
    {
        out += "<text x=\"400\" y=\"300\" font-size=\"16\" text-anchor=\"middle\">no positions in the "
               "log</text>\n"
               "</svg>\n";
        return out;
    }
    const double lat0 = (lat_min + lat_max) / 2;
    const double lon0 = (lon_min + lon_max) / 2;
    const double east = metres_per_degree * std::cos (lat0 * std::numbers::pi / 180.0);
    const double span_x = (lon_max - lon_min) * east;
    const double span_y = (lat_max - lat_min) * metres_per_degree;
    const double area_w = width - 2 * margin;
    const double area_h = height - top - bottom;
    // Pixels per metre; a single place is drawn as if the extent were 100 m.
    double scale = std::min (span_x > 0 ? area_w / span_x : 1e300, span_y > 0 ? area_h / span_y : 1e300);
    if (scale > 1e299)
        scale = area_h / 100.0;
    const double cx = margin + area_w / 2;
    const double cy = top + area_h / 2;
    auto x_of = [&] (const track_point &p) { return cx + (*p.lon - lon0) * east * scale; };
    auto y_of = [&] (const track_point &p) { return cy - (*p.lat - lat0) * metres_per_degree * scale; };
    auto px = [] (double v) { return trimmed (fixed (v, 2)); };

    out += "<rect x=\"" + px (margin) + "\" y=\"" + px (top) + "\" width=\"" + px (area_w) + "\" height=\"" +
           px (area_h) + "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    std::size_t colour = 0;
    for (const named_log &log : logs)
    {
        const std::vector<const track_point *> points = positions (log.data);
        if (points.empty ())
            continue;
        const char *const c = colours [colour++ % std::size (colours)];
        out += "<polyline fill=\"none\" stroke=\"" + std::string (c) +
               "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
        for (std::size_t i = 0; i < points.size (); i++)
            out += (i > 0 ? " " : "") + px (x_of (*points [i])) + "," + px (y_of (*points [i]));
        out += "\"><title>" + xml_escaped (log.name) + "</title></polyline>\n";
        const track_point &first = *points.front ();
        const track_point &last = *points.back ();
        out += "<circle cx=\"" + px (x_of (first)) + "\" cy=\"" + px (y_of (first)) +
               "\" r=\"6\" fill=\"#2ca02c\" stroke=\"black\"><title>start</title></circle>\n";
        out += "<rect x=\"" + px (x_of (last) - 5) + "\" y=\"" + px (y_of (last) - 5) +
               "\" width=\"10\" height=\"10\" fill=\"#d62728\" stroke=\"black\"><title>end</title></rect>\n";
    }
    // Scale bar: the longest 1, 2 or 5 times a power of ten that fits a
    // quarter of the drawing's width.
    const double target = (area_w / 4) / scale;
    double bar = std::pow (10.0, std::floor (std::log10 (target)));
    if (bar * 5 <= target)
        bar *= 5;
    else if (bar * 2 <= target)
        bar *= 2;
    const double bar_px = bar * scale;
    const double by = height - bottom + 30;
    const std::string bar_text =
        bar >= 1000 ? trimmed (fixed (bar / 1000, 3)) + " km" : trimmed (fixed (bar, 3)) + " m";
    out += "<g stroke=\"black\" stroke-width=\"2\">"
           "<line x1=\"" +
           px (margin) + "\" y1=\"" + px (by) + "\" x2=\"" + px (margin + bar_px) + "\" y2=\"" + px (by) +
           "\"/>"
           "<line x1=\"" +
           px (margin) + "\" y1=\"" + px (by - 6) + "\" x2=\"" + px (margin) + "\" y2=\"" + px (by + 6) +
           "\"/>"
           "<line x1=\"" +
           px (margin + bar_px) + "\" y1=\"" + px (by - 6) + "\" x2=\"" + px (margin + bar_px) + "\" y2=\"" +
           px (by + 6) + "\"/></g>\n";
    out += "<text x=\"" + px (margin + bar_px / 2) + "\" y=\"" + px (by - 10) +
           "\" font-size=\"13\" text-anchor=\"middle\">" + bar_text + "</text>\n";
    out += "<text x=\"" + px (width - margin) + "\" y=\"" + px (by - 6) +
           "\" font-size=\"12\" text-anchor=\"end\">latitude " + degrees_text (lat_min) + " to " +
           degrees_text (lat_max) + "</text>\n";
    out += "<text x=\"" + px (width - margin) + "\" y=\"" + px (by + 12) +
           "\" font-size=\"12\" text-anchor=\"end\">longitude " + degrees_text (lon_min) + " to " +
           degrees_text (lon_max) + " (degrees)</text>\n";
    out += "<text x=\"" + px (margin) + "\" y=\"" + px (height - 12) + "\" font-size=\"12\">" +
           std::to_string (count) +
           " positions; start: green circle, end: red square; north up</text>\n"
           "</svg>\n";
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
