// What the files of the format stage share: the CSV field list, the binary
// stream's state, the character helpers, and the entry points of the
// sentence decoder and of the record encoder. Users of the stage include
// gps/mod_gpsformat.h only.
#ifndef ZENDREL_GPS_MOD_GPSFORMAT_INT_H
#define ZENDREL_GPS_MOD_GPSFORMAT_INT_H

#include <cstdint>

#include "gps/mod_gps_types.h"
#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsformat_def.h"
#include "util/mod_util.h"

namespace gpsformat
{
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
inline constexpr gps_format_binary_t gps_format_binary_initial{
    0, 0, 0x80000000U, {-2, 0, 0}, {-2, 0, 0}, GPS_CSV_BIN_ALT_INITIAL};

// The binary stream's carried byte and previous values; they live for the
// whole run.
extern gps_format_binary_t gps_format_binary;

inline void gps_format_trace (const char *text)
{
    if (debug_trace)
        util_printf ("%s", text);
}

// TRUE when text begins with prefix; stops at the first difference, so it
// never reads past the end of text.
inline boolean gps_format_prefix (const char *text, const char *prefix)
{
    while (*prefix != '\0')
        if (*text++ != *prefix++)
            return FALSE;
    return TRUE;
}

inline boolean gps_format_isdigit (char c)
{
    return (c >= '0' && c <= '9') ? TRUE : FALSE;
}

inline boolean gps_format_ishex (char c)
{
    return (gps_format_isdigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ? TRUE : FALSE;
}

// Value of two decimal digits; the caller has checked them.
inline unsigned int gps_format_digits2 (const char *text)
{
    return static_cast<unsigned int> (text [0] - '0') * 10U + static_cast<unsigned int> (text [1] - '0');
}

// Copies at most count characters of text and fills the rest with NULs.
inline void gps_format_copy (char *dst, const char *text, unsigned int count)
{
    for (unsigned int i = 0; i < count; i++)
        dst [i] = *text != '\0' ? *text++ : '\0';
}

// ---------------------------------------------------------------------------
// Sentence checking and decoding (mod_gpsformat_nmea.cpp). Every step takes
// the sentence as a C string that begins at its '$'.

// TRUE when the two hexadecimal digits behind the '*' are the XOR of every
// character between the '$' and the '*'; otherwise FALSE, with a trace line.
boolean gps_nmea_decode_verify_checksum (const char *sentence);
// The same check, without a word.
boolean gps_nmea_decode_checksum_matches (const char *sentence);
// The kind from the three characters after the two of the talker ("$GP",
// "$GN", ...; exact, upper case); every kind not listed is "other".
gps_nmea_sentence_type_t gps_nmea_decode_identify (const char *sentence);
// Decodes GGA (type 1) and ZDA (type 64) of any talker into record (the
// caller has taken the talker); other types and failed decodes leave it
// unchanged and give FALSE.
boolean gps_nmea_decode_content (gps_nmea_sentence_t *record, gps_nmea_sentence_type_t type,
                                 const char *sentence);

// ---------------------------------------------------------------------------
// Records (mod_gpsformat_csv.cpp).

// A record of a decoded GGA sentence with the fields of types, at the start
// of data. Text: the fields separated by commas, then CR LF (and a NUL not
// counted); returns the length. Binary: the carried byte is completed first;
// returns the number of whole bytes, and the unfinished last byte is carried
// to the next record. Other sentence kinds give 0.
unsigned int gps_format_encode_CSV (const gps_nmea_sentence_t *content, unsigned char *data,
                                    unsigned int size, const GPS_FORMAT_CSV_TYPE_T *types, boolean binary);
} // namespace gpsformat

#endif
