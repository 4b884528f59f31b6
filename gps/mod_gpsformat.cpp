// Sentence checking and decoding, the raw, NMEA, KML and CSV output formats
// and the binary CSV stream.
#include "gps/mod_gpsformat.h"

#include "gps/mod_gpsformat_def.h"

#include "gps/mod_gpsprocess.h"
#include "util/mod_util.h"

namespace
{
enum GPS_FORMAT_T : unsigned char
{
    GPS_FORMAT_NONE = 0,
    GPS_FORMAT_RAW = 1,
    GPS_FORMAT_NMEA = 2,
    GPS_FORMAT_KML = 3,
    GPS_FORMAT_CSV = 4,
};

enum GPS_FORMAT_CSV_TYPE_T : unsigned char
{
    GPS_FORMAT_CSV_TYPE_LAT = 0,
    GPS_FORMAT_CSV_TYPE_LON = 1,
    GPS_FORMAT_CSV_TYPE_ALT = 2,
    GPS_FORMAT_CSV_TYPE_TIM = 3,
    GPS_FORMAT_CSV_TYPE_DAT = 4,
    GPS_FORMAT_CSV_TYPE_MAX = 5,
};

// At most five fields and the end marker.
constexpr unsigned int GPS_FORMAT_CSV_TYPES = 6;

struct GPS_FORMAT_CONFIG_CSV_T
{
    GPS_FORMAT_CSV_TYPE_T types [GPS_FORMAT_CSV_TYPES];
    boolean binary;
};

union GPS_FORMAT_CONFIG_T
{
    GPS_FORMAT_CONFIG_CSV_T csv;
};

constexpr GPS_FORMAT_CSV_TYPE_T typelist [] = {GPS_FORMAT_CSV_TYPE_LON, GPS_FORMAT_CSV_TYPE_LAT,
                                               GPS_FORMAT_CSV_TYPE_ALT, GPS_FORMAT_CSV_TYPE_MAX};

// Previous full coordinate of the binary stream.
struct gps_format_pos_prev_t
{
    signed char sign_prev;
    unsigned char major_prev;
    std::uint32_t minor_prev;
};

// The binary stream: the carried byte and the previous values.
struct gps_format_binary_t
{
    unsigned int offset_rem;  // bits of offset_dat already used, 0-7
    unsigned char offset_dat; // the carried, partly filled byte
    std::uint32_t secs_prev;
    gps_format_pos_prev_t lat;
    gps_format_pos_prev_t lon;
    std::int16_t alt_prev;
};

// The initial previous values are part of the stream format: a reader starts
// from the same ones. None of them equals a real value, so the first
// coordinates and time are always written in full.
constexpr gps_format_binary_t gps_format_binary_initial{0,          0,          0x80000000U,
                                                        {-2, 0, 0}, {-2, 0, 0}, GPS_CSV_BIN_ALT_INITIAL};

GPS_FORMAT_T gps_format_type = GPS_FORMAT_NONE;
gps_nmea_sentence_type_t gps_format_nmea_sentences = gps_nmea_sentence_type_none;
GPS_FORMAT_CONFIG_T gps_format_config{};
std::uint32_t gps_format_output_counter = 0;
// Output decimation is not connected to any setting: every selected sentence
// goes on.
constexpr std::uint32_t gps_format_output_interval = 0;
gps_nmea_sentence_t gps_format_state_nmea{};
gps_format_binary_t gps_format_binary = gps_format_binary_initial;

void gps_format_trace (const char *text)
{
    if (debug_trace)
        util_printf ("%s", text);
}

// TRUE when text begins with prefix; stops at the first difference, so it
// never reads past the end of text.
boolean gps_format_prefix (const char *text, const char *prefix)
{
    while (*prefix != '\0')
        if (*text++ != *prefix++)
            return FALSE;
    return TRUE;
}

boolean gps_format_isdigit (char c)
{
    return (c >= '0' && c <= '9') ? TRUE : FALSE;
}

boolean gps_format_ishex (char c)
{
    return (gps_format_isdigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ? TRUE : FALSE;
}

// Value of two decimal digits; the caller has checked them.
unsigned int gps_format_digits2 (const char *text)
{
    return static_cast<unsigned int> (text [0] - '0') * 10U + static_cast<unsigned int> (text [1] - '0');
}

// ---------------------------------------------------------------------------
// Sentence checking and decoding. Every step takes the sentence as a C
// string that begins at its '$'.

unsigned char gps_fromhexchr (char c)
{
    const auto u = static_cast<unsigned char> (c);
    if (u >= '0' && u <= '9')
        return static_cast<unsigned char> (u - '0');
    if (u >= 'a' && u <= 'z')
        return static_cast<unsigned char> (u - 'a' + 10);
    return static_cast<unsigned char> (u - 'A' + 10);
}

// $<body>*hh: hh is the XOR of every body character, two hexadecimal digits
// of either case.
boolean gps_nmea_decode_verify_checksum (const char *sentence)
{
    const char *p = sentence + 1;
    while (*p != '\0' && *p != '*')
        p++;
    const unsigned char sum = gps_nmea_checksum (sentence + 1, p);
    // Both digits must be hexadecimal: anything else (a cut checksum, a line
    // end) would otherwise convert to a value that may match by chance.
    if (*p != '*' || !gps_format_ishex (p [1]) || !gps_format_ishex (p [2]) ||
        static_cast<unsigned char> ((gps_fromhexchr (p [1]) << 4) | gps_fromhexchr (p [2])) != sum)
    {
        gps_format_trace ("gps_nmea_decode: checksum verification failed\n");
        return FALSE;
    }
    return TRUE;
}

// The kind from the three characters after "$GP" (exact, upper case).
gps_nmea_sentence_type_t gps_nmea_decode_identify (const char *sentence)
{
    struct
    {
        const char *name;
        gps_nmea_sentence_type_t type;
    } static constexpr kinds [] = {
        {"GGA", gps_nmea_sentence_type_gga}, {"GLL", gps_nmea_sentence_type_gll},
        {"GSA", gps_nmea_sentence_type_gsa}, {"GSV", gps_nmea_sentence_type_gsv},
        {"RMC", gps_nmea_sentence_type_rmc}, {"VTG", gps_nmea_sentence_type_vtg},
    };
    for (const auto &kind : kinds)
        if (gps_format_prefix (sentence + 3, kind.name))
            return kind.type;
    return gps_nmea_sentence_type_oth;
}

// One coordinate field, ddmm.mmmm (latitude, degree_digits 2) or dddmm.mmmm
// (longitude, 3). The minutes are read to four decimals, whatever the
// receiver sends: missing decimals count as 0 and further ones are dropped,
// so that minor is always millionths of a degree. FALSE when the degrees or
// whole minutes are not digits, the degrees exceed max_degrees or the minutes
// reach 60.
boolean gps_nmea_decode_pos (const char *field, unsigned int degree_digits, unsigned int max_degrees,
                             gps_nmea_pos_t *pos)
{
    unsigned int degrees = 0;
    for (unsigned int i = 0; i < degree_digits; i++)
    {
        if (!gps_format_isdigit (field [i]))
            return FALSE;
        degrees = degrees * 10U + static_cast<unsigned int> (field [i] - '0');
    }
    field += degree_digits;
    if (!gps_format_isdigit (field [0]) || !gps_format_isdigit (field [1]))
        return FALSE;
    const unsigned int minutes = gps_format_digits2 (field);
    if (degrees > max_degrees || minutes >= 60U)
        return FALSE;
    // The character after the whole minutes is the decimal point.
    std::uint32_t n = minutes;
    const char *decimals = field [2] != '\0' ? field + 3 : field + 2;
    boolean more = TRUE;
    for (unsigned int i = 0; i < 4U; i++)
    {
        more = more && gps_format_isdigit (decimals [i]);
        n = n * 10U + (more ? static_cast<std::uint32_t> (decimals [i] - '0') : 0U);
    }
    pos->major = static_cast<unsigned char> (degrees);
    // n is the minutes times 10 000; a sixtieth of a degree is 10^6 / 60.
    pos->minor = n * 5U / 3U;
    return TRUE;
}

// $GPGGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,q,nn,h.h,a.a,M,g.g,M,,*hh
// field  1         2         3 4          5 6 7  8   9
// Time, position and hemispheres must be present and non-empty; fix
// quality, satellites and HDOP present; the altitude present, possibly empty
// (0). Fields are read to at most 14 characters (hemispheres 1).
boolean gps_nmea_decode_GGA (gps_nmea_sentence_gga_t *gga, const char *sentence)
{
    if (!gps_format_prefix (sentence, "$GPGGA,"))
        return FALSE;
    char time [15], latitude [15], ns [2], longitude [15], ew [2], altitude [15];
    const char *p = sentence + 7;
    boolean ok = TRUE;
    struct
    {
        char *text;
        unsigned char size;
    } const fields [] = {
        {time, sizeof time}, {latitude, sizeof latitude}, {ns, sizeof ns}, {longitude, sizeof longitude},
        {ew, sizeof ew},
    };
    for (const auto &field : fields)
    {
        p = p != NULL ? util_csv_field_extract (p, field.text, field.size) : NULL;
        if (p == NULL || field.text [0] == '\0')
        {
            ok = FALSE;
            break;
        }
    }
    for (unsigned int skip = 0; ok && skip < 3U; skip++)
        if ((p = util_csv_field_next (p)) == NULL)
            ok = FALSE;
    if (ok && util_csv_field_extract (p, altitude, sizeof altitude) == NULL)
        ok = FALSE;

    gps_nmea_sentence_gga_t decoded{};
    // Stops at the first non-digit: the field may be shorter than six.
    for (unsigned int i = 0; ok && i < 6U; i++)
        if (!gps_format_isdigit (time [i]))
            ok = FALSE;
    // A time of day the binary stream can hold (0-86 399 s): no leap second.
    if (ok && (gps_format_digits2 (time) > 23U || gps_format_digits2 (time + 2) > 59U ||
               gps_format_digits2 (time + 4) > 59U))
        ok = FALSE;
    if (ok && (ns [0] != 'N' && ns [0] != 'S'))
        ok = FALSE;
    if (ok && (ew [0] != 'E' && ew [0] != 'W'))
        ok = FALSE;
    if (ok && !gps_nmea_decode_pos (latitude, 2, 90, &decoded.lat))
        ok = FALSE;
    if (ok && !gps_nmea_decode_pos (longitude, 3, 180, &decoded.lon))
        ok = FALSE;
    if (!ok)
    {
        gps_format_trace ("gps_nmea_decode: GGA decode failed\n");
        return FALSE;
    }
    util_memcpy (decoded.utc, time, 6);
    decoded.utc [6] = '\0';
    decoded.lat.sign = ns [0] == 'S' ? -1 : 1;
    decoded.lon.sign = ew [0] == 'W' ? -1 : 1;
    const std::int32_t alt = util_strtol (altitude);
    if (alt < -32767 || alt > 32767)
    {
        if (debug_trace)
            util_printf ("gps_nmea_decode_GGA: clamping altitude %ld to +/-32767\n", static_cast<long> (alt));
        decoded.alt = static_cast<std::int16_t> (alt < 0 ? -32767 : 32767);
    }
    else
        decoded.alt = static_cast<std::int16_t> (alt);
    *gga = decoded;
    return TRUE;
}

// Copies at most count characters of text and fills the rest with NULs.
void gps_format_copy (char *dst, const char *text, unsigned int count)
{
    for (unsigned int i = 0; i < count; i++)
        dst [i] = *text != '\0' ? *text++ : '\0';
}

// $GPZDA,hhmmss.ss,dd,mm,yyyy,zh,zm*hh
// field  1         2  3  4
// The four fields must be present and non-empty; they are copied, not
// checked (the clock update checks them).
boolean gps_nmea_decode_ZDA (gps_nmea_sentence_zda_t *zda, const char *sentence)
{
    if (!gps_format_prefix (sentence, "$GPZDA,"))
        return FALSE;
    char time [15], day [4], month [4], year [6];
    struct
    {
        char *text;
        unsigned char size;
    } const fields [] = {{time, sizeof time}, {day, sizeof day}, {month, sizeof month}, {year, sizeof year}};
    const char *p = sentence + 7;
    for (const auto &field : fields)
    {
        p = p != NULL ? util_csv_field_extract (p, field.text, field.size) : NULL;
        if (p == NULL || field.text [0] == '\0')
        {
            gps_format_trace ("gps_nmea_decode: ZDA decode failed\n");
            return FALSE;
        }
    }
    gps_format_copy (zda->utc, time, 6);
    zda->utc [6] = '\0';
    gps_format_copy (zda->dd, day, sizeof zda->dd);
    gps_format_copy (zda->mm, month, sizeof zda->mm);
    gps_format_copy (zda->yyyy, year, sizeof zda->yyyy);
    return TRUE;
}

// Decodes GGA (type 1) and ZDA (type 64) into record; other types and failed
// decodes leave it unchanged and give FALSE.
boolean gps_nmea_decode_content (gps_nmea_sentence_t *record, gps_nmea_sentence_type_t type,
                                 const char *sentence)
{
    gps_nmea_sentence_t decoded{};
    boolean ok = FALSE;
    if (type == gps_nmea_sentence_type_gga)
        ok = gps_nmea_decode_GGA (&decoded.stru.gga, sentence);
    else if (type == gps_nmea_sentence_type_zda)
        ok = gps_nmea_decode_ZDA (&decoded.stru.zda, sentence);
    if (!ok)
        return FALSE;
    decoded.type = type;
    *record = decoded;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Field encoders. Each appends one field at offset (bytes for text, bits for
// binary) and returns the new offset.
//
// Binary layouts: gps/mod_gpsformat_def.h.
// A coordinate is a delta when hemisphere and degrees equal the previous full
// value's and minor moved by at most 255 (longitude 511) millionths; the
// altitude when it moved by at most 1 m (16-bit wrap-around difference); the
// time when it is exactly one second after the previous record's.

unsigned int gps_format_encode_pos (unsigned char *data, unsigned int offset, const gps_nmea_pos_t *value,
                                    gps_format_pos_prev_t *prev, std::int32_t delta_max,
                                    unsigned int delta_bits, unsigned int major_bits)
{
    if (value->sign == prev->sign_prev && value->major == prev->major_prev)
    {
        const auto d = static_cast<std::int32_t> (value->minor - prev->minor_prev);
        if (d >= -delta_max && d <= delta_max)
        {
            offset = util_binpack (data, offset, 1U, 1);
            offset = util_binpack (data, offset, d < 0 ? 1U : 0U, 1);
            offset = util_binpack (data, offset, static_cast<std::uint32_t> (d < 0 ? -d : d), delta_bits);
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
    if (value->sign < 0)
        text [length++] = '-';
    length += util_stratol (text + length, value->major);
    text [length++] = '.';
    char minor [12];
    util_stratol (minor, static_cast<std::int32_t> (value->minor));
    length += util_strpad (text + length, minor, '0', 6);
    return offset + length;
}

unsigned int gps_format_encode_latitude (unsigned char *data, unsigned int offset,
                                         const gps_nmea_pos_t *value, boolean binary)
{
    if (binary)
        return gps_format_encode_pos (data, offset, value, &gps_format_binary.lat,
                                      gps_csv_bin_delta_max (GPS_CSV_BIN_LAT_DELTA_BITS),
                                      GPS_CSV_BIN_LAT_DELTA_BITS, GPS_CSV_BIN_LAT_MAJOR_BITS);
    return gps_format_text_pos (data, offset, value);
}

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
    const auto d = static_cast<std::int16_t> (static_cast<std::uint16_t> (
        static_cast<std::uint16_t> (value) - static_cast<std::uint16_t> (gps_format_binary.alt_prev)));
    if (d >= -1 && d <= 1)
    {
        offset = util_binpack (data, offset, 1U, 1);
        offset = util_binpack (data, offset, d < 0 ? 1U : 0U, 1);
        offset = util_binpack (data, offset, d != 0 ? 1U : 0U, 1);
    }
    else
    {
        offset = util_binpack (data, offset, 0U, 1);
        offset = util_binpack (data, offset, value < 0 ? 1U : 0U, 1);
        offset = util_binpack (data, offset, static_cast<std::uint32_t> (value < 0 ? -value : value),
                               GPS_CSV_BIN_ALT_FULL_BITS);
    }
    gps_format_binary.alt_prev = value;
    return offset;
}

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

// A record of a decoded GGA sentence with the fields of types, at the start
// of data. Text: the fields separated by commas, then CR LF (and a NUL not
// counted); returns the length. Binary: the carried byte is completed first;
// returns the number of whole bytes, and the unfinished last byte is carried
// to the next record. Other sentence kinds give 0.
unsigned int gps_format_encode_CSV (const gps_nmea_sentence_t *content, unsigned char *data,
                                    unsigned int size, const GPS_FORMAT_CSV_TYPE_T *types, boolean binary)
{
    if (content->type != gps_nmea_sentence_type_gga || size < GPS_FORMAT_RECORD_SIZE)
        return 0;
    unsigned int count = 0;
    while (count < GPS_FORMAT_CSV_TYPES && types [count] != GPS_FORMAT_CSV_TYPE_MAX)
        count++;
    if (count == GPS_FORMAT_CSV_TYPES)
        return 0;
    const gps_nmea_sentence_gga_t *gga = &content->stru.gga;
    unsigned int offset = 0;
    if (binary)
    {
        data [0] = gps_format_binary.offset_dat;
        offset = gps_format_binary.offset_rem;
    }
    for (unsigned int i = 0; i < count; i++)
    {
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
    gps_format_binary.offset_rem = offset % 8U;
    gps_format_binary.offset_dat = gps_format_binary.offset_rem != 0U ? data [offset / 8U] : 0U;
    return offset / 8U;
}

unsigned int gps_format_KML (const gps_nmea_sentence_t *content, unsigned char *data, unsigned int size)
{
    return gps_format_encode_CSV (content, data, size, typelist, FALSE);
}

unsigned int gps_format_CSV (const gps_nmea_sentence_t *content, unsigned char *data, unsigned int size)
{
    return gps_format_encode_CSV (content, data, size, gps_format_config.csv.types,
                                  gps_format_config.csv.binary);
}

// The text up to its first NUL, CR or LF, then CR LF and a NUL; the text is
// cut so that all of it fits in size bytes. Returns the length without the
// NUL.
unsigned int gps_format_RAW (char *text, unsigned int size)
{
    if (size < 3U)
        return 0;
    unsigned int end = 0;
    while (end < size - 3U && text [end] != '\0' && text [end] != '\r' && text [end] != '\n')
        end++;
    text [end] = '\r';
    text [end + 1U] = '\n';
    text [end + 2U] = '\0';
    return end + 2U;
}

// The sentence, already moved to the start of text, as raw text.
unsigned int gps_format_NMEA (char *text, unsigned int size)
{
    return gps_format_RAW (text, size);
}
} // namespace

boolean gps_format_init (const gps_config_format_t *config)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (config->format == gps_config_format_raw || config->format == gps_config_format_nmea ||
                 config->format == gps_config_format_kml || config->format == gps_config_format_csv);
    if (debug_trace)
        util_printf ("gps_format = %d\n", static_cast<int> (config->format));
    gps_format_nmea_sentences = gps_nmea_sentence_type_none;
    gps_format_config = GPS_FORMAT_CONFIG_T{};
    switch (config->format)
    {
        case gps_config_format_raw:
            gps_format_type = GPS_FORMAT_RAW;
            break;
        case gps_config_format_nmea:
        {
            UTIL_ASSERT (config->nmea_sentences != NULL);
            gps_format_type = GPS_FORMAT_NMEA;
            if (debug_trace)
                util_printf ("format_nmea_sentences = %s\n", config->nmea_sentences);
            struct
            {
                const char *name;
                gps_nmea_sentence_type_t type;
            } static constexpr names [] = {
                {"gga", gps_nmea_sentence_type_gga}, {"gll", gps_nmea_sentence_type_gll},
                {"gsa", gps_nmea_sentence_type_gsa}, {"gsv", gps_nmea_sentence_type_gsv},
                {"rmc", gps_nmea_sentence_type_rmc}, {"vtg", gps_nmea_sentence_type_vtg},
                {"zda", gps_nmea_sentence_type_zda},
            };
            unsigned int selection = gps_nmea_sentence_type_none;
            for (const auto &name : names)
                if (util_strcmpix (name.name, config->nmea_sentences, ','))
                    selection |= name.type;
            if (util_strcmpix ("***", config->nmea_sentences, ','))
                selection = gps_nmea_sentence_type_all;
            gps_format_nmea_sentences = static_cast<gps_nmea_sentence_type_t> (selection);
            break;
        }
        case gps_config_format_kml:
            gps_format_type = GPS_FORMAT_KML;
            gps_format_nmea_sentences = gps_nmea_sentence_type_gga;
            break;
        case gps_config_format_csv:
        {
            UTIL_ASSERT (config->csv_content != NULL);
            gps_format_type = GPS_FORMAT_CSV;
            struct
            {
                const char *name;
                GPS_FORMAT_CSV_TYPE_T type;
                gps_nmea_sentence_type_t selects;
            } static constexpr names [] = {
                {"lat", GPS_FORMAT_CSV_TYPE_LAT, gps_nmea_sentence_type_gga},
                {"lon", GPS_FORMAT_CSV_TYPE_LON, gps_nmea_sentence_type_gga},
                {"alt", GPS_FORMAT_CSV_TYPE_ALT, gps_nmea_sentence_type_gga},
                {"tim", GPS_FORMAT_CSV_TYPE_TIM, gps_nmea_sentence_type_gga},
                {"dat", GPS_FORMAT_CSV_TYPE_DAT, gps_nmea_sentence_type_zda},
            };
            unsigned int selection = gps_nmea_sentence_type_none;
            unsigned int count = 0;
            char element [4];
            const char *p = config->csv_content;
            while ((p = util_csv_field_extract (p, element, sizeof element)) != NULL)
                for (const auto &name : names)
                    if (util_strcmpi (element, name.name))
                    {
                        // Every recognised element selects its sentence;
                        // only the first five take a place in the list.
                        selection |= name.selects;
                        if (count < GPS_FORMAT_CSV_TYPES - 1U)
                            gps_format_config.csv.types [count++] = name.type;
                    }
            gps_format_config.csv.types [count] = GPS_FORMAT_CSV_TYPE_MAX;
            gps_format_config.csv.binary = config->csv_binary;
            gps_format_nmea_sentences = static_cast<gps_nmea_sentence_type_t> (selection);
            break;
        }
    }
    return TRUE;
}

unsigned int gps_format_process (unsigned char *str, unsigned int size)
{
    UTIL_ASSERT (str != NULL);
    UTIL_ASSERT (size > 0);
    char *line = reinterpret_cast<char *> (str);
    unsigned int length = 0;
    while (length < size && line [length] != '\0')
        length++;
    if (length == size)
        line [size - 1U] = '\0';

    if (gps_format_type == GPS_FORMAT_RAW)
        return gps_format_RAW (line, size);
    if (gps_format_type == GPS_FORMAT_NONE)
        return 0;

    char *sentence = line;
    while (*sentence != '\0' && *sentence != '$')
        sentence++;
    if (*sentence != '$' || !gps_format_prefix (sentence, "$GP"))
        return 0;
    if (!gps_nmea_decode_verify_checksum (sentence))
        return 0;
    const gps_nmea_sentence_type_t type = gps_nmea_decode_identify (sentence);
    if (gps_format_nmea_sentences != gps_nmea_sentence_type_all && (type & gps_format_nmea_sentences) == 0U)
        return 0;
    if (gps_format_output_counter + 1U < gps_format_output_interval)
    {
        gps_format_output_counter++;
        return 0;
    }
    gps_format_output_counter = 0;

    if (gps_format_type == GPS_FORMAT_NMEA)
    {
        // Move the sentence to the start of the buffer (front to back, so
        // the overlap is harmless).
        unsigned int i = 0;
        do
            line [i] = sentence [i];
        while (sentence [i++] != '\0');
        return gps_format_NMEA (line, size);
    }

    if (!gps_nmea_decode_content (&gps_format_state_nmea, type, sentence))
        return 0;
    if (!gps_process_handle (&gps_format_state_nmea))
        return 0;
    str [0] = 0;
    if (gps_format_type == GPS_FORMAT_KML)
        return gps_format_KML (&gps_format_state_nmea, str, size);
    return gps_format_CSV (&gps_format_state_nmea, str, size);
}

unsigned int gps_format_term (unsigned char *str, unsigned int size)
{
    UTIL_ASSERT (str != NULL);
    UTIL_ASSERT (size > 0);
    if (gps_format_type != GPS_FORMAT_CSV || !gps_format_config.csv.binary ||
        gps_format_binary.offset_rem == 0U)
        return 0;
    str [0] = gps_format_binary.offset_dat;
    gps_format_binary.offset_rem = 0;
    gps_format_binary.offset_dat = 0;
    return 1;
}

test_result_t gps_format_test ()
{
    return 0;
}

void gps_format_reset ()
{
    gps_format_type = GPS_FORMAT_NONE;
    gps_format_nmea_sentences = gps_nmea_sentence_type_none;
    gps_format_config = GPS_FORMAT_CONFIG_T{};
    gps_format_output_counter = 0;
    gps_format_state_nmea = gps_nmea_sentence_t{};
    gps_format_binary = gps_format_binary_initial;
}
