// The command line of zendrel-log: its options, the help text, and the
// messages for wrong usage and for what cannot be read or written.
#ifndef ZENDREL_TOOLS_ZENDREL_LOG_OPTIONS_H
#define ZENDREL_TOOLS_ZENDREL_LOG_OPTIONS_H

#include <optional>
#include <string>

#include "tools/log_reader.h"

namespace zendrel_log
{
inline constexpr int EXIT_DAMAGED = 1;
inline constexpr int EXIT_USAGE = 2;

struct options_t
{
    std::string to = "text";
    std::string output;
    std::optional<log_format> format;
    std::optional<std::string> content;
    std::optional<bool> binary;
    std::optional<bool> compressed;
    std::optional<civil_date> date;
    bool ignore_damage = false;
    bool list = false;
    std::string input;
};

// The options of the command line. Wrong usage is said on standard error
// and ends the program with EXIT_USAGE; --help prints the help and ends it
// with 0.
[[nodiscard]] options_t parse_options (int argc, char **argv);

// Says message on standard error and ends the program with EXIT_USAGE.
[[noreturn]] void fatal (const std::string &message);

// The settings s with what the options give over them.
void apply_overrides (log_settings &s, const options_t &o);

// Whether the options say everything about how a log was written: then it
// is read as they say.
bool all_given (const options_t &o);

// Whether the records are wanted (any output but the plain text, or the
// list), not only the text.
[[nodiscard]] bool records_wanted (const options_t &o);

// A file name fit for a message on a terminal (control characters as '?').
[[nodiscard]] std::string utf8_name (const std::string &name);
} // namespace zendrel_log

#endif
