// The KML 2.2 output: a placemark per log, its stretches (track_segments)
// as tracks with a time per point (gx:Track) where the log holds times, so
// that map viewers can play them, and as lines where it does not.
#include "tools/log_writer.h"

#include <algorithm>

#include "tools/log_writer_int.h"

namespace zendrel_log
{
namespace
{
using segment = std::vector<const track_point *>;

bool timed (const segment &s)
{
    return std::all_of (s.begin (), s.end (), [] (const track_point *p) { return !date_time (*p).empty (); });
}

// "lon lat alt" as gx:coord writes a position: always three numbers, as
// viewers read it; a record without a height has 0, in a track that is
// clamped to the ground, where viewers take no height from it.
std::string track_coord (const track_point &p)
{
    return degrees_text (*p.lon) + " " + degrees_text (*p.lat) + " " + metres_text (p.alt.value_or (0));
}

//   <gx:Track><altitudeMode/> <when/>... <gx:coord/>... </gx:Track>
// a when for each point, then a gx:coord for each, in the same order.
std::string track (const segment &s, const std::string &mode)
{
    std::string out = "<gx:Track>\n" + mode;
    for (const track_point *p : s)
        out += "<when>" + date_time (*p) + "</when>\n";
    for (const track_point *p : s)
        out += "<gx:coord>" + track_coord (*p) + "</gx:coord>\n";
    return out + "</gx:Track>\n";
}

// A stretch without times: a line, or a point where it has one position.
std::string line (const segment &s, const std::string &mode)
{
    if (s.size () == 1)
        return "<Point>\n" + mode + "<coordinates>" + coordinate_tuple (*s.front ()) +
               "</coordinates>\n</Point>\n";
    std::string out = "<LineString>\n<tessellate>1</tessellate>\n" + mode + "<coordinates>\n";
    for (const track_point *p : s)
        out += coordinate_tuple (*p) + "\n";
    return out + "</coordinates>\n</LineString>\n";
}
} // namespace

std::string write_kml (const std::vector<named_log> &logs, const std::string &title)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
        "<Document>\n"
        "<name>" +
        xml_escaped (title) +
        "</name>\n"
        "<Style id=\"track\"><LineStyle><color>ff0000ff</color><width>3</width></LineStyle></Style>\n";
    for (const named_log &log : logs)
    {
        const std::vector<segment> segments = track_segments (log.data);
        if (segments.empty ())
            continue;
        const bool heights =
            std::all_of (segments.begin (), segments.end (),
                         [] (const segment &s) {
                             return std::all_of (s.begin (), s.end (),
                                                 [] (const track_point *p) { return p->alt.has_value (); });
                         });
        const bool all_timed = std::all_of (segments.begin (), segments.end (), timed);
        out += "<Placemark>\n<name>" + xml_escaped (log.name) + "</name>\n<styleUrl>#track</styleUrl>\n";
        const std::string mode =
            std::string ("<altitudeMode>") + (heights ? "absolute" : "clampToGround") + "</altitudeMode>\n";
        const auto geometry = [&] (const segment &s) { return timed (s) ? track (s, mode) : line (s, mode); };
        if (segments.size () == 1)
        {
            out += geometry (segments.front ());
        }
        else
        {
            // A track played as one: the stretches in a multi-track, not
            // joined across the gaps between them.
            out += all_timed ? "<gx:MultiTrack>\n<gx:interpolate>0</gx:interpolate>\n" : "<MultiGeometry>\n";
            for (const segment &s : segments)
                out += geometry (s);
            out += all_timed ? "</gx:MultiTrack>\n" : "</MultiGeometry>\n";
        }
        out += "</Placemark>\n";
    }
    out += "</Document>\n</kml>\n";
    return out;
}
} // namespace zendrel_log
