// The SVG output: a panel per log with its track to scale and its
// elevation profile.
#include "tools/log_writer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/log_writer_int.h"

namespace zendrel_log
{
namespace
{
// Metres per degree of latitude on the mean sphere.
constexpr double metres_per_degree = 6371008.8 * std::numbers::pi / 180.0;
// write_svg writes the same 800 as a literal in the document's size and viewBox, and centres its
// title at 400, so another width has to be changed there too.
constexpr double svg_width = 800;
constexpr double svg_margin = 60;
constexpr double svg_head = 50;    // the document's title
constexpr double panel_title = 34; // a panel's name and times
constexpr double map_height = 380;
constexpr double map_foot = 56; // scale bar and extent
constexpr double profile_height = 130;
constexpr double profile_foot = 40; // the profile's axis
// The parts stacked by svg_panel plus 20 of space below: 34 + 380 + 56 + 130 + 40 + 20 = 660. A
// part that grows in svg_panel must grow here as well, or the next panel is drawn over it.
constexpr double panel_height = panel_title + map_height + map_foot + profile_height + profile_foot + 20;
const char *const colours [] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf"};

// A drawing coordinate. Two decimals keep the point lists short, and trimming shortens them
// further: 12.50 is written as 12.5.
std::string px (double v)
{
    return trimmed (fixed (v, 2));
}

// Kilometres from 1000 m on, so 500 gives "500 m" and 1500 gives "1.5 km".
std::string distance_label (double metres)
{
    return metres >= 1000 ? trimmed (fixed (metres / 1000, 3)) + " km" : trimmed (fixed (metres, 3)) + " m";
}

// The longest 1, 2 or 5 times a power of ten not above target.
double round_step (double target)
{
    // The power of ten at or below target, which must be above zero for the logarithm.
    double step = std::pow (10.0, std::floor (std::log10 (target)));
    // 5 is tried before 2, so the larger step wins: for 44.7 the power is 10, 50 is too long, 20
    // fits, and the step is 20.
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
    // The log needs at least one position, since the first and last points are taken below without
    // a check; write_svg leaves out logs that have none.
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
    // The middle of the track's extent, which x_of and y_of place at the middle of the map.
    const double lat0 = (t.lat_min + t.lat_max) / 2;
    const double lon0 = (t.lon_min + t.lon_max) / 2;
    // A degree of longitude shrinks with the cosine of the latitude: about 111.2 km at the
    // equator, half of that at 60 degrees. One factor, taken at the middle latitude, serves the
    // whole panel, so a straight line stays straight.
    const double east = metres_per_degree * std::cos (lat0 * std::numbers::pi / 180.0);
    const double span_x = (t.lon_max - t.lon_min) * east;
    const double span_y = (t.lat_max - t.lat_min) * metres_per_degree;
    // Pixels per metre; a single place is drawn as if the extent were 100 m.
    double scale = std::min (span_x > 0 ? area_w / span_x : 1e300, span_y > 0 ? map_height / span_y : 1e300);
    // Still near 1e300 only when both spans are zero. Where just one is zero, the other sets the
    // scale; where neither is, the smaller scale wins so that the track fits both ways: 2000 m by
    // 1000 m gives min (680 / 2000, 380 / 1000) = 0.34 pixels per metre.
    if (scale > 1e299)
        scale = map_height / 100.0;
    const double cx = svg_margin + area_w / 2;
    const double cy = map_top + map_height / 2;
    auto x_of = [&] (const track_point &p) { return cx + (*p.lon - lon0) * east * scale; };
    // Subtracted because y grows downwards in SVG while latitude grows northwards.
    auto y_of = [&] (const track_point &p) { return cy - (*p.lat - lat0) * metres_per_degree * scale; };
    out += "<rect x=\"" + px (svg_margin) + "\" y=\"" + px (map_top) + "\" width=\"" + px (area_w) +
           "\" height=\"" + px (map_height) + "\" fill=\"none\" stroke=\"#cccccc\"/>\n";
    // One polyline per stretch, so that no line is drawn across a gap between two of them.
    for (const std::vector<const track_point *> &segment : segments)
    {
        out += "<polyline fill=\"none\" stroke=\"" + std::string (colour) +
               "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
        for (std::size_t i = 0; i < segment.size (); i++)
            out += (i > 0 ? " " : "") + px (x_of (*segment [i])) + "," + px (y_of (*segment [i]));
        out += "\"><title>" + xml_escaped (log.name) + "</title></polyline>\n";
    }
    // Start and end of the whole log, not of each stretch. The marks come after the lines to lie
    // on top of them; where a track ends at its start, the circle of radius 6 still shows beside
    // the square's sides, which are 5 from its centre.
    const track_point &first = *segments.front ().front ();
    const track_point &last = *segments.back ().back ();
    out += "<circle cx=\"" + px (x_of (first)) + "\" cy=\"" + px (y_of (first)) +
           "\" r=\"6\" fill=\"#2ca02c\" stroke=\"black\"><title>start</title></circle>\n";
    out += "<rect x=\"" + px (x_of (last) - 5) + "\" y=\"" + px (y_of (last) - 5) +
           "\" width=\"10\" height=\"10\" fill=\"#d62728\" stroke=\"black\"><title>end</title></rect>\n";
    // Scale bar: a quarter of the map's width at most.
    const double bar = round_step ((area_w / 4) / scale);
    // For a single place the scale is 3.8, a quarter of the width is 170 / 3.8 = 44.7 m, the bar
    // stands for 20 m and is 76 wide.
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
    // A point of the profile: x is seconds or metres since the start, as by_time says, and alt is
    // in metres.
    struct sample
    {
        double x;
        double alt;
    };
    // One list per stretch, so the profile breaks where the track does. A stretch without heights
    // leaves an empty list, skipped when drawing.
    std::vector<std::vector<sample>> lines;
    // Decided once for the whole log: a single point without a time puts every stretch on the
    // distance axis, because seconds and metres cannot share one.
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
    // Kept from one stretch to the next, so on a time axis the pause between them takes up its
    // width.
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
                    // A step backwards adds nothing, so x never runs back. A step over half a day
                    // (43200 s) counts only when both points have dates: 50000 s between undated
                    // points adds 0.
                    const double dt = seconds_between (*previous, *p).value_or (0);
                    along += dt >= 0 && (dt <= 43200 || (previous->date && p->date)) ? dt : 0;
                }
                else if (p != segment.front ())
                {
                    // Not reached for the first point of a stretch, so the unrecorded way across a
                    // gap adds no length.
                    along += distance_metres (*previous->lat, *previous->lon, *p->lat, *p->lon);
                }
            }
            previous = p;
            x_max = std::max (x_max, along);
            // A point without a height has already moved the axis on, so later samples keep their
            // right place; the line just runs straight past it.
            if (!p->alt)
                continue;
            lines.back ().push_back ({along, *p->alt});
            alt_min = std::min (alt_min, *p->alt);
            alt_max = std::max (alt_max, *p->alt);
        }
    }
    // The starting values are still in place, so no point had a height. The panel's group is
    // closed here because the function returns early.
    if (alt_min > alt_max)
    {
        out += "<text x=\"" + px (svg_width / 2) + "\" y=\"" + px (pt + profile_height / 2) +
               "\" font-size=\"13\" text-anchor=\"middle\">no elevations in this log</text>\n</g>\n";
        return out;
    }
    // Whole metres, with 5 m more on either side when the heights differ by less than 10 m: 102.3
    // to 104.1 gives 97 to 110. This keeps noise on flat ground from filling the panel, and high -
    // low from being zero in ay.
    const double low = std::floor (alt_min) - (alt_max - alt_min < 10 ? 5 : 0);
    const double high = std::ceil (alt_max) + (alt_max - alt_min < 10 ? 5 : 0);
    // With no extent along the axis there is nothing to divide by, and ax puts the samples in the
    // middle.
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
    // The label of the right edge, where ax places x_max.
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
    // Pointers into logs, which outlives them. Panels and colours are counted over this list, so a
    // log without positions takes up neither.
    std::vector<const named_log *> drawn;
    for (const named_log &log : logs)
        if (!positions (log.data).empty ())
            drawn.push_back (&log);
    // One panel gives 50 + 660 = 710, two give 1370; 200 leaves room for the message alone.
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
    // The colours start again after the sixth log: the seventh has index 6 and takes colour 0.
    for (std::size_t i = 0; i < drawn.size (); i++)
        out += svg_panel (*drawn [i], colours [i % std::size (colours)],
                          svg_head + panel_height * static_cast<double> (i));
    // This line lies in the free space at the foot of the last panel, below its axis labels.
    out += "<text x=\"" + px (svg_margin) + "\" y=\"" + px (height - 8) +
           "\" font-size=\"12\">start: green circle, end: red square; north up; each track to its own "
           "scale</text>\n</svg>\n";
    return out;
}
} // namespace zendrel_log
