// Reading a whole log: the reader its settings choose, and the settings of a
// file that came without any.
#include "tools/log_reader.h"

#include <algorithm>
#include <cctype>

#include "tools/log_reader_int.h"

namespace zendrel_log
{
using detail::byte_at;
using detail::csv_field;
using detail::line_t;
using detail::read_binary_records;
using detail::read_nmea;
using detail::read_text_records;
using detail::split;
using detail::split_lines;

namespace
{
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
