// Reader of the logger's binary CSV stream: rebuilds the values of every
// record from the bit-packed stream, given the field list the logger was
// configured with, and renders them as the logger's text CSV records.
//
// The stream's layout is the logger's own (gps/mod_gpsformat_def.h).
#ifndef ZENDREL_TOOLS_GPS_CSV_READER_H
#define ZENDREL_TOOLS_GPS_CSV_READER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gps_csv_reader
{
enum class csv_field : unsigned char
{
    lat,
    lon,
    alt,
    tim,
    dat,
};

// The field list of a content setting, read as the logger reads it: each
// comma-separated element is cut to its first three characters (the rest of
// a longer element is read as the next one), compared ignoring case with
// lat, lon, alt, tim and dat; other elements are ignored, and only the first
// five recognised ones are kept.
[[nodiscard]] std::vector<csv_field> parse_content (std::string_view content);

struct position
{
    int sign = 1;            // +1 north or east, -1 south or west
    unsigned int major = 0;  // degrees
    std::uint32_t minor = 0; // millionths of a degree
};

// The values after a record; fields not in the list keep their last value.
struct record
{
    position lat;
    position lon;
    int alt = 0;            // metres
    std::uint32_t secs = 0; // seconds of the day, 0-86 399
    std::size_t bit = 0;    // where the record starts in the stream
};

// The error of a stream that ends inside a record (cut short).
inline constexpr const char *stream_cut = "stream ends inside a record";

struct read_result
{
    std::vector<record> records; // every record read completely
    bool ok = true;              // FALSE: the stream is damaged or cut, or was written with other fields
    std::size_t error_bit = 0;   // when not ok: bit offset of the record that could not be read
    std::string error;           // when not ok: what was wrong
};

// Reads every record of a whole stream. Reading stops at the first record
// that cannot be read: it is cut short (more than seven bits left, or bits
// that are not zero padding), or holds a value the logger never writes (a
// short coordinate or time before any full one, a degree or millionths value
// out of range, a time of day past 23:59:59, a negative zero). The records
// before it are returned. A field list without latitude, longitude,
// altitude or time carries no bits: the stream must then be empty.
[[nodiscard]] read_result read_stream (std::span<const unsigned char> stream,
                                       std::span<const csv_field> fields);

// The text line the logger writes for a record with the same fields:
// [-]deg.millionths for coordinates, metres, hhmmss, separated by commas
// (date adds nothing), ending in CR LF.
[[nodiscard]] std::string text_record (const record &values, std::span<const csv_field> fields);
} // namespace gps_csv_reader

#endif
