// Input stage of the GPS pipeline: powers the GPS receiver, opens its serial
// port (UART1, 4800 bit/s) and reads one line per call.
#ifndef ZENDREL_GPS_MOD_GPSINPUT_H
#define ZENDREL_GPS_MOD_GPSINPUT_H

#include "gps/mod_gps_types.h"
#include "util/common.h"

// Powers the receiver and opens its port. Always TRUE. Prints
// "gps_port = 1 (NMEA)\n" when tracing. Precondition: config not NULL.
[[nodiscard]] boolean gps_input_init (const gps_config_input_t *config);

// Reads one line into data (size bytes), waiting for its first character,
// and ends it with a NUL: the line keeps its CR and loses its LF; a line
// that is only a LF stays the one-character string LF. At most size - 2
// characters are kept; a longer line is cut, the last character taken for
// the piece is lost, and the rest arrives with the next calls. Returns the
// string's length + 1; 0 (and an empty string) when the receiver's data has
// ended before a line began, or when size is 1. LED 0 is lit while a line
// arrives. Preconditions: data not NULL, size > 0.
[[nodiscard]] unsigned int gps_input_read (unsigned char *data, unsigned int size);

// Closes the port and powers the receiver down. Always TRUE.
boolean gps_input_term ();

// Self-test: checks nothing, returns 0.
[[nodiscard]] test_result_t gps_input_test ();

#endif
