// The outputs of the log reader: the decompressed text, text CSV with a
// header row, a KML 2.2 document, a GPX 1.1 document, a GeoJSON feature
// collection and an SVG picture of each track. Each log is one track; several logs (a whole card) give one
// document with a track per log.
#ifndef ZENDREL_TOOLS_LOG_WRITER_H
#define ZENDREL_TOOLS_LOG_WRITER_H

#include <optional>
#include <string>
#include <vector>

#include "tools/log_reader.h"

namespace zendrel_log
{
struct named_log
{
    std::string name; // the file's name, used as the track's name
    log_data data;
};

// The logs' text, one after the other; with several logs each under a line
// "==> NAME <==". For a terminal, a byte that could drive it (a control
// character other than tab and line ends, or a byte past ASCII) becomes
// '?', and of several logs
// one that is not text (a binary CSV log) is a line saying so instead; a
// single log that is not text is left as it is, for the caller to refuse.
[[nodiscard]] std::string write_text (const std::vector<named_log> &logs, bool terminal = false);
// One table for every log: a header row, then a line per record, in the
// logs' order: the log's name, then the date (YYYY-MM-DD) and time of day
// (hh:mm:ss) where any log holds them, and lat, lon and alt where any log
// holds them (a field a record lacks stays empty).
[[nodiscard]] std::string write_csv (const std::vector<named_log> &logs);
// A KML 2.2 document: a placemark per log with positions, a stretch of its
// track (track_segments) as a gx:Track with each point's time where every
// point of it has a date and a time, else as a LineString (a Point for one
// position); the stretches of a log in a gx:MultiTrack when all are timed,
// else in a MultiGeometry.
[[nodiscard]] std::string write_kml (const std::vector<named_log> &logs, const std::string &title);
// A GPX 1.1 document: a track per log, a segment per stretch of its track
// (track_segments), each position with its elevation, its time where the
// record has a date and a time, and what the receiver said of the fix
// (fix, sat, hdop; speed and course in the TrackPointExtension v2
// extension).
[[nodiscard]] std::string write_gpx (const std::vector<named_log> &logs, const std::string &title);
// A GeoJSON document (RFC 7946): a FeatureCollection with a Feature per log
// with positions, its stretches (track_segments) as a LineString or a
// MultiLineString of [lon, lat, ele] (a Point for one position), its name
// and the positions' times ("coordTimes", as the coordinates are laid out)
// in its properties.
[[nodiscard]] std::string write_geojson (const std::vector<named_log> &logs);
// An SVG picture: a panel per log with positions, each to its own scale in
// a local projection about the middle of its extent (east right, north up),
// start and end marked, a scale bar and the extent in degrees, and under it
// the track's elevation against time (against distance for a log without
// times).
[[nodiscard]] std::string write_svg (const std::vector<named_log> &logs, const std::string &title);

// A track is split where the time between two records is longer than this,
// or goes back.
inline constexpr double SEGMENT_GAP_SECONDS = 60;

// The stretches of a log's positions: a new one where the receiver lost its
// fix or the time jumps (SEGMENT_GAP_SECONDS).
[[nodiscard]] std::vector<std::vector<const track_point *>> track_segments (const log_data &data);

// The seconds from record a to record b when both have times: through their
// dates where both have one, else forward within a day.
[[nodiscard]] std::optional<double> seconds_between (const track_point &a, const track_point &b);

// What --list says of a log.
struct track_summary
{
    std::size_t positions = 0;
    double metres = 0; // along the segments
    double lat_min = 0, lat_max = 0, lon_min = 0, lon_max = 0;
    std::optional<track_point> first, last; // the first and last records with a time
    std::optional<double> seconds;          // from first to last
};
[[nodiscard]] track_summary summarise (const log_data &data);

// "2015-04-13 20:26:40" (the date where the record has one).
[[nodiscard]] std::string stamp_text (const track_point &p);
// "2 h 05 min", "3 min 20 s", "12 s".
[[nodiscard]] std::string duration_text (double secs);
// value with up to decimals decimals, trailing zeros dropped.
[[nodiscard]] std::string trimmed_fixed (double value, int decimals);

// Gives the records without a date the date start, or the next day after the
// time of day went back by more than twelve hours (a log that runs past
// midnight), so that time stamps can be written.
void fill_dates (log_data &data, civil_date start);

// Degrees with up to eight decimals, trailing zeros dropped.
[[nodiscard]] std::string degrees_text (double degrees);
} // namespace zendrel_log

#endif
