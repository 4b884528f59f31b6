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
    // What the receiver said about the fix (NMEA and raw logs): the GGA fix
    // quality (1 GPS, 2 differential, ...), the GSA mode of the same epoch
    // (2 for 2D, 3 for 3D), satellites in use, horizontal dilution, and from
    // an RMC sentence of the same second the speed over ground and the
    // course over ground.
    std::optional<int> quality;
    std::optional<int> mode;
    std::optional<int> sats;
    std::optional<double> hdop;
    std::optional<double> speed;  // metres per second
    std::optional<double> course; // degrees from true north
    // The receiver reported no fix between the record before and this one.
    bool fix_lost_before = false;
    // Where the record is: its line and the line's first byte (text), or
    // line 0 and the record's first bit (a binary stream).
    std::size_t line = 0;
    std::size_t at = 0;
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
    // NMEA and raw logs: the sentences with a valid checksum.
    std::size_t sentences = 0;
    // A binary CSV stream: the bits left unread where reading stopped at a
    // value the logger never writes (0 for a stream read to its end, or cut
    // inside its last record).
    std::size_t unread_bits = 0;
    bool stream_cut = false; // the stream ends inside its last record
    // CSV and KML logs: records skipped because a coordinate is no place on
    // the globe (the logger keeps up to 90 and 180 degrees 59 minutes as a
    // receiver sent them).
    std::size_t off_globe = 0;
    // CSV and KML logs: records at exactly 0 degrees latitude and longitude
    // left out (an older logger wrote them for a GGA without a fix).
    std::size_t null_island = 0;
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

// What a file is, told by its bytes: a compressed stream is exactly what the
// firmware's compressor makes of what it decodes to (a whole stream), or of
// all but its last few bytes (a stream cut short by a power cut); a long
// stream is told by what the compressor makes of the first 64 KiB it
// decodes to, and is whole when it decodes to its end code. Anything else
// is not compressed. text holds what a compressed stream decodes to.
enum class compression
{
    none,
    whole,
    cut,
};
struct compression_told
{
    compression kind = compression::none;
    bytes text;
};
[[nodiscard]] compression_told tell_compression (std::span<const unsigned char> file);

// Whether the records of a reading look like what a receiver reports: an
// NMEA or raw log holds sentences with valid checksums; most lines of a KML
// or text CSV log are records; a binary CSV stream reads to its end, or,
// with many records, past its middle before a damage or a cut stops it;
// its records have coordinates and altitudes in range, time stepping
// forward without hours-long gaps and a track without jumps across the
// globe (at most one record in fifty breaks these rules). With the field
// list given (not guessed), a short damaged stream passes too.
[[nodiscard]] bool plausible (const log_data &data, const log_settings &settings, bool fields_given = false);

// The field lists (ordered choices of lat, lon, alt and tim, as the
// settings spell them) whose reading of a binary CSV stream takes it to its
// end, or to a record cut at its end after many records, with plausible
// records.
[[nodiscard]] std::vector<std::string> binary_field_lists (std::span<const unsigned char> stream);

// The first problem of a content list given by a user, as the rest of a
// sentence that begins with the list ("names 'foo', which is no field"): an
// element that is none of lat, lon, alt, tim and dat (in any letter case),
// one given twice, or no element at all; empty when there is none.
[[nodiscard]] std::string content_problem (std::string_view content);

// Leaves out of a CSV or KML log each record whose position is farther
// from the records before and after it than any vehicle moves in the time
// between them, while those two are within reach of each other (a damaged
// record: a bit flipped in a binary stream), each noted as a damage with its
// place. The first and last records are kept: a jump there cannot be told.
void leave_out_jumps (log_data &data, const log_settings &settings);

// The distance in metres between two positions on the mean sphere.
[[nodiscard]] double distance_metres (double lat1, double lon1, double lat2, double lon2);

// Reads a whole log written with settings. Without records only the text is
// made (decompressed), and only the compressed stream's damage is noted.
[[nodiscard]] log_data read_log (std::span<const unsigned char> file, const log_settings &settings,
                                 bool records = true);
// The same for a compressed log already decompressed (cut: the stream did
// not reach its end code; file_size: the compressed file's, to say where).
[[nodiscard]] log_data read_decompressed (bytes text, bool cut, std::size_t file_size,
                                          const log_settings &settings, bool records = true);

// Guesses the format of a log's text (a file that is not compressed, or
// what a compressed one decodes to): NMEA when its lines hold sentences
// (raw when some are not "$GP"), KML when they hold three numbers, CSV
// otherwise (binary when the text is not text). The fields of a text CSV
// log are told by their values (times, whole metres, and coordinates, where
// a value beyond 90 degrees marks the longitude); what the values leave
// open is taken from fallback's field list and named in assumed. fallback
// gives the field list of a binary CSV log and the compression.
[[nodiscard]] log_settings guess_settings (std::span<const unsigned char> file, const log_settings &fallback);
} // namespace zendrel_log

#endif
