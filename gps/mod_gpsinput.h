// Input stage of the GPS pipeline: powers the GPS receiver, opens its serial
// port (UART1, 4800 bit/s) and reads one line, or one piece of a long line,
// per call.
#ifndef ZENDREL_GPS_MOD_GPSINPUT_H
#define ZENDREL_GPS_MOD_GPSINPUT_H

#include "gps/mod_gps_types.h"
#include "util/common.h"

// Powers the receiver and opens its port. Always TRUE. Prints
// "gps_port = 1 (NMEA)\n" when tracing. Precondition: config not NULL.
[[nodiscard]] boolean gps_input_init (const gps_config_input_t *config);

// Longest line handed on as one: a line that goes on past this many
// characters is ended there (the trace says so), and what follows, up to its
// line feed, is the next line; no byte is lost. Eleven pieces of the 96
// characters that the pipeline's line buffer takes at a time, far above
// what any receiver sends (NMEA's own limit is 82 with the line end).
inline constexpr unsigned int GPS_INPUT_LINE_MAX = 1056;

// Reads the next piece of a line into data (size bytes), waiting for its
// first character, and ends it with a NUL. A line whose characters fit
// (size - 2 at most) comes whole: it keeps its CR and loses its LF, and a
// line that is only a LF stays the one-character string LF. A longer line
// comes in pieces, none of its bytes lost: every piece but the last holds
// size - 1 characters (a NUL among them is the line's own), and
// gps_input_line_open tells that the line goes on. At GPS_INPUT_LINE_MAX
// characters the line is ended by an empty last piece, and the byte read
// after the bound begins the next line. Returns the string's length + 1
// (the piece's bytes + 1); 0 (and an empty string) when the receiver's data
// has ended before a line began, or when size is 1. LED 0 is lit while a
// piece arrives. Preconditions: data not NULL, size > 0.
[[nodiscard]] unsigned int gps_input_read (unsigned char *data, unsigned int size);

// TRUE when the piece last read does not end its line: the next read
// continues it.
[[nodiscard]] boolean gps_input_line_open ();

// Closes the port and powers the receiver down. Always TRUE.
boolean gps_input_term ();

// Self-test: checks nothing, returns 0.
[[nodiscard]] test_result_t gps_input_test ();

#endif
