// The GPX 1.1 output: a track per log, a segment per stretch of it.
#include "tools/log_writer.h"

#include "tools/log_writer_int.h"

namespace zendrel_log
{
namespace
{
// The track-point extension that map programs read for speed and course.
constexpr const char *TRACK_POINT_EXTENSION = "http://www.garmin.com/xmlschemas/TrackPointExtension/v2";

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
} // namespace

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
} // namespace zendrel_log
