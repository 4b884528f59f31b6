// The KML 2.2 output: a placemark per log.
#include "tools/log_writer.h"

#include <algorithm>

#include "tools/log_writer_int.h"

namespace zendrel_log
{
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
} // namespace zendrel_log
