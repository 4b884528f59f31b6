// Coordinator of the GPS pipeline: starts and stops its four stages (output,
// format, clock update, input) and runs the pipeline as one scheduler task
// that reads a line, formats it and hands the result to the output.
#ifndef ZENDREL_GPS_MOD_GPS_H
#define ZENDREL_GPS_MOD_GPS_H

#include "gps/mod_gps_types.h"
#include "util/common.h"

// Starts the stages in the order output, format, clock update, input, each
// with its part of config (which need not outlive the call), then registers
// the pipeline task, which runs in every scheduler pass. FALSE as soon as a
// stage fails to start (the stages already started stay up) or when the
// scheduler's table is full. Prints "gps_init\n" when tracing.
// Precondition: config not NULL.
[[nodiscard]] boolean gps_init (const gps_config_t *config);

// Removes the task and stops the stages: the clock update, the format stage
// (whose last unfinished binary byte is written out), the output (the
// compressor, the cache and the file) and the input. FALSE when the last
// byte or the output's shut-down failed; every stage is stopped all the
// same, so that what still fits reaches the card and the file is closed.
// The card port must be on. Prints "gps_term\n" when tracing.
[[nodiscard]] boolean gps_term ();

// Self-test: checks nothing, returns 0.
[[nodiscard]] test_result_t gps_test ();

#endif
