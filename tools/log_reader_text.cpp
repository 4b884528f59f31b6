// Lines of a log's text and the numbers, times and places written in them.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "tools/log_reader_int.h"

namespace zendrel_log::detail
{
// Cuts a log's bytes into lines and fields, and turns the text of fields into numbers and seconds
// of the day. The work is layered: all_digits checks the form, parse_decimal and parse_time refuse
// bad text with nullopt, and only then does to_double compute a value. to_double and to_int report
// no failure and give 0 where no number can be read, so a caller that must tell 0 from bad text
// has to check the form first. No state is kept between calls.
std::string byte_at (std::size_t offset)
{
    return "byte " + std::to_string (offset);
}

std::vector<line_t> split_lines (std::span<const unsigned char> text, std::optional<std::size_t> *cut)
{
    std::vector<line_t> lines;
    each_line (text, cut, [&lines] (const line_t &line) { lines.push_back (line); });
    return lines;
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b," gives "a", "", "b" and "", and
// empty text gives one empty part. The parts are views into text's memory and must not outlive it.
std::vector<std::string_view> split (std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find (separator, start);
        if (end == std::string_view::npos)
        {
            parts.push_back (text.substr (start));
            return parts;
        }
        parts.push_back (text.substr (start, end - start));
        start = end + 1;
    }
}

// A number already checked for its form ("-12.5", ".25", "0042").
double to_double (std::string_view text)
{
    // A log's numbers have a few digits each: the whole digits over a power
    // of ten, both exact as doubles, give the correctly rounded value in
    // one division, as from_chars does; anything longer goes to it.
    constexpr double powers [] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = !text.empty () && text [0] == '-';
    std::uint64_t digits = 0;
    std::size_t count = 0, decimals = 0;
    bool dot = false, plain = true;
    for (std::size_t i = negative ? 1 : 0; i < text.size () && plain; i++)
    {
        const char c = text [i];
        if (c >= '0' && c <= '9')
        {
            // May wrap around on very long text; that does no harm, as the count test below then
            // discards digits.
            digits = digits * 10 + static_cast<unsigned int> (c - '0');
            count++;
            decimals += dot ? 1 : 0;
        }
        else if (c == '.' && !dot)
            dot = true;
        else
            plain = false;
    }
    // Fifteen digits stay below 2^53, so the conversion to double is exact, and decimals cannot
    // exceed count, which keeps the index inside powers. "-12.5" gives digits 125 and decimals 1:
    // 125 / 10, then negated.
    if (plain && count > 0 && count <= 15)
    {
        const double value = static_cast<double> (digits) / powers [decimals];
        return negative ? -value : value;
    }
    double value = 0;
    (void) std::from_chars (text.data (), text.data () + text.size (), value);
    return value;
}

int to_int (std::string_view text)
{
    int value = 0;
    (void) std::from_chars (text.data (), text.data () + text.size (), value);
    return value;
}

bool all_digits (std::string_view text)
{
    return !text.empty () &&
           std::all_of (text.begin (), text.end (), [] (char c) { return c >= '0' && c <= '9'; });
}

std::optional<double> parse_decimal (std::string_view text)
{
    std::string_view rest = text;
    if (!rest.empty () && rest [0] == '-')
        rest.remove_prefix (1);
    const std::size_t dot = rest.find ('.');
    const std::string_view whole = rest.substr (0, dot);
    if (!all_digits (whole) || whole.size () > 9)
        return std::nullopt;
    // A point must have digits on both sides here: "5." and ".5" are refused, while "-0.5" passes.
    if (dot != std::string_view::npos && !all_digits (rest.substr (dot + 1)))
        return std::nullopt;
    return to_double (text);
}

std::optional<double> parse_time (std::string_view text)
{
    const std::size_t dot = text.find ('.');
    const std::string_view whole = text.substr (0, dot);
    if (whole.size () != 6 || !all_digits (whole))
        return std::nullopt;
    double fraction = 0;
    if (dot != std::string_view::npos)
    {
        const std::string_view digits = text.substr (dot + 1);
        if (!digits.empty () && !all_digits (digits))
            return std::nullopt;
        // The point stays in the text passed on, so ".250" reads as 250 / 1000. A bare point at
        // the end, "202640.", leaves the fraction 0.
        if (!digits.empty ())
            fraction = to_double (text.substr (dot));
    }
    const int h = (whole [0] - '0') * 10 + (whole [1] - '0');
    const int m = (whole [2] - '0') * 10 + (whole [3] - '0');
    const int s = (whole [4] - '0') * 10 + (whole [5] - '0');
    // Second 60 is let through for a leap second, so the result can reach 86400 and a little more.
    // "202640.25" gives 72000 + 1560 + 40 + 0.25 = 73600.25.
    if (h > 23 || m > 59 || s > 60)
        return std::nullopt;
    return h * 3600.0 + m * 60.0 + s + fraction;
}

} // namespace zendrel_log::detail
