// Types shared by the stages of the GPS pipeline: the pipeline configuration
// built at start-up from the settings, and the decoded NMEA sentence that the
// format stage hands to the clock update and its encoders.
#ifndef ZENDREL_GPS_MOD_GPS_TYPES_H
#define ZENDREL_GPS_MOD_GPS_TYPES_H

#include <cstdint>

#include "util/common.h"

// ---------------------------------------------------------------------------
// Decoded sentences.

// A sentence's kind, and a bit set of kinds when used as a selection. ZDA and
// every unrecognised sentence of a talker taken share one value: identification never
// tells them apart, so selecting one selects both.
enum gps_nmea_sentence_type_t : unsigned int
{
    gps_nmea_sentence_type_none = 0,
    gps_nmea_sentence_type_gga = 1,
    gps_nmea_sentence_type_gll = 2,
    gps_nmea_sentence_type_gsa = 4,
    gps_nmea_sentence_type_gsv = 8,
    gps_nmea_sentence_type_rmc = 16,
    gps_nmea_sentence_type_vtg = 32,
    gps_nmea_sentence_type_zda = 64,
    gps_nmea_sentence_type_oth = 64,
    gps_nmea_sentence_type_all = 255,
};

// One coordinate: hemisphere, whole degrees and the fraction of a degree in
// millionths.
struct gps_nmea_pos_t
{
    signed char sign;    // +1 north or east, -1 south or west
    unsigned char major; // degrees, 0-90 latitude, 0-180 longitude
    std::uint32_t minor; // millionths of a degree, 0-999998
};

struct gps_nmea_sentence_gga_t
{
    char utc [7]; // hhmmss and a NUL; fractions of a second dropped
    gps_nmea_pos_t lat;
    gps_nmea_pos_t lon;
    std::int16_t alt; // whole metres, -32767 to 32767
    boolean no_fix;   // TRUE when the fix quality reads 0: the position is none
};

// The date fields are copied as received, not terminated and not checked.
struct gps_nmea_sentence_zda_t
{
    char utc [7]; // first six characters of the time field and a NUL
    char dd [2];
    char mm [2];
    char yyyy [4];
};

// A decoded sentence: type names the valid member of stru.
struct gps_nmea_sentence_t
{
    gps_nmea_sentence_type_t type;
    union
    {
        gps_nmea_sentence_gga_t gga;
        gps_nmea_sentence_zda_t zda;
    } stru;
};

// ---------------------------------------------------------------------------
// Pipeline configuration. The caller's record lives only during start-up;
// each stage copies what it keeps.

struct gps_config_input_t
{
    std::uint32_t interval; // seconds; carried, no stage acts on it
};

enum gps_config_format_type_t : unsigned int
{
    gps_config_format_raw = 0,
    gps_config_format_nmea = 1,
    gps_config_format_kml = 2,
    gps_config_format_csv = 3,
};

// Whose sentences NMEA, KML and CSV take: the GPS talker's ("$GP") only, or
// those of every GNSS talker (GP, GN combined, GL GLONASS, GA Galileo, GB
// and BD BeiDou).
enum gps_config_talkers_t : unsigned char
{
    gps_config_talkers_gp = 0,
    gps_config_talkers_any = 1,
};

struct gps_config_format_t
{
    gps_config_format_type_t format;
    const char *nmea_sentences; // comma-separated kinds for NMEA format
    const char *csv_content;    // comma-separated fields for CSV format
    boolean csv_binary;         // TRUE: bit-packed CSV records
    gps_config_talkers_t talkers = gps_config_talkers_gp;
};

struct gps_config_process_t
{
    boolean update_rtc; // set the board clock from ZDA sentences
};

struct gps_config_mode_file_t
{
    boolean enabled;
    unsigned int buffer_size;     // bytes of cache RAM; 0 writes straight through
    std::uint32_t timeout_normal; // seconds data may wait in the cache; 0 off
    std::uint32_t timeout_quiet;  // seconds without data before a write; 0 off
};

struct gps_config_mode_pass_t
{
    boolean enabled;
    unsigned int serial_speed; // bit/s; carried, not applied
};

struct gps_config_output_t
{
    gps_config_mode_file_t file;
    gps_config_mode_pass_t pass;
    boolean compress;
};

struct gps_config_t
{
    gps_config_input_t input;
    gps_config_format_t format;
    gps_config_process_t process;
    gps_config_output_t output;
};

#endif
