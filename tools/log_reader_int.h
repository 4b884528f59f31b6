// What the pieces of the log reader share: lines of text and the numbers in
// them, and the readers of each format's records.
#ifndef ZENDREL_TOOLS_LOG_READER_INT_H
#define ZENDREL_TOOLS_LOG_READER_INT_H

#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/log_reader.h"

namespace zendrel_log::detail
{
using gps_csv_reader::csv_field;

// "byte N", the place of a damage.
std::string byte_at (std::size_t offset);

struct line_t
{
    std::string_view text; // without CR LF
    std::size_t offset;    // of its first byte in the file
    std::size_t number;    // from 1
};

// Calls each (line) for the complete lines (ended by LF) of text, in order;
// a last line without LF is cut and reported in *cut (its offset), unless
// it is empty.
template <class F>
void each_line (std::span<const unsigned char> text, std::optional<std::size_t> *cut, F &&each)
{
    const auto *const chars = reinterpret_cast<const char *> (text.data ());
    std::size_t start = 0;
    std::size_t number = 1;
    while (start < text.size ())
    {
        const void *const lf = std::memchr (chars + start, '\n', text.size () - start);
        if (lf == nullptr)
            break;
        const std::size_t i = static_cast<std::size_t> (static_cast<const char *> (lf) - chars);
        std::size_t end = i;
        while (end > start && chars [end - 1] == '\r')
            end--;
        each (line_t{std::string_view (chars + start, end - start), start, number++});
        start = i + 1;
    }
    if (start < text.size ())
        *cut = start;
}

// The same lines, as a list.
std::vector<line_t> split_lines (std::span<const unsigned char> text, std::optional<std::size_t> *cut);

std::vector<std::string_view> split (std::string_view text, char separator);

// A number already checked for its form ("-12.5", ".25", "0042").
double to_double (std::string_view text);
int to_int (std::string_view text);

bool all_digits (std::string_view text);

// A decimal number: optional '-', digits, optionally '.' and digits.
std::optional<double> parse_decimal (std::string_view text);

// hhmmss with an optional fraction: seconds of the day.
std::optional<double> parse_time (std::string_view text);

// The records of a CSV or KML text log (kind names them in a damage), and
// of a binary CSV stream, with the fields data.fields lists.
void read_text_records (log_data &data, const std::vector<csv_field> &fields, const char *kind);
void read_binary_records (log_data &data);

// The fixes of the GGA sentences of a raw or NMEA log, dated by its ZDA and
// RMC sentences.
void read_nmea (log_data &data);
} // namespace zendrel_log::detail

#endif
