// Records of decoded GGA sentences: the field encoders, the CSV and KML text
// and the bit-packed binary CSV stream with its carried byte and previous
// values.
//
// Field encoders. Each appends one field at offset (bytes for text, bits for
// binary) and returns the new offset.
//
// Binary layouts: gps/mod_gpsformat_def.h.
// A coordinate is a delta when hemisphere and degrees equal the previous full
// value's and minor moved by at most 255 (longitude 511) millionths; the
// altitude when it moved by at most 1 m (16-bit wrap-around difference); the
// time when it is exactly one second after the previous record's.
#include "gps/mod_gpsformat_int.h"

namespace gpsformat
{
// Turns one decoded GGA record per call into a line of CSV text or into bits that continue one
// unbroken stream. The entry point walks the configured field list and threads a running offset
// through the encoders. Binary fields are coded against the values the preceding binary record
// left in this shared state, and bits that do not fill a byte wait here for the next call. Binary
// records must therefore be stored in the order of encoding with none dropped, or a reader loses
// its place. Text records neither read nor change the state.
gps_format_binary_t gps_format_binary = gps_format_binary_initial;

namespace
{
// Serves both axes; only the widths and the previous value differ. The first coordinate comes out
// full because the initial sign_prev of -2 matches neither 1 nor -1.
unsigned int gps_format_encode_pos (unsigned char *data, unsigned int offset, const gps_nmea_pos_t *value,
                                    gps_format_pos_prev_t *prev, std::int32_t delta_max,
                                    unsigned int delta_bits, unsigned int major_bits)
{
    if (value->sign == prev->sign_prev && value->major == prev->major_prev)
    {
        // The unsigned difference may wrap; the cast turns it back into a signed step, so 100
        // after 300 gives -200.
        const auto d = static_cast<std::int32_t> (value->minor - prev->minor_prev);
        if (d >= -delta_max && d <= delta_max)
        {
            offset = util_binpack (data, offset, 1U, 1);
            offset = util_binpack (data, offset, d < 0 ? 1U : 0U, 1);
            offset = util_binpack (data, offset, static_cast<std::uint32_t> (d < 0 ? -d : d), delta_bits);
            // Sign and degrees are equal on this path, so minor alone needs updating.
            prev->minor_prev = value->minor;
            return offset;
        }
    }
    offset = util_binpack (data, offset, 0U, 1);
    offset = util_binpack (data, offset, value->sign < 0 ? 1U : 0U, 1);
    offset = util_binpack (data, offset, value->major, major_bits);
    offset = util_binpack (data, offset, value->minor, GPS_CSV_BIN_MINOR_BITS);
    prev->sign_prev = value->sign;
    prev->major_prev = value->major;
    prev->minor_prev = value->minor;
    return offset;
}

// Text of a coordinate: [-]major.minor with minor padded to six digits.
unsigned int gps_format_text_pos (unsigned char *data, unsigned int offset, const gps_nmea_pos_t *value)
{
    char *text = reinterpret_cast<char *> (data + offset);
    unsigned int length = 0;
    // The sign is written apart from the degrees because major 0 could not carry it: half a degree
    // south is -0.500000.
    if (value->sign < 0)
        text [length++] = '-';
    length += util_stratol (text + length, value->major);
    text [length++] = '.';
    char minor [12];
    util_stratol (minor, static_cast<std::int32_t> (value->minor));
    // Without the padding a minor of 1234 would read as .1234 instead of .001234.
    length += util_strpad (text + length, minor, '0', 6);
    return offset + length;
}

// In binary a latitude takes 10 bits short or 29 full; a step of 255 is still short, 256 is full.
unsigned int gps_format_encode_latitude (unsigned char *data, unsigned int offset,
                                         const gps_nmea_pos_t *value, boolean binary)
{
    if (binary)
        return gps_format_encode_pos (data, offset, value, &gps_format_binary.lat,
                                      gps_csv_bin_delta_max (GPS_CSV_BIN_LAT_DELTA_BITS),
                                      GPS_CSV_BIN_LAT_DELTA_BITS, GPS_CSV_BIN_LAT_MAJOR_BITS);
    return gps_format_text_pos (data, offset, value);
}

// In binary a longitude takes 11 bits short or 30 full, against its own previous value.
unsigned int gps_format_encode_longitude (unsigned char *data, unsigned int offset,
                                          const gps_nmea_pos_t *value, boolean binary)
{
    if (binary)
        return gps_format_encode_pos (data, offset, value, &gps_format_binary.lon,
                                      gps_csv_bin_delta_max (GPS_CSV_BIN_LON_DELTA_BITS),
                                      GPS_CSV_BIN_LON_DELTA_BITS, GPS_CSV_BIN_LON_MAJOR_BITS);
    return gps_format_text_pos (data, offset, value);
}

unsigned int gps_format_encode_altitude (unsigned char *data, unsigned int offset, std::int16_t value,
                                         boolean binary)
{
    if (!binary)
        return offset + util_stratol (reinterpret_cast<char *> (data + offset), value);
    // The wrap matters for the first record: 32767 after the initial -32768 gives -1 and is
    // written short, so a reader must add modulo 65536 too.
    const auto d = static_cast<std::int16_t> (static_cast<std::uint16_t> (
        static_cast<std::uint16_t> (value) - static_cast<std::uint16_t> (gps_format_binary.alt_prev)));
    if (d >= -1 && d <= 1)
    {
        offset = util_binpack (data, offset, 1U, 1);
        offset = util_binpack (data, offset, d < 0 ? 1U : 0U, 1);
        // The magnitude bit separates no change (1 0 0) from one metre up (1 0 1) or down (1 1 1).
        offset = util_binpack (data, offset, d != 0 ? 1U : 0U, 1);
    }
    else
    {
        offset = util_binpack (data, offset, 0U, 1);
        offset = util_binpack (data, offset, value < 0 ? 1U : 0U, 1);
        // Fifteen bits suffice because the GGA decoder clamps the altitude to -32767 to 32767.
        offset = util_binpack (data, offset, static_cast<std::uint32_t> (value < 0 ? -value : value),
                               GPS_CSV_BIN_ALT_FULL_BITS);
    }
    gps_format_binary.alt_prev = value;
    return offset;
}

// Relies on value starting with six digits, which the GGA decoder has checked.
unsigned int gps_format_encode_time (unsigned char *data, unsigned int offset, const char *value,
                                     boolean binary)
{
    if (!binary)
    {
        char *text = reinterpret_cast<char *> (data + offset);
        gps_format_copy (text, value, 6);
        text [6] = '\0';
        return offset + 6;
    }
    const std::uint32_t secs = gps_format_digits2 (value) * 3600U + gps_format_digits2 (value + 2) * 60U +
                               gps_format_digits2 (value + 4);
    // The first comparison keeps the subtraction from wrapping. A repeated time, the step from
    // 86399 to 0 at midnight and the first record, with its huge initial secs_prev, all take the
    // full form.
    if (secs > gps_format_binary.secs_prev && secs - gps_format_binary.secs_prev <= 1U)
    {
        offset = util_binpack (data, offset, 1U, 1);
        offset = util_binpack (data, offset, 1U, 1);
    }
    else
    {
        offset = util_binpack (data, offset, 0U, 1);
        offset = util_binpack (data, offset, secs, GPS_CSV_BIN_TIME_FULL_BITS);
    }
    gps_format_binary.secs_prev = secs;
    return offset;
}
} // namespace

unsigned int gps_format_encode_CSV (const gps_nmea_sentence_t *content, unsigned char *data,
                                    unsigned int size, const GPS_FORMAT_CSV_TYPE_T *types, boolean binary)
{
    // Room for a whole record is required up front, since the encoders receive no size. Leaving
    // here does not touch the stream state.
    if (content->type != gps_nmea_sentence_type_gga || size < GPS_FORMAT_RECORD_SIZE)
        return 0;
    unsigned int count = 0;
    while (count < GPS_FORMAT_CSV_TYPES && types [count] != GPS_FORMAT_CSV_TYPE_MAX)
        count++;
    // No end marker among the six entries means the list is not terminated, so nothing is encoded.
    if (count == GPS_FORMAT_CSV_TYPES)
        return 0;
    const gps_nmea_sentence_gga_t *gga = &content->stru.gga;
    unsigned int offset = 0;
    if (binary)
    {
        // The carried bits must be in place before the first field is packed behind them.
        data [0] = gps_format_binary.offset_dat;
        offset = gps_format_binary.offset_rem;
    }
    for (unsigned int i = 0; i < count; i++)
    {
        // A date yields no text and so no comma: latitude, date, altitude gives two fields with
        // one comma.
        if (!binary && offset > 0U && types [i] != GPS_FORMAT_CSV_TYPE_DAT)
            data [offset++] = ',';
        switch (types [i])
        {
            case GPS_FORMAT_CSV_TYPE_LAT:
                offset = gps_format_encode_latitude (data, offset, &gga->lat, binary);
                break;
            case GPS_FORMAT_CSV_TYPE_LON:
                offset = gps_format_encode_longitude (data, offset, &gga->lon, binary);
                break;
            case GPS_FORMAT_CSV_TYPE_ALT:
                offset = gps_format_encode_altitude (data, offset, gga->alt, binary);
                break;
            case GPS_FORMAT_CSV_TYPE_TIM:
                offset = gps_format_encode_time (data, offset, gga->utc, binary);
                break;
            case GPS_FORMAT_CSV_TYPE_DAT:
            case GPS_FORMAT_CSV_TYPE_MAX:
                break;
        }
    }
    if (!binary)
        return offset + util_strcpy (reinterpret_cast<char *> (data + offset), "\r\n");
    // A first record of latitude alone has 29 bits: 3 bytes are returned and 5 bits carried. A
    // short one then ends at bit 15, giving 1 byte and 7 carried. A result of 0 can thus also mean
    // that the record is still wholly in the carry, as with a lone short time of 2 bits.
    gps_format_binary.offset_rem = offset % 8U;
    // On an exact byte boundary the byte at this index holds no bits of the record, so zero is
    // carried instead of reading it.
    gps_format_binary.offset_dat = gps_format_binary.offset_rem != 0U ? data [offset / 8U] : 0U;
    return offset / 8U;
}
} // namespace gpsformat
