// The logger's file formats as they lie on the card, in one place for the
// firmware that writes them and for the readers on a PC: the NMEA checksum,
// the calendar of the GPS dates, and the bit layout of the binary CSV
// stream. Constants and constexpr functions only: nothing here takes code or
// memory on the board unless used.
#ifndef ZENDREL_GPS_MOD_GPSFORMAT_DEF_H
#define ZENDREL_GPS_MOD_GPSFORMAT_DEF_H

#include <cstdint>

// ---------------------------------------------------------------------------
// NMEA sentences: "$" body "*hh", where hh is the XOR of every body
// character as two hexadecimal digits.

// The checksum of the body characters from begin up to end.
constexpr unsigned char gps_nmea_checksum (const char *begin, const char *end)
{
    unsigned char sum = 0;
    for (const char *p = begin; p < end; p++)
        sum = static_cast<unsigned char> (sum ^ static_cast<unsigned char> (*p));
    return sum;
}

// ---------------------------------------------------------------------------
// Calendar of the GPS dates (Gregorian; in the clock's range 1980-2069 every
// fourth year is a leap year).

constexpr bool gps_calendar_leap (int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days of a month 1-12.
constexpr int gps_calendar_days_in_month (int year, int month)
{
    constexpr unsigned char days [12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && gps_calendar_leap (year)) ? 29 : days [month - 1];
}

// ---------------------------------------------------------------------------
// Binary CSV stream. Each record holds the configured fields in order; every
// field starts with one bit telling its form (1 short, 0 full), bits are
// packed most significant first, and the stream ends with zero bits up to
// the next byte boundary. s is 1 for negative:
//
//   latitude   short  1 s |d|:8                   d: millionths since the previous latitude
//              full   0 s major:7 minor:20
//   longitude  short  1 s |d|:9
//              full   0 s major:8 minor:20
//   altitude   short  1 s |d|:1                   d: metres since the previous altitude
//              full   0 s |alt|:15
//   time       short  1 1                         one second after the previous time
//              full   0 secs:17                   seconds of the day
//   date       nothing
//
// The previous values start as: latitude and longitude none (the first one
// is always full), altitude -32768 (16-bit wrap-around), time none.

inline constexpr unsigned int GPS_CSV_BIN_LAT_DELTA_BITS = 8;
inline constexpr unsigned int GPS_CSV_BIN_LAT_MAJOR_BITS = 7;
inline constexpr unsigned int GPS_CSV_BIN_LAT_MAJOR_MAX = 90;
inline constexpr unsigned int GPS_CSV_BIN_LON_DELTA_BITS = 9;
inline constexpr unsigned int GPS_CSV_BIN_LON_MAJOR_BITS = 8;
inline constexpr unsigned int GPS_CSV_BIN_LON_MAJOR_MAX = 180;
inline constexpr unsigned int GPS_CSV_BIN_MINOR_BITS = 20;
// Millionths of a degree the format stage writes at most.
inline constexpr std::uint32_t GPS_CSV_BIN_MINOR_MAX = 999998;
inline constexpr unsigned int GPS_CSV_BIN_ALT_DELTA_BITS = 1;
inline constexpr unsigned int GPS_CSV_BIN_ALT_FULL_BITS = 15;
inline constexpr std::int16_t GPS_CSV_BIN_ALT_INITIAL = -32768;
inline constexpr unsigned int GPS_CSV_BIN_TIME_FULL_BITS = 17;
inline constexpr std::uint32_t GPS_CSV_BIN_SECONDS_PER_DAY = 86400;

// The largest short difference of a field with delta_bits bits.
constexpr std::uint32_t gps_csv_bin_delta_max (unsigned int delta_bits)
{
    return (static_cast<std::uint32_t> (1) << delta_bits) - 1U;
}

#endif
