// What the tests of zendrel-log share: running the tool, files and
// commands, and the recordings' GGA fixes read independently of the tool.
#ifndef ZENDREL_TESTS_TOOLS_ZENDREL_LOG_SUPPORT_H
#define ZENDREL_TESTS_TOOLS_ZENDREL_LOG_SUPPORT_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

// The tool (ZENDREL_LOG_BINARY) run with the arguments, under the test
// emulator where there is one.
process_result run_tool (std::vector<std::string> args);
// TRUE when the shell finds the command.
bool have_command (const char *name);
// Writes the bytes to a new file (a failed write fails the test).
void write_file (const std::string &path, const std::string &data);
// The text's parts between separators; a separator at the end gives an
// empty last part.
std::vector<std::string> split (const std::string &text, char separator);
// Rows of a CSV text with a header row, by field name.
std::vector<std::map<std::string, std::string>> csv_rows (const std::string &text);
// Degrees of an NMEA (d)ddmm.mmmm value with its hemisphere.
double nmea_degrees (const std::string &value, const std::string &hemisphere);
// How often part stands in text, not overlapping.
std::size_t occurrences (const std::string &text, const std::string &part);

// A GGA fix as a receiver reported it, read independently of the tool:
// every talker of a satellite system, one fix a second, positions in range.
struct gga_fix
{
    double lat;
    double lon;
    int quality;
    std::string sats;
    std::string hdop;
    double secs;          // of the UTC day
    bool fix_lost_before; // a GGA without a fix came between it and the fix before
    int mode = 0;         // of the first GSA after it in the same second, 2 or 3
};

// Every GGA of a satellite system with a good checksum, a fix and a
// position in range, one a second, and where the receiver lost its fix
// before it.
std::vector<gga_fix> gga_fixes (const std::string &recording);

#endif
