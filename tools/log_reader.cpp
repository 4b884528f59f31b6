// Reading a whole log: the reader its settings choose, and the settings of a
// file that came without any.
#include "tools/log_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tools/log_reader_int.h"

namespace zendrel_log
{
using detail::byte_at;
using detail::csv_field;
using detail::line_t;
using detail::read_binary_records;
using detail::read_nmea;
using detail::read_text_records;
using detail::split;
using detail::split_lines;

// Only the first 64 KiB are judged, and an empty file passes, since 0 * 100 <= 0. tell_compression
// uses the answer to rule out a compressed stream, and guess_settings to choose between a binary
// CSV log and the text formats.
bool looks_like_text (std::span<const unsigned char> file)
{
    // The start of a file tells: a log is text or binary throughout.
    file = file.first (std::min<std::size_t> (file.size (), 65536));
    // Asked of every log of a card: eight bytes at a time, looked at one by
    // one only where one of them is below ' ' or above '~'.
    static const std::array<unsigned char, 256> odd_byte = []
    {
        // Carriage return, line feed and tab are not odd, although the word test below flags them
        // too; this table has the last word on which bytes count.
        std::array<unsigned char, 256> odd{};
        for (unsigned int c = 0; c < 256; c++)
            odd [c] = (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c >= 0x7F ? 1 : 0;
        return odd;
    }();
    constexpr std::uint64_t ones = 0x0101010101010101U, highs = 0x8080808080808080U;
    std::size_t odd = 0, i = 0;
    for (; i + 8 <= file.size (); i += 8)
    {
        std::uint64_t word = 0;
        std::memcpy (&word, file.data () + i, sizeof word);
        const std::uint64_t del = word ^ (ones * 0x7F);
        // A byte's top bit ends up set in three cases: it was set already, subtracting 0x20
        // borrowed (0x0A gives 0xEA, while 'A' gives 0x21), or the byte was 0x7F and so became
        // zero in del. A borrow can also flag the byte above a flagged one, which costs only a
        // needless look at the table and never changes the count.
        const bool plain = ((word | ((word - ones * 0x20) & ~word) | ((del - ones) & ~del)) & highs) == 0;
        if (!plain)
            for (std::size_t k = i; k < i + 8; k++)
                odd += odd_byte [file [k]];
    }
    // The last bytes, fewer than eight, do not fill a word and are looked up singly.
    for (; i < file.size (); i++)
        odd += odd_byte [file [i]];
    // Multiplying instead of dividing keeps the limit exact: 200 bytes may hold two odd ones, 99
    // bytes none.
    return odd * 100 <= file.size ();
}

std::string settings_text (const log_settings &s)
{
    std::string text = format_name (s.format);
    if (s.format == log_format::csv)
        text += std::string (" (") + s.content + ", " + (s.binary ? "binary" : "text") + ")";
    return text + (s.compressed ? ", compressed" : ", not compressed");
}

const char *format_name (log_format format)
{
    switch (format)
    {
        case log_format::raw:
            return "raw";
        case log_format::nmea:
            return "nmea";
        case log_format::kml:
            return "kml";
        case log_format::csv:
            return "csv";
    }
    // Reached only by a value that is none of the enumerators.
    return "csv";
}

std::optional<log_format> format_from_name (std::string_view name)
{
    std::string lower (name);
    // The cast matters: tolower is undefined for a negative char, which a non-ASCII letter can be.
    for (char &c : lower)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    // Comparing with format_name keeps one spelling for both directions; a new format has to be
    // added to this list as well as to that switch.
    for (const log_format f : {log_format::raw, log_format::nmea, log_format::kml, log_format::csv})
        if (lower == format_name (f))
            return f;
    return std::nullopt;
}

log_data read_log (std::span<const unsigned char> file, const log_settings &settings, bool records)
{
    if (settings.compressed)
    {
        decompressed d = decompress (file);
        // A stream without its end code is still read, up to where it was cut. The size passed on
        // is the compressed file's, because the damage is placed there and not in the decoded
        // text.
        return read_decompressed (std::move (d.out), !d.ok, file.size (), settings, records);
    }
    log_settings plain = settings;
    plain.compressed = false;
    // The bytes are copied because the log_data returned owns its text, while file is only a view.
    return read_decompressed (bytes (file.begin (), file.end ()), false, file.size (), plain, records);
}

log_data read_decompressed (bytes text, bool cut, std::size_t file_size, const log_settings &settings,
                            bool records)
{
    log_data data;
    data.text = std::move (text);
    // This note goes in first, before a reader adds its own damages; the rotation at the end
    // relies on finding it at the front.
    if (cut)
        data.damages.push_back (
            {byte_at (file_size), "the compressed stream ends before its end code (cut or "
                                  "damaged); " +
                                      std::to_string (data.text.size ()) + " bytes decoded before that"});
    if (!records)
        return data;
    switch (settings.format)
    {
        case log_format::raw:
        case log_format::nmea:
            // Both sentence formats go through the same reader, and settings.content plays no part
            // in their fields.
            data.fields = {csv_field::lon, csv_field::lat, csv_field::alt, csv_field::tim};
            read_nmea (data);
            break;
        case log_format::kml:
            data.fields = {csv_field::lon, csv_field::lat, csv_field::alt};
            read_text_records (data, data.fields, "KML coordinate");
            break;
        case log_format::csv:
            data.fields = gps_csv_reader::parse_content (settings.content);
            if (settings.binary)
                read_binary_records (data);
            else
                read_text_records (data, data.fields, "CSV");
            break;
    }
    // A damage found in the decompressed text comes after the stream's own.
    if (cut && data.damages.size () > 1)
        std::rotate (data.damages.begin (), data.damages.begin () + 1, data.damages.end ());
    return data;
}

namespace
{
enum class column_kind
{
    unknown,
    coordinate, // degrees with a fraction
    metres,     // a whole number
    time,       // hhmmss
};

column_kind kind_of (std::string_view value)
{
    // Tested before the number check, because six digits such as 123519 would also pass as whole
    // metres.
    if (value.size () == 6 && detail::all_digits (value))
        return column_kind::time;
    if (!detail::parse_decimal (value))
        return column_kind::unknown;
    return value.find ('.') != std::string_view::npos ? column_kind::coordinate : column_kind::metres;
}

// The field list of a text CSV log told from the values of its first lines,
// or nothing when they do not tell it. s.content gives the order of
// latitude and longitude where no value is beyond 90 degrees; that
// assumption goes into s.assumed.
std::optional<std::string> text_fields (const std::vector<line_t> &lines, log_settings &s)
{
    std::vector<column_kind> kinds;
    std::vector<double> largest;
    std::size_t seen = 0;
    for (const line_t &line : lines)
    {
        if (line.text.empty ())
            continue;
        const std::vector<std::string_view> values = split (line.text, ',');
        if (kinds.empty ())
        {
            kinds.assign (values.size (), column_kind::unknown);
            largest.assign (values.size (), 0.0);
        }
        // The first line that is not empty fixes the number of columns. Lines with another number,
        // such as a cut one, are passed over and do not count towards the 200 looked at.
        if (values.size () != kinds.size ())
            continue;
        for (std::size_t i = 0; i < values.size (); i++)
        {
            // The kinds seen so far are merged with this line's. 000100 followed by 95 makes a
            // metres column, and a later six-digit value leaves it so. Any other mix gives
            // unknown, which no later line can undo.
            column_kind k = kind_of (values [i]);
            // A time column may hold a value such as 000100 that also
            // reads as a whole number: only times make a time column.
            if (seen > 0 && kinds [i] != k)
                k = (kinds [i] == column_kind::time && k == column_kind::metres) ||
                            (kinds [i] == column_kind::metres && k == column_kind::time)
                        ? column_kind::metres
                        : column_kind::unknown;
            kinds [i] = k;
            if (k == column_kind::coordinate)
                largest [i] = std::max (largest [i], std::fabs (detail::to_double (values [i])));
        }
        if (++seen == 200)
            break;
    }
    // There are four fields to name, so a wider line is no list this function can tell.
    if (kinds.empty () || kinds.size () > 4)
        return std::nullopt;
    std::vector<std::size_t> coordinates;
    for (std::size_t i = 0; i < kinds.size (); i++)
        if (kinds [i] == column_kind::unknown)
            return std::nullopt;
        else if (kinds [i] == column_kind::coordinate)
            coordinates.push_back (i);
    if (coordinates.size () > 2)
        return std::nullopt;
    const std::vector<csv_field> before = gps_csv_reader::parse_content (s.content);
    // A field missing from the list gets the list's size as its position, and so sorts after each
    // one present.
    const auto at = [&] (csv_field f)
    { return std::find (before.begin (), before.end (), f) - before.begin (); };
    const bool lat_first = at (csv_field::lat) < at (csv_field::lon);
    std::vector<std::string> names (kinds.size ());
    // Coordinate columns also get "alt" for now; the branches below overwrite it.
    for (std::size_t i = 0; i < kinds.size (); i++)
        names [i] = kinds [i] == column_kind::time ? "tim" : "alt";
    if (coordinates.size () == 2)
    {
        const std::size_t a = coordinates [0], b = coordinates [1];
        bool a_is_lat = lat_first;
        // With the field list "lon,lat,alt,tim", columns reaching 48.7 and 151.2 are named lat and
        // lon, because 151.2 can only be a longitude. Columns reaching 48.7 and 9.1 prove nothing,
        // so the list's order makes the first one lon, and that is noted as assumed.
        if (largest [a] > 90.0 && largest [b] <= 90.0)
            a_is_lat = false;
        else if (largest [b] > 90.0 && largest [a] <= 90.0)
            a_is_lat = true;
        else
            s.assumed = "the order of latitude and longitude (no value is beyond 90 degrees)";
        names [a] = a_is_lat ? "lat" : "lon";
        names [b] = a_is_lat ? "lon" : "lat";
    }
    else if (coordinates.size () == 1)
    {
        const std::size_t a = coordinates [0];
        // A lone coordinate is taken for a latitude only when the field list has lat but no lon.
        bool lat = at (csv_field::lat) < static_cast<std::ptrdiff_t> (before.size ()) &&
                   at (csv_field::lon) == static_cast<std::ptrdiff_t> (before.size ());
        if (largest [a] > 90.0)
            lat = false;
        else
            s.assumed = std::string ("that the one coordinate is the ") + (lat ? "latitude" : "longitude");
        names [a] = lat ? "lat" : "lon";
    }
    std::string content;
    for (const std::string &n : names)
        content += (content.empty () ? "" : ",") + n;
    return content;
}
} // namespace

log_settings guess_settings (std::span<const unsigned char> text, const log_settings &fallback)
{
    // Starting from the fallback keeps its compression flag, and its field list wherever the
    // contents do not give a new one.
    log_settings s = fallback;
    s.assumed.clear ();
    if (!looks_like_text (text))
    {
        s.format = log_format::csv;
        s.binary = true;
        return s;
    }
    // The start of the log tells its format.
    std::optional<std::size_t> cut;
    const std::vector<line_t> lines =
        split_lines (text.first (std::min<std::size_t> (text.size (), 65536)), &cut);
    bool sentences = false;
    bool other_talkers = false;
    for (const line_t &line : lines)
    {
        // The dollar sign may stand anywhere in the line, so a sentence with stray bytes before it
        // still counts.
        const std::size_t dollar = line.text.find ('$');
        if (dollar != std::string_view::npos)
        {
            sentences = true;
            // "$GPGGA" keeps the log nmea, while a single "$GNRMC" makes it raw. A line that ends
            // right after the dollar sign gives a shorter piece, which also differs.
            if (line.text.substr (dollar, 3) != "$GP")
                other_talkers = true;
        }
    }
    if (sentences)
    {
        s.format = other_talkers ? log_format::raw : log_format::nmea;
        return s;
    }
    // The fallback may describe a binary log, but these bytes have passed as text.
    s.binary = false;
    s.format = log_format::csv;
    // This call may also set s.assumed, though only when it returns a list; without one, the
    // fallback's field list stands and nothing is noted as assumed.
    const std::optional<std::string> content = text_fields (lines, s);
    if (!content)
        return s;
    // KML coordinate lines are longitude, latitude and whole metres.
    if (*content == "lon,lat,alt")
    {
        s.format = log_format::kml;
        s.assumed.clear ();
        return s;
    }
    s.content = *content;
    return s;
}
} // namespace zendrel_log
