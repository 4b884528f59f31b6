// Reading of the logger's files on a PC: undoes the compression and turns the
// text or binary records of each output format into track points.
//
// What a file holds depends on the settings it was written with: the format
// (raw, nmea, kml, csv), for CSV the field list and the encoding (text or
// binary), and whether the output was compressed. A damaged or cut file
// gives every good record before the damage and a note of where reading
// stopped; nothing here ever aborts on a file's contents.
#ifndef ZENDREL_TOOLS_LOG_READER_H
#define ZENDREL_TOOLS_LOG_READER_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gps_csv_reader.h"

namespace zendrel_log
{
using bytes = std::vector<unsigned char>;

enum class log_format
{
    raw,
    nmea,
    kml,
    csv,
};

// The settings a log was written with.
struct log_settings
{
    log_format format = log_format::kml;
    std::string content = "lon,lat,alt,tim"; // CSV field list
    bool binary = false;                     // CSV encoding
    bool compressed = false;
    // What guessing could not tell from a file's contents and assumed
    // ("the order of latitude and longitude"); empty when nothing was.
    std::string assumed;
};

// "csv (lon,lat,alt,tim, text), compressed": the settings in a message.
[[nodiscard]] std::string settings_text (const log_settings &settings);

// Whether bytes are text (at most one in a hundred a control or non-ASCII
// byte).
[[nodiscard]] bool looks_like_text (std::span<const unsigned char> file);

// Name of a format as the settings spell it, and the reverse (nothing for
// an unknown name; any letter case).
[[nodiscard]] const char *format_name (log_format format);
[[nodiscard]] std::optional<log_format> format_from_name (std::string_view name);

struct civil_date
{
    int year = 0;
    int month = 0;
    int day = 0;
};

// The date n days later (earlier for n < 0).
[[nodiscard]] civil_date add_days (civil_date date, int n);
// "YYYY-MM-DD".
[[nodiscard]] std::string date_text (civil_date date);

// One record of the log: a position of the track when it has both
// coordinates.
struct track_point
{
    std::optional<double> lat;  // degrees, north positive
    std::optional<double> lon;  // degrees, east positive
    std::optional<double> alt;  // metres
    std::optional<double> secs; // seconds of the UTC day
    std::optional<civil_date> date;
};

// Damage found while reading: where reading stopped or what was skipped.
struct damage
{
    std::string where; // "byte 1234", "line 17", "bit 9000 (byte 1125)"
    std::string what;
};

struct log_data
{
    bytes text; // the decompressed file (the file itself when not compressed)
    std::vector<gps_csv_reader::csv_field> fields; // fields of each point that the log holds
    std::vector<track_point> points;
    std::vector<damage> damages; // in file order; empty for a sound file
};

// Decompresses an LZARI stream with the firmware's decoder. ok is false
// when the stream does not reach its end code (cut or damaged); out then
// holds only what was decoded before the end of the input, the bytes the
// decoder produced while it completed a cut stream are left out.
struct decompressed
{
    bytes out;
    bool ok = true;
};
[[nodiscard]] decompressed decompress (std::span<const unsigned char> stream);

// Reads a whole log written with settings. Without records only the text is
// made (decompressed), and only the compressed stream's damage is noted.
[[nodiscard]] log_data read_log (std::span<const unsigned char> file, const log_settings &settings,
                                 bool records = true);

// Guesses the settings of a file that came without any: compressed when it
// is not text and decodes to its end code, or decodes to text before the
// end of a cut stream; NMEA when its lines hold sentences, KML when they
// hold three numbers, CSV otherwise (binary when the file is not text). The
// fields of a text CSV log are told by their values (times, whole metres,
// and coordinates, where a value beyond 90 degrees marks the longitude);
// what the values leave open is taken from fallback's field list and named
// in assumed. fallback gives the field list of a binary CSV log.
[[nodiscard]] log_settings guess_settings (std::span<const unsigned char> file, const log_settings &fallback);
} // namespace zendrel_log

#endif
