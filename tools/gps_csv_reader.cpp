// Reader of the binary CSV stream.
#include "tools/gps_csv_reader.h"

#include "gps/mod_gpsformat_def.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace gps_csv_reader
{
namespace
{
// Decodes a bit-packed CSV stream into records and renders a record as a text line. read_stream
// goes through the field list once per record and hands each field to its decoder, which takes
// bits from a shared bit_source and resolves short forms against the previous values held in
// state. A decoder reports failure as a field_error, either cut or damaged, and read_stream uses
// the difference to tell padding at the end from a bad stream. Nothing in the bits names a field,
// so the list must match the one used for writing, in the same order.
constexpr std::uint32_t max_minor = GPS_CSV_BIN_MINOR_MAX;
constexpr std::uint32_t seconds_per_day = GPS_CSV_BIN_SECONDS_PER_DAY;

// The position is counted in bits, so a field may start anywhere inside a byte. The bytes are
// viewed, not copied: the caller's buffer has to outlive this object.
class bit_source
{
  public:
    explicit bit_source (std::span<const unsigned char> bytes) : bytes_ (bytes) {}

    std::size_t offset () const { return offset_; }
    void seek (std::size_t offset) { offset_ = offset; }
    // The subtraction is unsigned, so offset_ must not pass the end or the result wraps to a huge
    // count. take keeps to this by checking before it advances.
    std::size_t left () const { return bytes_.size () * 8 - offset_; }

    // The next n bits (n <= 32), most significant first; nothing when fewer
    // are left.
    std::optional<std::uint32_t> take (unsigned int n)
    {
        // Tested before any bit is consumed, so a failed take leaves the offset where it was.
        if (n > left ())
            return std::nullopt;
        std::uint32_t value = 0;
        // Bit 0 is the top bit of byte 0. Offset 10, for instance, is in byte 1 (10 / 8) and is
        // shifted down by 5 (7 - 10 % 8).
        for (unsigned int i = 0; i < n; i++, offset_++)
            value = (value << 1) | ((bytes_ [offset_ / 8] >> (7 - offset_ % 8)) & 1U);
        return value;
    }

    // TRUE when the bits from offset to the end are fewer than eight and all
    // zero: the padding of the stream's last byte.
    bool padding_from (std::size_t offset) const
    {
        // A whole spare byte is no padding, even when it is zero: a writer filling up its last
        // byte leaves seven bits at most.
        if (bytes_.size () * 8 - offset >= 8)
            return false;
        for (std::size_t bit = offset; bit < bytes_.size () * 8; bit++)
            if ((bytes_ [bit / 8] >> (7 - bit % 8)) & 1U)
                return false;
        return true;
    }

  private:
    std::span<const unsigned char> bytes_;
    std::size_t offset_ = 0;
};

struct position_prev
{
    bool valid = false; // a full value has been read
    position value;
};

// The previous values of the stream, from their initial state.
struct state
{
    position_prev lat;
    position_prev lon;
    // Altitude has a defined starting value, so a stream may open with a short altitude.
    // Coordinates and time have none and need a full value first.
    std::int16_t alt = GPS_CSV_BIN_ALT_INITIAL;
    std::optional<std::uint32_t> secs;
};

struct field_error
{
    bool cut = false; // the stream ended inside the field
    std::string what;
};

using field_result = std::optional<field_error>;

field_result cut ()
{
    return field_error{true, stream_cut};
}

field_result damaged (std::string what)
{
    return field_error{false, std::move (what)};
}

// Reads a form bit, a sign bit, then either a difference (form 1) or whole degrees and millionths
// (form 0). A difference changes the millohnths' magnitude alone; sign and degrees carry over from
// prev. After -12.000100, a negative difference of 30 gives -12.000070, which is a move north.
field_result read_position (bit_source &bits, position_prev &prev, position &out, const char *name,
                            unsigned int delta_bits, unsigned int major_bits, unsigned int max_major)
{
    const auto form = bits.take (1);
    const auto negative = bits.take (1);
    if (!form || !negative)
        return cut ();
    if (*form == 1)
    {
        const auto d = bits.take (delta_bits);
        if (!d)
            return cut ();
        // Checked after the difference has been taken, so that a stream ending inside it is
        // reported as cut rather than damaged.
        if (!prev.valid)
            return damaged (std::string ("short ") + name + " before a full one");
        if (*negative == 1 && *d == 0)
            return damaged (std::string ("negative zero ") + name + " difference");
        // Worked out in signed 64 bits, so a difference larger than the previous millionths shows
        // up as a negative number instead of wrapping.
        const std::int64_t minor = static_cast<std::int64_t> (prev.value.minor) +
                                   (*negative == 1 ? -static_cast<std::int64_t> (*d) : *d);
        // There is no carry into the degrees: a difference that leaves the range is refused, and
        // crossing a degree takes a full value.
        if (minor < 0 || minor > max_minor)
            return damaged (std::string (name) + " millionths out of range");
        prev.value.minor = static_cast<std::uint32_t> (minor);
    }
    else
    {
        const auto major = bits.take (major_bits);
        const auto minor = bits.take (GPS_CSV_BIN_MINOR_BITS);
        if (!major || !minor)
            return cut ();
        if (*major > max_major || *minor > max_minor)
            return damaged (std::string (name) + " out of range");
        prev.valid = true;
        // The sign is stored apart from the degrees because major cannot carry it for a value such
        // as -0.500000.
        prev.value = position{*negative == 1 ? -1 : 1, *major, *minor};
    }
    out = prev.value;
    return std::nullopt;
}

field_result read_altitude (bit_source &bits, state &prev, int &out)
{
    const auto form = bits.take (1);
    const auto negative = bits.take (1);
    if (!form || !negative)
        return cut ();
    if (*form == 1)
    {
        const auto d = bits.take (GPS_CSV_BIN_ALT_DELTA_BITS);
        if (!d)
            return cut ();
        if (*negative == 1 && *d == 0)
            return damaged ("negative zero altitude difference");
        // 16-bit wrap-around, as the logger computes the difference.
        prev.alt = static_cast<std::int16_t> (static_cast<std::uint16_t> (
            static_cast<std::uint16_t> (prev.alt) +
            static_cast<std::uint16_t> (*negative == 1 ? -1 : static_cast<int> (*d))));
    }
    else
    {
        const auto magnitude = bits.take (GPS_CSV_BIN_ALT_FULL_BITS);
        if (!magnitude)
            return cut ();
        if (*negative == 1 && *magnitude == 0)
            return damaged ("negative zero altitude");
        prev.alt = static_cast<std::int16_t> (*negative == 1 ? -static_cast<int> (*magnitude)
                                                             : static_cast<int> (*magnitude));
    }
    out = prev.alt;
    return std::nullopt;
}

// Time has no sign bit: the form bit is followed by a single step bit or by the full second of the
// day.
field_result read_time (bit_source &bits, state &prev, std::uint32_t &out)
{
    const auto form = bits.take (1);
    if (!form)
        return cut ();
    if (*form == 1)
    {
        const auto step = bits.take (1);
        if (!step)
            return cut ();
        if (*step != 1)
            return damaged ("time step other than one second");
        if (!prev.secs)
            return damaged ("short time before a full one");
        // A short step does not roll over midnight. From 86398 it reaches 86399; from there it is
        // refused, and the new day has to start with a full time.
        if (*prev.secs + 1 >= seconds_per_day)
            return damaged ("time past 23:59:59");
        prev.secs = *prev.secs + 1;
    }
    else
    {
        const auto secs = bits.take (GPS_CSV_BIN_TIME_FULL_BITS);
        if (!secs)
            return cut ();
        if (*secs >= seconds_per_day)
            return damaged ("time past 23:59:59");
        prev.secs = *secs;
    }
    out = *prev.secs;
    return std::nullopt;
}

// The minus comes from sign, so it survives zero degrees. Millionths are padded to six digits: 70
// is written as .000070, where .70 would be another position.
std::string position_text (const position &value)
{
    char text [32];
    std::snprintf (text, sizeof text, "%s%u.%06u", value.sign < 0 ? "-" : "", value.major,
                   static_cast<unsigned int> (value.minor));
    return text;
}
} // namespace

// Example: "latitude,alt" splits into "lat", "itu", "de" and "alt", which gives lat and alt.
std::vector<csv_field> parse_content (std::string_view content)
{
    std::vector<csv_field> fields;
    while (!content.empty ())
    {
        // An element is cut to three characters; the rest of a longer one
        // is the next element.
        std::size_t length = 0;
        while (length < content.size () && length < 3 && content [length] != ',')
            length++;
        std::string element (content.substr (0, length));
        content.remove_prefix (length);
        // Dropping the comma also guarantees progress: for an empty element the length is 0, and
        // without this the loop would not end.
        if (!content.empty () && content.front () == ',')
            content.remove_prefix (1);
        // Folds ASCII letters by hand, so the result does not depend on the locale.
        std::transform (element.begin (), element.end (), element.begin (),
                        [] (unsigned char c)
                        { return static_cast<char> (c >= 'A' && c <= 'Z' ? c + 32 : c); });
        static const std::pair<const char *, csv_field> names [] = {{"lat", csv_field::lat},
                                                                    {"lon", csv_field::lon},
                                                                    {"alt", csv_field::alt},
                                                                    {"tim", csv_field::tim},
                                                                    {"dat", csv_field::dat}};
        // Repeated names are kept, and each one then stands for a further value in every record.
        // Unknown elements do not count towards the five.
        for (const auto &[name, field] : names)
            if (element == name && fields.size () < 5)
                fields.push_back (field);
    }
    return fields;
}

read_result read_stream (std::span<const unsigned char> stream, std::span<const csv_field> fields)
{
    read_result result;
    const bool carries_bits =
        std::any_of (fields.begin (), fields.end (), [] (csv_field f) { return f != csv_field::dat; });
    // Also keeps the loop below from running forever: with no field that takes bits, the offset
    // would not move.
    if (!carries_bits)
    {
        if (!stream.empty ())
        {
            result.ok = false;
            result.error = "the field list carries no bits but the stream is not empty";
        }
        return result;
    }
    bit_source bits (stream);
    state prev;
    record current;
    while (bits.left () > 0)
    {
        const std::size_t start = bits.offset ();
        // Decoded into a copy, so a record that fails halfway is not returned in part. Fields
        // outside the list keep their defaults.
        record next = current;
        field_result failure;
        for (const csv_field field : fields)
        {
            switch (field)
            {
                case csv_field::lat:
                    failure = read_position (bits, prev.lat, next.lat, "latitude", GPS_CSV_BIN_LAT_DELTA_BITS,
                                             GPS_CSV_BIN_LAT_MAJOR_BITS, GPS_CSV_BIN_LAT_MAJOR_MAX);
                    break;
                case csv_field::lon:
                    failure =
                        read_position (bits, prev.lon, next.lon, "longitude", GPS_CSV_BIN_LON_DELTA_BITS,
                                       GPS_CSV_BIN_LON_MAJOR_BITS, GPS_CSV_BIN_LON_MAJOR_MAX);
                    break;
                case csv_field::alt:
                    failure = read_altitude (bits, prev, next.alt);
                    break;
                case csv_field::tim:
                    failure = read_time (bits, prev, next.secs);
                    break;
                case csv_field::dat:
                    break;
            }
            if (failure)
                break;
        }
        if (failure)
        {
            // Zero padding looks like the start of another record and ends in a cut. It is tested
            // from the record's start, not from where decoding stopped, since earlier takes may
            // have used up some of it. With 43 bits written into 6 bytes, the last 5 bits must be
            // zero, and the result stays ok.
            if (failure->cut && bits.padding_from (start))
                break;
            result.ok = false;
            result.error_bit = start;
            result.error = failure->what;
            break;
        }
        current = next;
        current.bit = start;
        result.records.push_back (current);
    }
    return result;
}

std::string text_record (const record &values, std::span<const csv_field> fields)
{
    std::string line;
    for (const csv_field field : fields)
    {
        // Skipped before the comma is added, so a date leaves no empty column.
        if (field == csv_field::dat)
            continue;
        // An empty line means no value has been written yet; this works because each value adds at
        // least one character.
        if (!line.empty ())
            line += ',';
        switch (field)
        {
            case csv_field::lat:
                line += position_text (values.lat);
                break;
            case csv_field::lon:
                line += position_text (values.lon);
                break;
            case csv_field::alt:
                line += std::to_string (values.alt);
                break;
            case csv_field::tim:
            {
                char text [16];
                // Example: 45296 seconds gives 12, 34 and 56, written as 123456.
                std::snprintf (text, sizeof text, "%02u%02u%02u",
                               static_cast<unsigned int> (values.secs / 3600),
                               static_cast<unsigned int> (values.secs / 60 % 60),
                               static_cast<unsigned int> (values.secs % 60));
                line += text;
                break;
            }
            case csv_field::dat:
                break;
        }
    }
    return line + "\r\n";
}
} // namespace gps_csv_reader
