// The outputs of the log reader: the decompressed text, text CSV with a
// header row, a KML 2.2 document, a GPX 1.1 document and an SVG picture of
// the track. Each log is one track; several logs (a whole card) give one
// document with a track per log.
#ifndef ZENDREL_TOOLS_LOG_WRITER_H
#define ZENDREL_TOOLS_LOG_WRITER_H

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

// The logs' text, one after the other.
[[nodiscard]] std::string write_text (const std::vector<named_log> &logs);
// A header row naming the fields of the first log, then a line per record
// of every log with those fields (a field a record lacks stays empty).
[[nodiscard]] std::string write_csv (const std::vector<named_log> &logs);
// A KML 2.2 document: a placemark per log with its positions as a
// LineString (a Point when there is one position, nothing when none).
[[nodiscard]] std::string write_kml (const std::vector<named_log> &logs, const std::string &title);
// A GPX 1.1 document: a track per log with one segment of its positions,
// with elevation and with time where the record has a date and a time.
[[nodiscard]] std::string write_gpx (const std::vector<named_log> &logs, const std::string &title);
// An SVG picture: every track to scale in a local projection about the
// middle of the extent (east right, north up), start and end marked, a scale
// bar and the extent in degrees.
[[nodiscard]] std::string write_svg (const std::vector<named_log> &logs, const std::string &title);

// Gives the records without a date the date start, or the next day after the
// time of day went back by more than twelve hours (a log that runs past
// midnight), so that time stamps can be written.
void fill_dates (log_data &data, civil_date start);

// Degrees with up to eight decimals, trailing zeros dropped.
[[nodiscard]] std::string degrees_text (double degrees);
} // namespace zendrel_log

#endif
