// What the writers of the log reader's outputs share: number and time
// formatting, XML text, and the positions of a log. Only for
// tools/log_writer*.cpp; the public contract is tools/log_writer.h.
#ifndef ZENDREL_TOOLS_LOG_WRITER_INT_H
#define ZENDREL_TOOLS_LOG_WRITER_INT_H

#include <string>
#include <vector>

#include "tools/log_writer.h"

namespace zendrel_log
{
// value with the given number of decimals, as printf's %.Nf writes it.
[[nodiscard]] std::string fixed (double value, int decimals);
// A number's text without trailing zeros after the point ("-0" becomes "0").
[[nodiscard]] std::string trimmed (std::string text);
// trimmed (fixed (value, decimals)), appended to out.
void append_trimmed_fixed (std::string &out, double value, int decimals);
// degrees_text, appended to out.
void append_degrees (std::string &out, double degrees);
// Metres with up to three decimals.
[[nodiscard]] std::string metres_text (double metres);
// Text for an XML document, always valid UTF-8: a file name from the card
// may be in any encoding, and a byte that does not begin valid UTF-8 is
// taken as Latin-1 (as older systems name files); control characters that
// XML cannot hold become '?'.
[[nodiscard]] std::string xml_escaped (const std::string &text);
// The inside of a JSON string, valid UTF-8 as xml_escaped makes it, with
// quotes, backslashes and control characters escaped.
[[nodiscard]] std::string json_escaped (const std::string &text);
// Whether a record has both coordinates.
[[nodiscard]] bool positioned (const track_point &p);
// The records of a log that have both coordinates, in order.
[[nodiscard]] std::vector<const track_point *> positions (const log_data &data);
// xsd:dateTime of a record ("2015-04-13T20:26:40.5Z"), when it has a date
// and a time; empty otherwise.
[[nodiscard]] std::string date_time (const track_point &p);
// The same appended to out (nothing without a date and a time).
void append_date_time (std::string &out, const track_point &p);
// "lon,lat[,alt]" as KML writes a position.
[[nodiscard]] std::string coordinate_tuple (const track_point &p);
// hh:mm:ss of seconds of the day, with the fraction where there is one.
[[nodiscard]] std::string clock_time (double secs);
} // namespace zendrel_log

#endif
