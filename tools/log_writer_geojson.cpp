// The GeoJSON output (RFC 7946): a FeatureCollection with a Feature per log
// that has positions. Its geometry is a LineString, or a MultiLineString
// with a line per stretch of the track (track_segments, as GPX splits it);
// a Point for a log of one position. Positions are [lon, lat] or [lon, lat,
// ele] in degrees and metres (WGS 84, as the receiver gives them). The
// properties hold the log's name and, where the log has times, the time of
// each position as "coordTimes" (ISO 8601, UTC; null for a position without
// one), laid out as the coordinates are, as web maps read them from tracks.
//
//   {"type": "FeatureCollection", "features": [
//   {"type": "Feature", "properties": {"name": "GPS00000.TXT",
//    "coordTimes": ["2015-04-13T20:26:40Z", ...]},
//    "geometry": {"type": "LineString", "coordinates": [[-121.3, 44.1, 1105], ...]}}
//   ]}
#include "tools/log_writer.h"

#include <algorithm>

#include "tools/log_writer_int.h"

namespace zendrel_log
{
namespace
{
using segment = std::vector<const track_point *>;

std::string position (const track_point &p)
{
    std::string out = "[" + degrees_text (*p.lon) + ", " + degrees_text (*p.lat);
    if (p.alt)
        out += ", " + metres_text (*p.alt);
    return out + "]";
}

std::string time_of (const track_point &p)
{
    const std::string when = date_time (p);
    return when.empty () ? "null" : "\"" + when + "\"";
}

// A line needs two positions: a stretch of one position is a line of no
// length, that position twice, so that no position of the track is lost
// and the lines stay as many as the stretches.
segment as_line (const segment &s)
{
    return s.size () == 1 ? segment{s.front (), s.front ()} : s;
}

// The items of a JSON array, each item one position (or its time), a line
// each.
std::string list (const segment &s, std::string (*item) (const track_point &), const char *indent)
{
    std::string out = "[";
    for (std::size_t i = 0; i < s.size (); i++)
        out += (i == 0 ? "\n" : ",\n") + std::string (indent) + item (*s [i]);
    return out + "]";
}

std::string feature (const named_log &log, const std::vector<segment> &segments)
{
    const bool times =
        std::any_of (segments.begin (), segments.end (),
                     [] (const segment &s)
                     {
                         return std::any_of (s.begin (), s.end (),
                                             [] (const track_point *p) { return !date_time (*p).empty (); });
                     });
    std::string properties = "{\"name\": \"" + json_escaped (log.name) + "\"";
    std::string geometry;
    if (segments.size () == 1 && segments.front ().size () == 1)
    {
        const track_point &p = *segments.front ().front ();
        if (times)
            properties += ", \"time\": " + time_of (p);
        geometry = "{\"type\": \"Point\", \"coordinates\": " + position (p) + "}";
    }
    else if (segments.size () == 1)
    {
        if (times)
            properties += ", \"coordTimes\": " + list (segments.front (), time_of, "  ");
        geometry =
            "{\"type\": \"LineString\", \"coordinates\": " + list (segments.front (), position, "  ") + "}";
    }
    else
    {
        std::string lines, line_times;
        for (std::size_t i = 0; i < segments.size (); i++)
        {
            const segment s = as_line (segments [i]);
            lines += (i == 0 ? "\n  " : ",\n  ") + list (s, position, "   ");
            line_times += (i == 0 ? "\n  " : ",\n  ") + list (s, time_of, "   ");
        }
        if (times)
            properties += ", \"coordTimes\": [" + line_times + "]";
        geometry = "{\"type\": \"MultiLineString\", \"coordinates\": [" + lines + "]}";
    }
    return "{\"type\": \"Feature\",\n \"properties\": " + properties + "},\n \"geometry\": " + geometry + "}";
}
} // namespace

std::string write_geojson (const std::vector<named_log> &logs)
{
    std::string out = "{\"type\": \"FeatureCollection\",\n\"features\": [";
    bool first = true;
    for (const named_log &log : logs)
    {
        const std::vector<segment> segments = track_segments (log.data);
        if (segments.empty ())
            continue;
        out += (first ? "\n" : ",\n") + feature (log, segments);
        first = false;
    }
    return out + "\n]}\n";
}
} // namespace zendrel_log
