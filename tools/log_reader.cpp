// Reading of the logger's files: decompression, text and binary records,
// NMEA sentences.
#include "tools/log_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/log_board.h"

#include "pack/mod_packlzari.h"

namespace zendrel_log
{
namespace
{
using gps_csv_reader::csv_field;

std::string byte_at (std::size_t offset)
{
    return "byte " + std::to_string (offset);
}

// ---------------------------------------------------------------------------
// Decompression.

bytes *decode_sink = nullptr;

boolean decode_handler (const unsigned char *data, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
        decode_sink->push_back (data [i]);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Lines of text.

struct line_t
{
    std::string_view text; // without CR LF
    std::size_t offset;    // of its first byte in the file
    std::size_t number;    // from 1
};

// The complete lines (ended by LF) of text; a last line without LF is cut
// and reported in *cut (its offset), unless it is empty.
std::vector<line_t> split_lines (std::span<const unsigned char> text, std::optional<std::size_t> *cut)
{
    std::vector<line_t> lines;
    const auto *const chars = reinterpret_cast<const char *> (text.data ());
    std::size_t start = 0;
    std::size_t number = 1;
    for (std::size_t i = 0; i < text.size (); i++)
    {
        if (text [i] != '\n')
            continue;
        std::size_t end = i;
        while (end > start && text [end - 1] == '\r')
            end--;
        lines.push_back ({std::string_view (chars + start, end - start), start, number++});
        start = i + 1;
    }
    if (start < text.size ())
        *cut = start;
    return lines;
}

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
           std::all_of (text.begin (), text.end (),
                        [] (char c) { return std::isdigit (static_cast<unsigned char> (c)); });
}

// A decimal number: optional '-', digits, optionally '.' and digits.
std::optional<double> parse_decimal (std::string_view text)
{
    std::string_view rest = text;
    if (!rest.empty () && rest [0] == '-')
        rest.remove_prefix (1);
    const std::size_t dot = rest.find ('.');
    const std::string_view whole = rest.substr (0, dot);
    if (!all_digits (whole) || whole.size () > 9)
        return std::nullopt;
    if (dot != std::string_view::npos && !all_digits (rest.substr (dot + 1)))
        return std::nullopt;
    return to_double (text);
}

// hhmmss with an optional fraction: seconds of the day.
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
        if (!digits.empty ())
            fraction = to_double (text.substr (dot));
    }
    const int h = (whole [0] - '0') * 10 + (whole [1] - '0');
    const int m = (whole [2] - '0') * 10 + (whole [3] - '0');
    const int s = (whole [4] - '0') * 10 + (whole [5] - '0');
    if (h > 23 || m > 59 || s > 60)
        return std::nullopt;
    return h * 3600.0 + m * 60.0 + s + fraction;
}

// ---------------------------------------------------------------------------
// CSV and KML text.

std::optional<track_point> parse_record (std::string_view line, const std::vector<csv_field> &fields)
{
    std::vector<csv_field> written;
    for (const csv_field f : fields)
        if (f != csv_field::dat)
            written.push_back (f);
    if (written.empty ())
        return std::nullopt;
    const std::vector<std::string_view> parts = split (line, ',');
    if (parts.size () != written.size ())
        return std::nullopt;
    track_point point;
    for (std::size_t i = 0; i < parts.size (); i++)
    {
        switch (written [i])
        {
            case csv_field::lat:
            case csv_field::lon:
            {
                const std::optional<double> v = parse_decimal (parts [i]);
                const double limit = written [i] == csv_field::lat ? 90.0 : 180.0;
                if (!v || std::fabs (*v) > limit + 1.0)
                    return std::nullopt;
                (written [i] == csv_field::lat ? point.lat : point.lon) = *v;
                break;
            }
            case csv_field::alt:
            {
                const std::optional<double> v = parse_decimal (parts [i]);
                if (!v || parts [i].find ('.') != std::string_view::npos)
                    return std::nullopt;
                point.alt = *v;
                break;
            }
            case csv_field::tim:
            {
                if (parts [i].size () != 6)
                    return std::nullopt;
                point.secs = parse_time (parts [i]);
                if (!point.secs)
                    return std::nullopt;
                break;
            }
            case csv_field::dat:
                break;
        }
    }
    return point;
}

void read_text_records (log_data &data, const std::vector<csv_field> &fields, const char *kind)
{
    std::optional<std::size_t> cut;
    for (const line_t &line : split_lines (data.text, &cut))
    {
        if (line.text.empty ())
            continue;
        std::optional<track_point> point = parse_record (line.text, fields);
        if (!point)
        {
            data.damages.push_back (
                {"line " + std::to_string (line.number) + " (" + byte_at (line.offset) + ")",
                 std::string ("not a ") + kind + " record; skipped"});
            continue;
        }
        data.points.push_back (*point);
    }
    if (cut)
        data.damages.push_back ({byte_at (*cut), "the last line is cut short; reading stopped there"});
}

// ---------------------------------------------------------------------------
// Binary CSV.

void read_binary_records (log_data &data)
{
    const gps_csv_reader::read_result result = gps_csv_reader::read_stream (data.text, data.fields);
    auto has = [&] (csv_field f)
    { return std::find (data.fields.begin (), data.fields.end (), f) != data.fields.end (); };
    for (const gps_csv_reader::record &r : result.records)
    {
        track_point point;
        auto degrees = [] (const gps_csv_reader::position &p)
        { return p.sign * (static_cast<double> (p.major) + static_cast<double> (p.minor) / 1e6); };
        if (has (csv_field::lat))
            point.lat = degrees (r.lat);
        if (has (csv_field::lon))
            point.lon = degrees (r.lon);
        if (has (csv_field::alt))
            point.alt = r.alt;
        if (has (csv_field::tim))
            point.secs = static_cast<double> (r.secs);
        data.points.push_back (point);
    }
    if (!result.ok)
        data.damages.push_back (
            {"bit " + std::to_string (result.error_bit) + " (" + byte_at (result.error_bit / 8) + ")",
             result.error + "; reading stopped there"});
}

// ---------------------------------------------------------------------------
// NMEA sentences.

int hex_digit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// ddmm.mmmm (latitude) or dddmm.mmmm (longitude) and its hemisphere.
std::optional<double> parse_coordinate (std::string_view value, std::string_view hemisphere, bool latitude)
{
    const std::size_t dot = value.find ('.');
    const std::string_view whole = value.substr (0, dot);
    if (whole.size () < 3 || whole.size () > (latitude ? 4U : 5U) || !all_digits (whole))
        return std::nullopt;
    if (dot != std::string_view::npos && !value.substr (dot + 1).empty () &&
        !all_digits (value.substr (dot + 1)))
        return std::nullopt;
    const double degrees = to_double (whole.substr (0, whole.size () - 2));
    const double minutes = to_double (value.substr (whole.size () - 2));
    if (minutes >= 60.0)
        return std::nullopt;
    double v = degrees + minutes / 60.0;
    if (v > (latitude ? 90.0 : 180.0))
        return std::nullopt;
    if (hemisphere == (latitude ? "S" : "W"))
        v = -v;
    else if (hemisphere != (latitude ? "N" : "E"))
        return std::nullopt;
    return v;
}

bool known_talker (std::string_view talker)
{
    return talker == "GP" || talker == "GN" || talker == "GL" || talker == "GA";
}

int days_in_month (int year, int month)
{
    static const int days [] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days [month - 1];
}

std::optional<civil_date> make_date (int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1 || day > days_in_month (year, month))
        return std::nullopt;
    return civil_date{year, month, day};
}

civil_date add_days (civil_date d, int n)
{
    for (; n > 0; n--)
    {
        if (++d.day > days_in_month (d.year, d.month))
        {
            d.day = 1;
            if (++d.month > 12)
            {
                d.month = 1;
                d.year++;
            }
        }
    }
    for (; n < 0; n++)
    {
        if (--d.day < 1)
        {
            if (--d.month < 1)
            {
                d.month = 12;
                d.year--;
            }
            d.day = days_in_month (d.year, d.month);
        }
    }
    return d;
}

struct nmea_state
{
    std::optional<civil_date> date; // of the last ZDA or RMC
    double date_secs = 0;           // its time of day
    std::string last_gga_time;      // one fix per epoch when several talkers report it
};

void nmea_sentence (log_data &data, nmea_state &state, std::string_view body)
{
    const std::vector<std::string_view> f = split (body, ',');
    if (f [0].size () != 5 || !known_talker (f [0].substr (0, 2)))
        return;
    const std::string_view kind = f [0].substr (2);
    if (kind == "ZDA" && f.size () >= 5)
    {
        const std::optional<double> secs = parse_time (f [1]);
        if (secs && all_digits (f [2]) && all_digits (f [3]) && all_digits (f [4]) && f [4].size () == 4)
        {
            const std::optional<civil_date> d = make_date (to_int (f [4]), to_int (f [3]), to_int (f [2]));
            if (d)
            {
                state.date = d;
                state.date_secs = *secs;
            }
        }
    }
    else if (kind == "RMC" && f.size () >= 10)
    {
        const std::optional<double> secs = parse_time (f [1]);
        if (secs && f [9].size () == 6 && all_digits (f [9]))
        {
            const int yy = to_int (f [9].substr (4, 2));
            const std::optional<civil_date> d = make_date (
                yy < 80 ? 2000 + yy : 1900 + yy, to_int (f [9].substr (2, 2)), to_int (f [9].substr (0, 2)));
            if (d)
            {
                state.date = d;
                state.date_secs = *secs;
            }
        }
    }
    else if (kind == "GGA" && f.size () >= 10)
    {
        if (f [6].empty () || f [6] == "0")
            return;
        const std::optional<double> lat = parse_coordinate (f [2], f [3], true);
        const std::optional<double> lon = parse_coordinate (f [4], f [5], false);
        if (!lat || !lon)
            return;
        if (!f [1].empty () && f [1] == state.last_gga_time)
            return;
        state.last_gga_time = std::string (f [1]);
        track_point point;
        point.lat = lat;
        point.lon = lon;
        point.alt = f [9].empty () ? std::nullopt : parse_decimal (f [9]);
        point.secs = parse_time (f [1]);
        if (point.secs && state.date)
        {
            // The date sentence of the epoch may come before or after
            // midnight relative to the fix.
            int shift = 0;
            if (*point.secs < state.date_secs - 43200)
                shift = 1;
            else if (*point.secs > state.date_secs + 43200)
                shift = -1;
            point.date = add_days (*state.date, shift);
        }
        data.points.push_back (point);
    }
}

void read_nmea (log_data &data)
{
    nmea_state state;
    std::optional<std::size_t> cut;
    for (const line_t &line : split_lines (data.text, &cut))
    {
        const std::size_t dollar = line.text.find ('$');
        if (dollar == std::string_view::npos)
            continue;
        const std::string_view sentence = line.text.substr (dollar);
        const std::size_t star = sentence.rfind ('*');
        const std::string where = "line " + std::to_string (line.number) + " (" + byte_at (line.offset) + ")";
        if (star == std::string_view::npos || star + 3 != sentence.size () ||
            hex_digit (sentence [star + 1]) < 0 || hex_digit (sentence [star + 2]) < 0)
        {
            data.damages.push_back ({where, "sentence without a valid checksum field; skipped"});
            continue;
        }
        unsigned int sum = 0;
        for (std::size_t i = 1; i < star; i++)
            sum ^= static_cast<unsigned char> (sentence [i]);
        if (sum != static_cast<unsigned int> (hex_digit (sentence [star + 1]) * 16 +
                                              hex_digit (sentence [star + 2])))
        {
            data.damages.push_back ({where, "bad checksum; sentence skipped"});
            continue;
        }
        nmea_sentence (data, state, sentence.substr (1, star - 1));
    }
    if (cut)
        data.damages.push_back ({byte_at (*cut), "the last line is cut short; reading stopped there"});
    // Fixes before the first date sentence take its date.
    const auto first =
        std::find_if (data.points.begin (), data.points.end (),
                      [] (const track_point &p) { return p.date.has_value () && p.secs.has_value (); });
    if (first != data.points.end ())
    {
        for (auto p = data.points.begin (); p != first; ++p)
            if (p->secs)
                p->date = add_days (*first->date, *p->secs > *first->secs + 43200 ? -1 : 0);
    }
}

bool is_text (std::span<const unsigned char> file)
{
    std::size_t odd = 0;
    for (const unsigned char c : file)
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c >= 0x7F)
            odd++;
    return odd * 100 <= file.size ();
}
} // namespace

const char *format_name (log_format format)
{
    switch (format)
    {
        case log_format::raw:
            return "raw";
        case log_format::nmea:
            return "nmea";
        case log_format::kml:
            return "kml";
        case log_format::csv:
            return "csv";
    }
    return "csv";
}

std::optional<log_format> format_from_name (std::string_view name)
{
    std::string lower (name);
    for (char &c : lower)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    for (const log_format f : {log_format::raw, log_format::nmea, log_format::kml, log_format::csv})
        if (lower == format_name (f))
            return f;
    return std::nullopt;
}

decompressed decompress (std::span<const unsigned char> stream)
{
    board_ensure ();
    decompressed result;
    decode_sink = &result.out;
    if (!packlzari_decode_init (decode_handler))
    {
        result.ok = false;
        return result;
    }
    // Pieces of at most 65535 bytes: the decoder's count is 16 bits on the
    // board.
    for (std::size_t offset = 0; offset < stream.size (); offset += 32768)
    {
        const std::size_t n = std::min<std::size_t> (32768, stream.size () - offset);
        (void) packlzari_decode_write (stream.data () + offset, static_cast<unsigned int> (n));
    }
    const std::size_t before_term = result.out.size ();
    if (!packlzari_decode_term ())
    {
        result.ok = false;
        result.out.resize (before_term);
    }
    decode_sink = nullptr;
    return result;
}

log_data read_log (std::span<const unsigned char> file, const log_settings &settings, bool records)
{
    log_data data;
    if (settings.compressed)
    {
        decompressed d = decompress (file);
        data.text = std::move (d.out);
        if (!d.ok)
            data.damages.push_back ({byte_at (file.size ()),
                                     "the compressed stream ends before its end code (cut or "
                                     "damaged); " +
                                         std::to_string (data.text.size ()) + " bytes decoded before that"});
    }
    else
    {
        data.text.assign (file.begin (), file.end ());
    }
    if (!records)
        return data;
    switch (settings.format)
    {
        case log_format::raw:
        case log_format::nmea:
            data.fields = {csv_field::lon, csv_field::lat, csv_field::alt, csv_field::tim};
            read_nmea (data);
            break;
        case log_format::kml:
            data.fields = {csv_field::lon, csv_field::lat, csv_field::alt};
            read_text_records (data, data.fields, "KML coordinate");
            break;
        case log_format::csv:
            data.fields = gps_csv_reader::parse_content (settings.content);
            if (settings.binary)
                read_binary_records (data);
            else
                read_text_records (data, data.fields, "CSV");
            break;
    }
    // A damage found in the decompressed text comes after the stream's own.
    if (settings.compressed && data.damages.size () > 1 &&
        data.damages.front ().what.find ("compressed") == 0)
        std::rotate (data.damages.begin (), data.damages.begin () + 1, data.damages.end ());
    return data;
}

log_settings guess_settings (std::span<const unsigned char> file, const log_settings &fallback)
{
    log_settings s = fallback;
    s.compressed = false;
    std::span<const unsigned char> text = file;
    decompressed d;
    if (!is_text (file))
    {
        d = decompress (file);
        if (d.ok && !d.out.empty ())
        {
            s.compressed = true;
            if (!is_text (d.out))
            {
                s.format = log_format::csv;
                s.binary = true;
                return s;
            }
            text = d.out;
        }
        else
        {
            s.format = log_format::csv;
            s.binary = true;
            return s;
        }
    }
    std::optional<std::size_t> cut;
    const std::vector<line_t> lines = split_lines (text, &cut);
    bool sentences = false;
    bool other_talkers = false;
    std::size_t fields = 0;
    for (const line_t &line : lines)
    {
        const std::size_t dollar = line.text.find ('$');
        if (dollar != std::string_view::npos)
        {
            sentences = true;
            if (line.text.substr (dollar, 3) != "$GP")
                other_talkers = true;
        }
        else if (fields == 0 && !line.text.empty ())
        {
            fields = split (line.text, ',').size ();
        }
    }
    if (sentences)
    {
        s.format = other_talkers ? log_format::raw : log_format::nmea;
        return s;
    }
    s.binary = false;
    if (fields == 3)
    {
        s.format = log_format::kml;
        return s;
    }
    s.format = log_format::csv;
    return s;
}
} // namespace zendrel_log
