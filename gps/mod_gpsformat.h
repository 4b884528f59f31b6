// Format stage of the GPS pipeline: checks and decodes each received line and
// rewrites it, in place in the caller's line buffer, as raw text, selected
// NMEA sentences, a KML coordinate line, or a CSV record (text or a bit-packed
// binary stream).
#ifndef ZENDREL_GPS_MOD_GPSFORMAT_H
#define ZENDREL_GPS_MOD_GPSFORMAT_H

#include "gps/mod_gps_types.h"
#include "util/common.h"

// Size of the pipeline's line buffer in bytes.
inline constexpr unsigned int GPS_LINE_SIZE = 97;

// Sets the stage up from config: the format, the NMEA selection parsed from
// nmea_sentences ("gga,zda", "***" for every kind), the CSV field list
// parsed from csv_content (lat, lon, alt, tim, dat; the first five recognised
// fields are kept, others ignored) and the talkers whose sentences count
// (GP only, or every GNSS talker: GP, GN, GL, GA, GB, BD). The strings need not outlive the call.
// The binary stream's carried byte and previous values are not touched.
// Always TRUE. Preconditions: config not NULL, format one of the four values,
// nmea_sentences not NULL for NMEA, csv_content not NULL for CSV.
[[nodiscard]] boolean gps_format_init (const gps_config_format_t *config);

// Formats one received line, or the last piece of a long one (after
// gps_format_piece). str holds a C string (a line as received, CR kept, LF
// removed) in a buffer of size bytes; a string without a NUL in the buffer
// is taken as cut at its last byte. The output is placed at the start of
// str; returns its length in bytes, 0 when the line gives no output (no
// sentence, a talker not taken, bad checksum, not selected, not decodable,
// a GGA without a fix in KML and CSV).
// Never reads or writes outside the size bytes. Raw and NMEA output end in
// CR LF and a NUL that is not counted, when it fits: a text of size - 2
// characters fills the buffer with its CR LF; their text keeps at most
// size - 2 characters. The last piece of a long line ends it: raw writes
// the piece's text (unless the line's text ended in an earlier piece) and
// CR LF; the other formats drop it, as every piece before it: a line that
// does not fit the buffer is no sentence. KML and CSV need size >=
// GPS_FORMAT_RECORD_SIZE and give no output in a smaller buffer. Before
// gps_format_init nothing is output. Preconditions: str not NULL, size > 0.
[[nodiscard]] unsigned int gps_format_process (unsigned char *str, unsigned int size);

// Formats a piece of a line that goes on in the next call: size - 1
// characters and a NUL in str, as the input stage hands them over. Raw
// output is the piece's text as it is, with no line end, up to the line's
// first NUL, CR or LF (once the line's text has ended, later pieces give
// nothing); the other formats give nothing. The line ends with the next
// gps_format_process. Returns the output's length (no NUL is added).
// Preconditions: str not NULL, size > 0.
[[nodiscard]] unsigned int gps_format_piece (unsigned char *str, unsigned int size);

// Hands back the unfinished last byte of a binary CSV stream: 1 with the
// byte (unused low bits 0) in str [0], once; otherwise 0. Preconditions: str
// not NULL, size > 0.
[[nodiscard]] unsigned int gps_format_term (unsigned char *str, unsigned int size);

// At the end of the run: when sentences of GNSS talkers that the talkers
// setting leaves out came (valid, of a kind the format selects, so that the
// other setting would have taken them), tells the board (lpc21XX_note)
// which talkers ("GN, GL") and how many sentences; otherwise nothing. The
// count starts at gps_format_init.
void gps_format_report ();

// Self-test: checks nothing, returns 0.
[[nodiscard]] test_result_t gps_format_test ();

// Returns the whole stage to its power-on state: no format, no selection,
// and the binary stream's carried byte and previous values at their initial
// values. The firmware never calls it (the stream of a run is never reset);
// it lets tests start every case from power-on.
void gps_format_reset ();

// Largest KML or CSV record: five longest fields as text ("-180.999998"),
// four commas, CR LF and the NUL. A binary record needs at most 20 bytes.
inline constexpr unsigned int GPS_FORMAT_RECORD_SIZE = 5 * 11 + 4 + 2 + 1;
static_assert (GPS_FORMAT_RECORD_SIZE <= GPS_LINE_SIZE);

#endif
