// Processing stage of the GPS pipeline: sets the board clock from the date
// and time of decoded ZDA sentences when the "update_rtc" setting is on.
#ifndef ZENDREL_GPS_MOD_GPSPROCESS_H
#define ZENDREL_GPS_MOD_GPSPROCESS_H

#include "gps/mod_gps_types.h"
#include "util/common.h"

// Copies the configuration and, when update_rtc is on, starts the board
// clock (it must be off). Always TRUE. Precondition: config not NULL.
[[nodiscard]] boolean gps_process_init (const gps_config_process_t *config);

// Sees every decoded sentence before it is encoded. With update_rtc on, a
// ZDA record whose fields are all digits and form a valid UTC date and time
// from 1980-01-01 to 2069-12-31 sets the clock; any other ZDA record leaves
// the clock as it is. Other kinds are ignored. Always TRUE (FALSE would
// suppress the sentence's output). Precondition: content not NULL.
[[nodiscard]] boolean gps_process_handle (const gps_nmea_sentence_t *content);

// Stops the clock when init started it (once). Always TRUE.
boolean gps_process_term ();

// Self-test: checks nothing, returns 0.
[[nodiscard]] test_result_t gps_process_test ();

#endif
