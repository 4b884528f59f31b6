// Sentence checking and decoding: the checksum, the kind, and the GGA and
// ZDA sentences decoded into a record. Every step takes the sentence as a C
// string that begins at its '$'.
#include "gps/mod_gpsformat_int.h"

namespace gpsformat
{
namespace
{
unsigned char gps_fromhexchr (char c)
{
    const auto u = static_cast<unsigned char> (c);
    if (u >= '0' && u <= '9')
        return static_cast<unsigned char> (u - '0');
    if (u >= 'a' && u <= 'z')
        return static_cast<unsigned char> (u - 'a' + 10);
    return static_cast<unsigned char> (u - 'A' + 10);
}
} // namespace

// $<body>*hh: hh is the XOR of every body character, two hexadecimal digits
// of either case.
boolean gps_nmea_decode_checksum_matches (const char *sentence)
{
    const char *p = sentence + 1;
    while (*p != '\0' && *p != '*')
        p++;
    const unsigned char sum = gps_nmea_checksum (sentence + 1, p);
    // Both digits must be hexadecimal: anything else (a cut checksum, a line
    // end) would otherwise convert to a value that may match by chance.
    return (*p == '*' && gps_format_ishex (p [1]) && gps_format_ishex (p [2]) &&
            static_cast<unsigned char> ((gps_fromhexchr (p [1]) << 4) | gps_fromhexchr (p [2])) == sum)
               ? TRUE
               : FALSE;
}

boolean gps_nmea_decode_verify_checksum (const char *sentence)
{
    if (!gps_nmea_decode_checksum_matches (sentence))
    {
        gps_format_trace ("gps_nmea_decode: checksum verification failed\n");
        return FALSE;
    }
    return TRUE;
}

// The kind from the three characters after the talker's two (exact, upper
// case).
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

namespace
{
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

// $ttGGA,hhmmss.ss,ddmm.mmmm,N,dddmm.mmmm,E,q,nn,h.h,a.a,M,g.g,M,,*hh
// field  1         2         3 4          5 6 7  8   9
// (tt the talker: GP, GN, ...)
// Time, position and hemispheres must be present and non-empty; fix
// quality, satellites and HDOP present; the altitude present, possibly empty
// (0). Fields are read to at most 14 characters (hemispheres 1). A fix
// quality that reads 0 (0 invalid, or empty) marks the record no_fix: the
// receiver sends its placeholder position, 0 0 at a cold start.
boolean gps_nmea_decode_GGA (gps_nmea_sentence_gga_t *gga, const char *sentence)
{
    if (!gps_format_prefix (sentence + 3, "GGA,"))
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
    // The fix quality is read in place (digits up to its comma); the field
    // is then skipped whole, as the next two are.
    const boolean no_fix = (ok && util_strtol (p) == 0) ? TRUE : FALSE;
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
    decoded.no_fix = no_fix;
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

// $ttZDA,hhmmss.ss,dd,mm,yyyy,zh,zm*hh
// field  1         2  3  4
// The four fields must be present and non-empty; they are copied, not
// checked (the clock update checks them).
boolean gps_nmea_decode_ZDA (gps_nmea_sentence_zda_t *zda, const char *sentence)
{
    if (!gps_format_prefix (sentence + 3, "ZDA,"))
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
} // namespace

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
} // namespace gpsformat
