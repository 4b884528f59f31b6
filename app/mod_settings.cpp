// The application's settings table and its mapping onto the pipeline
// configuration.
#include "app/mod_settings.h"

#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

namespace
{
// These variables are the storage the table below points to through its d_ members. Each initial
// value is the default, and app_settings_map reads whatever stands here once loading is done.
cfg_data_string_t cfg_data_debug = "trace";
cfg_data_integer_t cfg_data_interval = 1;
cfg_data_string_t cfg_data_format = "kml";
cfg_data_string_t cfg_data_format_nmea_sentences = "gga,zda";
cfg_data_string_t cfg_data_format_csv_content = "lon,lat,alt,tim";
cfg_data_string_t cfg_data_format_csv_encoding = "text";
cfg_data_string_t cfg_data_format_talkers = "gp";
cfg_data_string_t cfg_data_mode = "file";
cfg_data_integer_t cfg_data_mode_file_buffer_size = 512;
cfg_data_integer_t cfg_data_mode_file_buffer_timeout_normal = 0;
cfg_data_integer_t cfg_data_mode_file_buffer_timeout_quiet = 0;
cfg_data_integer_t cfg_data_mode_pass_serial_speed = 4800;
cfg_data_boolean_t cfg_data_compress = FALSE;
cfg_data_boolean_t cfg_data_update_rtc = FALSE;

// debug_exec in app/main.cpp compares with the same three words and returns FALSE for any other,
// which makes app_init halt. A word added here therefore needs a branch there too.
boolean cfg_call__debug (const char *value)
{
    return util_strcmpix (value, "none|trace|diag", '|');
}

// Rejecting 0 and negative numbers here is what lets app_settings_map cast the interval to
// unsigned without changing its value.
boolean cfg_call__interval (std::int32_t value)
{
    return (value > 0) ? TRUE : FALSE;
}

// app_settings_map tests for raw, nmea and kml and takes the rest as csv, so a word added here
// without its own branch there would select csv.
boolean cfg_call__format (const char *value)
{
    return util_strcmpix (value, "raw|nmea|kml|csv", '|');
}

// The value is matched against single names, so "gga" passes but a whole list such as "gga,zda"
// equals none of them. The check thus suits one element of the list at a time, and the item
// carries f_list.
boolean cfg_call__format_nmea_sentences (const char *value)
{
    return util_strcmpix (value, "rmc|gga|gll|vtg|gsv|gsa|zda|***", '|');
}

// Like the sentence check, this one knows single column names, not the comma-joined list.
boolean cfg_call__format_csv_content (const char *value)
{
    return util_strcmpix (value, "lon|lat|alt|tim|dat", '|');
}

boolean cfg_call__format_csv_encoding (const char *value)
{
    return util_strcmpix (value, "text|binary", '|');
}

boolean cfg_call__format_talkers (const char *value)
{
    return util_strcmpix (value, "gp|any", '|');
}

// Checks one word of the list; "file,pass" is how both outputs are switched on together.
boolean cfg_call__mode (const char *value)
{
    return util_strcmpix (value, "file|pass", '|');
}

// Accepts 0 or a size from 64 up to util_buffer_len, which is asked at run time. For example 0, 64
// and the exact buffer length pass, while 63 and -1 fail at value >= 64, before the cast to
// unsigned is reached.
boolean cfg_call__mode_file_buffer_size (std::int32_t value)
{
    return (value == 0 || (value >= 64 && static_cast<std::uint32_t> (value) <= util_buffer_len ())) ? TRUE
                                                                                                     : FALSE;
}

// Shared by the normal and the quiet time-out. Unlike the interval, 0 is valid here, as it stands
// for a disabled time-out.
boolean cfg_call__mode_file_buffer_timeout (std::int32_t value)
{
    return (value >= 0) ? TRUE : FALSE;
}

// The sign is tested first, so a negative number never reaches the cast. Which speeds count as
// supported is decided by the board module, not by this table.
boolean cfg_call__mode_pass_serial_speed (std::int32_t value)
{
    return (value > 0 && lpc21XX_uart_baud_supported (static_cast<unsigned int> (value))) ? TRUE : FALSE;
}

// In each row the type tag, the c_ member and the d_ member must agree: a t_integer row needs
// c_integer and d_integer. The accessors below pick the d_ member by the caller's choice and don't
// look at the tag. The two boolean rows have no validator.
const cfg_item_t cfg_item_list [] = {
    {"debug",
     "debug options",
     "none|trace|diag (none, output trace or diagnostics self-test)",
     t_string,
     0,
     {.c_string = cfg_call__debug},
     {.d_string = &cfg_data_debug}},
    {"interval",
     "output interval",
     "1 ... [# secs, #m mins, #h hours, #d days]",
     t_integer,
     f_time,
     {.c_integer = cfg_call__interval},
     {.d_integer = &cfg_data_interval}},
    {"format",
     "format for NMEA GPS output data",
     "raw|nmea|kml|csv (raw data, NMEA data, Google Earth KML, Comma Separated Variables)",
     t_string,
     0,
     {.c_string = cfg_call__format},
     {.d_string = &cfg_data_format}},
    {"format_nmea_sentences",
     "GPS NMEA sentences to select with NMEA format (comma separated)",
     "rmc|gga|gll|vtg|gsv|gsa|zda|*** (supported NMEA sentences, or '***' as a wildcard for all)",
     t_string,
     f_list,
     {.c_string = cfg_call__format_nmea_sentences},
     {.d_string = &cfg_data_format_nmea_sentences}},
    {"format_csv_content",
     "content of each entry for CSV format output",
     "lon|lat|alt|tim|dat (refer to documentation)",
     t_string,
     f_list,
     {.c_string = cfg_call__format_csv_content},
     {.d_string = &cfg_data_format_csv_content}},
    {"format_csv_encoding",
     "encoding for CSV format output",
     "text|binary (text or binary)",
     t_string,
     0,
     {.c_string = cfg_call__format_csv_encoding},
     {.d_string = &cfg_data_format_csv_encoding}},
    {"format_talkers",
     "GNSS talkers whose sentences nmea, kml and csv formats take",
     "gp|any (GPS only: $GP, or every GNSS talker: $GP, $GN, $GL, $GA, $GB, $BD)",
     t_string,
     0,
     {.c_string = cfg_call__format_talkers},
     {.d_string = &cfg_data_format_talkers}},
    {"mode",
     "operating mode",
     "file|pass (file store on card, pass through serial-port -- use one or both)",
     t_string,
     f_list,
     {.c_string = cfg_call__mode},
     {.d_string = &cfg_data_mode}},
    {"mode_file_buffer_size",
     "file buffer size (number of bytes of RAM to use to cache entries before file writes)",
     "0, 64 ... 24576 bytes",
     t_integer,
     f_size,
     {.c_integer = cfg_call__mode_file_buffer_size},
     {.d_integer = &cfg_data_mode_file_buffer_size}},
    {"mode_file_buffer_timeout_normal",
     "file buffer normal timeout (max time before forcing file write)",
     "0 (disabled) ... [# secs, #m mins, #h hours, #d days]",
     t_integer,
     f_time,
     {.c_integer = cfg_call__mode_file_buffer_timeout},
     {.d_integer = &cfg_data_mode_file_buffer_timeout_normal}},
    {"mode_file_buffer_timeout_quiet",
     "file buffer quiet timeout (max time with no data received before forcing file write)",
     "0 (disabled) ... [# secs, #m mins, #h hours, #d days]",
     t_integer,
     f_time,
     {.c_integer = cfg_call__mode_file_buffer_timeout},
     {.d_integer = &cfg_data_mode_file_buffer_timeout_quiet}},
    {"mode_pass_serial_speed",
     "pass output serial speed",
     "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 (bits per second, 8N1)",
     t_integer,
     0,
     {.c_integer = cfg_call__mode_pass_serial_speed},
     {.d_integer = &cfg_data_mode_pass_serial_speed}},
    {"compress",
     "perform compression (lzari based) on output data (reduces buffer size by 8K)",
     "",
     t_boolean,
     0,
     {.c_boolean = NULL},
     {.d_boolean = &cfg_data_compress}},
    {"update_rtc",
     "update the RTC from GPS (if unset, or until first update, clock will read 1980/01/01 00:00:00)",
     "",
     t_boolean,
     0,
     {.c_boolean = NULL},
     {.d_boolean = &cfg_data_update_rtc}},
};
// Stops the build when a row is added or removed without changing this number, a reminder to
// update the item list in the header as well. It checks the count only, not names or order.
static_assert (sizeof (cfg_item_list) / sizeof (cfg_item_list [0]) == 14);

// The lookup result is dereferenced unchecked, so name must be spelled as in the table and belong
// to a t_string row. The same holds for the integer and boolean accessors with their own types.
const char *app_settings_string (const char *name)
{
    return *cfg_data_get (&cfg_config, name)->d_string;
}

std::int32_t app_settings_integer (const char *name)
{
    return *cfg_data_get (&cfg_config, name)->d_integer;
}

boolean app_settings_boolean (const char *name)
{
    return *cfg_data_get (&cfg_config, name)->d_boolean;
}
} // namespace

// The declaration in the header gives this const object external linkage, while the table itself
// stays private to this file. The item count is computed from the array, so it follows the table.
const cfg_config_t cfg_config = {"GPSCONFG.TXT",
                                 "# zendrel v0.94b: firmware configuration file.\n# default values generated "
                                 "automatically, edit as required.\n",
                                 "\n# end\n", cfg_item_list,
                                 sizeof (cfg_item_list) / sizeof (cfg_item_list [0])};

void app_settings_map (gps_config_t *config)
{
    UTIL_ASSERT (config != NULL);
    // app_init passes an uninitialised local variable, so this clearing is what gives the fields
    // of a disabled output their 0. It must come before the assignments.
    static_cast<void> (util_memset (config, 0, sizeof (*config)));
    // Validated values: the interval is above 0, the sizes and time-outs are
    // not negative, the speed is a supported one.
    config->input.interval = static_cast<std::uint32_t> (app_settings_integer ("interval"));
    const char *format = app_settings_string ("format");
    if (util_strcmpi (format, "raw"))
        config->format.format = gps_config_format_raw;
    else if (util_strcmpi (format, "nmea"))
        config->format.format = gps_config_format_nmea;
    else if (util_strcmpi (format, "kml"))
        config->format.format = gps_config_format_kml;
    else
        config->format.format = gps_config_format_csv;
    // Both lists are handed on unsplit, still comma separated.
    config->format.nmea_sentences = app_settings_string ("format_nmea_sentences");
    config->format.csv_content = app_settings_string ("format_csv_content");
    config->format.csv_binary = util_strcmpi (app_settings_string ("format_csv_encoding"), "binary");
    config->format.talkers = util_strcmpi (app_settings_string ("format_talkers"), "any")
                                 ? gps_config_talkers_any
                                 : gps_config_talkers_gp;
    // Here the setting is the list being searched and the fixed word is the one looked for, so the
    // separator is a comma rather than the validators' bar. With the default "file", pass.enabled
    // becomes FALSE and serial_speed stays 0.
    const char *mode = app_settings_string ("mode");
    config->output.pass.enabled = util_strcmpix ("pass", mode, ',');
    if (config->output.pass.enabled)
        config->output.pass.serial_speed =
            static_cast<unsigned int> (app_settings_integer ("mode_pass_serial_speed"));
    config->output.file.enabled = util_strcmpix ("file", mode, ',');
    if (config->output.file.enabled)
    {
        // The validators admit no negative size or time-out, so these casts keep the value: 512
        // stays 512.
        config->output.file.buffer_size =
            static_cast<unsigned int> (app_settings_integer ("mode_file_buffer_size"));
        config->output.file.timeout_normal =
            static_cast<std::uint32_t> (app_settings_integer ("mode_file_buffer_timeout_normal"));
        config->output.file.timeout_quiet =
            static_cast<std::uint32_t> (app_settings_integer ("mode_file_buffer_timeout_quiet"));
    }
    // One flag for the output stage as a whole, set whichever of the two outputs is enabled.
    config->output.compress = app_settings_boolean ("compress");
    config->process.update_rtc = app_settings_boolean ("update_rtc");
}
