// The GPX 1.1 output: a track per log, a segment per stretch of it.
#include "tools/log_writer.h"

#include <charconv>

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
            // Appended piece by piece: a card holds hundreds of thousands
            // of points.
            for (const track_point *p : segment)
            {
                out += "<trkpt lat=\"";
                append_degrees (out, *p->lat);
                out += "\" lon=\"";
                append_degrees (out, *p->lon);
                out += "\">";
                if (p->alt)
                {
                    out += "<ele>";
                    append_trimmed_fixed (out, *p->alt, 3);
                    out += "</ele>";
                }
                if (p->date && p->secs)
                {
                    out += "<time>";
                    append_date_time (out, *p);
                    out += "</time>";
                }
                if (const char *const fix = fix_name (*p))
                {
                    out += "<fix>";
                    out += fix;
                    out += "</fix>";
                }
                if (p->sats)
                {
                    char digits [16];
                    const std::to_chars_result r = std::to_chars (digits, digits + sizeof digits, *p->sats);
                    out += "<sat>";
                    out.append (digits, r.ptr);
                    out += "</sat>";
                }
                if (p->hdop)
                {
                    out += "<hdop>";
                    append_trimmed_fixed (out, *p->hdop, 2);
                    out += "</hdop>";
                }
                if (p->speed || p->course)
                {
                    out += "<extensions><gpxtpx:TrackPointExtension>";
                    if (p->speed)
                    {
                        out += "<gpxtpx:speed>";
                        append_trimmed_fixed (out, *p->speed, 3);
                        out += "</gpxtpx:speed>";
                    }
                    if (p->course)
                    {
                        out += "<gpxtpx:course>";
                        append_trimmed_fixed (out, *p->course, 2);
                        out += "</gpxtpx:course>";
                    }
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
