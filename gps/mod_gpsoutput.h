// Output stage of the GPS pipeline: delivers the bytes the format stage made
// for one line to a numbered file on the card (GPS00000.TXT, GPS00001.TXT,
// ...) through the RAM write cache and, when compression is on, through the
// LZARI encoder; and/or passes them through to the console port (UART0).
// The file is created at the first output byte with the first free number
// and stays open until gps_output_term.
#ifndef ZENDREL_GPS_MOD_GPSOUTPUT_H
#define ZENDREL_GPS_MOD_GPSOUTPUT_H

#include "gps/mod_gps_types.h"
#include "util/common.h"

// Copies config and prepares the enabled modes: file mode takes the cache's
// buffer_size bytes from the buffer pool, compression (also without file
// mode) takes the encoder's state after it. No file is created here. FALSE
// when the pool cannot supply either. Prints "gps_output_init\n", then
// "gps_mode = file\n" and/or "gps_mode = pass\n" when tracing. Precondition:
// config not NULL.
[[nodiscard]] boolean gps_output_init (const gps_config_output_t *config);

// Delivers length bytes: first to the file (creating it at the first byte;
// compressed when compression is on), then byte for byte to UART0 when
// pass-through is on. FALSE when the file could not be created or written;
// the bytes are then not passed through either. With neither mode on the
// bytes are dropped (TRUE). Preconditions (when a mode is on): buffer not
// NULL, length > 0.
[[nodiscard]] boolean gps_output_write (const unsigned char *buffer, unsigned int length);

// Finishes the compressed stream, writes what the cache holds, closes the
// file, brings the volume up to date and releases the buffer pool. The card
// port must be on. Every step is attempted; FALSE when data meant for the
// card did not all reach it (a file write failed during the run, or the
// held data could not be written), or the file could not be closed or the
// volume not flushed; TRUE otherwise. Prints "gps_output_term\n".
[[nodiscard]] boolean gps_output_term ();

// Self-test: checks nothing, returns 0.
[[nodiscard]] test_result_t gps_output_test ();

#endif
