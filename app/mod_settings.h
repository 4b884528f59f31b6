// The application's settings: the table of the fourteen items kept in
// GPSCONFG.TXT, their validators, and the pipeline configuration built from
// their values.
#ifndef ZENDREL_APP_MOD_SETTINGS_H
#define ZENDREL_APP_MOD_SETTINGS_H

#include "config/mod_config.h"
#include "gps/mod_gps_types.h"

// The settings file "GPSCONFG.TXT" and its items, in the order written:
// debug, interval, format, format_nmea_sentences, format_csv_content,
// format_csv_encoding, format_talkers, mode, mode_file_buffer_size,
// mode_file_buffer_timeout_normal, mode_file_buffer_timeout_quiet,
// mode_pass_serial_speed, compress, update_rtc. Each value holds its
// default until cfg_init loads one.
extern const cfg_config_t cfg_config;

// Fills config from the loaded settings (after cfg_init): input interval;
// format (raw, nmea, kml, anything else csv), its NMEA sentences and CSV
// content (pointers to the stored strings, valid for the whole run), CSV
// encoding and talkers (any: every GNSS talker, anything else GP only); pass-through on when "pass" is in the
// mode list, with its serial speed; file output on when "file" is in the mode list, with the buffer size and
// the two time-outs; compression; clock update. Fields of an output that is off are 0. Precondition: config
// not NULL.
void app_settings_map (gps_config_t *config);

#endif
