// Which settings read each log: the options alone, the card's settings, or
// the settings a log's contents show.
#include "tools/zendrel_log_choose.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace zendrel_log
{
namespace
{
std::vector<std::string> split_content (const std::string &content)
{
    std::vector<std::string> parts;
    std::istringstream in (content);
    std::string part;
    while (std::getline (in, part, ','))
        parts.push_back (part);
    return parts;
}

// The field list with latitude and longitude the other way round.
std::string swapped (const std::string &content)
{
    std::string out;
    for (const auto &part : split_content (content))
        out += (out.empty () ? "" : ",") + (part == "lat"   ? std::string ("lon")
                                            : part == "lon" ? "lat"
                                                            : part);
    return out;
}

// "A, B and C".
std::string listed (const std::vector<std::string> &items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size (); i++)
        out += (i == 0 ? "" : i + 1 == items.size () ? " and " : ", ") + items [i];
    return out;
}

// What the file is when its settings are not given: its compression as its
// bytes tell, or as the options say.
compression_told told_of (std::span<const unsigned char> file, const options_t &o)
{
    if (!o.compressed)
        return tell_compression (file);
    compression_told told;
    if (*o.compressed)
    {
        decompressed d = decompress (file);
        told.kind = d.ok ? compression::whole : compression::cut;
        told.text = std::move (d.out);
    }
    return told;
}

log_data read_told (std::span<const unsigned char> file, const compression_told &told, const log_settings &s,
                    bool records)
{
    if (s.compressed && told.kind != compression::none)
        return read_decompressed (told.text, told.kind == compression::cut, file.size (), s, records);
    return read_log (file, s, records);
}

// Reads a log by what its contents show, with the options over them; base
// gives what the contents leave open.
reading read_by_contents (std::span<const unsigned char> file, const compression_told &told,
                          log_settings base, const options_t &o, bool records)
{
    reading r;
    r.origin = origin_t::contents;
    if (o.content)
        base.content = *o.content;
    const std::span<const unsigned char> text =
        told.kind != compression::none ? std::span<const unsigned char> (told.text) : file;
    log_settings s = guess_settings (text, base);
    s.compressed = told.kind != compression::none;
    if (o.format)
        s.format = *o.format;
    if (o.content)
        s.content = *o.content;
    if (o.binary)
        s.binary = *o.binary;
    if (o.content || (o.format && *o.format != log_format::csv))
        s.assumed.clear ();
    r.settings = s;
    if (s.format == log_format::csv && s.binary && !o.content)
    {
        // A binary stream has no header: the field list is the only one
        // that reads it as a track.
        const std::vector<std::string> lists = binary_field_lists (text);
        if (lists.size () > 1)
        {
            r.ambiguous = true;
            r.refused = "a binary CSV log that reads alike with the field lists " + listed (lists) +
                        "; give the one it was written with as --content";
            return r;
        }
        if (lists.empty ())
        {
            r.refused = "not a log in any of the logger's formats";
            return r;
        }
        r.settings.content = lists.front ();
    }
    r.data = read_told (file, told, r.settings, true);
    if (!plausible (r.data, r.settings, o.content.has_value ()))
    {
        r.refused = "not a log in any of the logger's formats";
        return r;
    }
    r.read = true;
    if (!records)
        r.data = read_told (file, told, r.settings, false);
    return r;
}

// Reads a log as the options alone say.
reading read_as_given (std::span<const unsigned char> file, const options_t &o, bool records)
{
    reading r;
    r.origin = origin_t::options;
    r.settings.format = *o.format;
    if (o.content)
        r.settings.content = *o.content;
    r.settings.binary = o.binary.value_or (false);
    r.settings.compressed = *o.compressed;
    r.data = read_log (file, r.settings, records);
    r.read = true;
    return r;
}

// The fields of a list that take bits in a binary stream.
std::vector<gps_csv_reader::csv_field> stream_fields (const std::string &content)
{
    std::vector<gps_csv_reader::csv_field> fields = gps_csv_reader::parse_content (content);
    std::erase (fields, gps_csv_reader::csv_field::dat);
    return fields;
}

// Whether a binary CSV log reads as a track with another field list than
// the card's too: then the card's settings, which may have changed since
// the log was written, do not tell its list.
bool other_lists_read (std::span<const unsigned char> file, const compression_told &told,
                       const log_settings &card, const options_t &o)
{
    if (card.format != log_format::csv || !card.binary || o.content)
        return false;
    const std::span<const unsigned char> text =
        told.kind != compression::none ? std::span<const unsigned char> (told.text) : file;
    for (const std::string &list : binary_field_lists (text))
        if (stream_fields (list) != stream_fields (card.content))
            return true;
    return false;
}

// Whether a reading is the whole log, well formed: every record decodes
// (for a binary stream, to its last bit), every coordinate is on the globe,
// and there is a record (a sentence with a valid checksum in an NMEA or raw
// log).
bool reads_whole (const log_data &data, const log_settings &s)
{
    if (!data.damages.empty () || data.off_globe > 0 || data.unread_bits > 0 || data.stream_cut)
        return false;
    return s.format == log_format::raw || s.format == log_format::nmea ? data.sentences > 0
                                                                       : !data.points.empty ();
}

// Whether a binary CSV stream reads well up to where it was cut: every
// record before the cut decodes, on the globe (a power cut ends a log
// inside its last record).
bool reads_to_a_cut (const log_data &data, const log_settings &s)
{
    return s.format == log_format::csv && s.binary && !data.points.empty () && data.unread_bits == 0 &&
           data.off_globe == 0;
}

// Whether bytes are lines of text: no binary stream, although one may read
// as one by chance.
bool text_lines (std::span<const unsigned char> text)
{
    return looks_like_text (text) && std::find (text.begin (), text.end (), '\n') != text.end ();
}
} // namespace

// Says what the contents of a log could not tell and how to give it.
void note_assumed (const std::string &name, const log_settings &s)
{
    if (s.assumed.empty ())
        return;
    std::cerr << "zendrel-log: warning: " << utf8_name (name) << ": its contents do not tell " << s.assumed
              << "; read as " << s.content << ". If it was written as " << swapped (s.content)
              << ", give --content " << swapped (s.content) << "\n";
}

// Reads a single file: as its contents show, with the options over them.
reading read_single (std::span<const unsigned char> file, const options_t &o)
{
    const bool records = records_wanted (o);
    if (all_given (o))
        return read_as_given (file, o, records);
    if (file.empty ())
    {
        reading r;
        r.refused = "an empty file, not a log";
        return r;
    }
    return read_by_contents (file, told_of (file, o), log_settings{}, o, records);
}

reading read_card_log (card_file &f, const log_settings &card, const options_t &o, bool settings_later)
{
    const bool records = records_wanted (o);
    if (all_given (o))
        return read_as_given (f.data, o, records);
    reading by_card;
    by_card.origin = origin_t::card;
    by_card.settings = card;
    if (f.data.empty ())
    {
        by_card.data = read_log (f.data, card, records);
        by_card.read = true;
        return by_card;
    }
    compression_told told = told_of (f.data, o);
    const bool compressed = told.kind != compression::none;
    bool cut_by_card = false; // the card's settings read it well up to a cut
    if (compressed == card.compressed)
    {
        // The reading takes the bytes it reads (the file, or what it
        // decodes to), and gives them back when it is not taken.
        bytes &source = compressed ? told.text : f.data;
        const bool first =
            !settings_later && !(card.format == log_format::csv && card.binary && text_lines (source));
        const std::size_t file_size = f.data.size ();
        by_card.data = read_decompressed (std::move (source), told.kind == compression::cut, file_size, card);
        if (first && reads_whole (by_card.data, card))
        {
            by_card.read = true;
            if (!records)
                by_card.data.points.clear ();
            return by_card;
        }
        source = by_card.data.text;
        cut_by_card = first && reads_to_a_cut (by_card.data, card);
        by_card.read = plausible (by_card.data, card) || cut_by_card;
        if (by_card.read && by_card.data.damages.empty () && !other_lists_read (f.data, told, card, o))
        {
            if (!records)
                by_card.data = read_told (f.data, told, card, false);
            return by_card;
        }
    }
    reading by_contents = read_by_contents (f.data, told, card, o, records);
    if (by_contents.read &&
        (!by_card.read || by_contents.data.damages.size () < by_card.data.damages.size ()))
    {
        if (settings_text (by_contents.settings) != settings_text (card))
        {
            std::cerr << "zendrel-log: note: " << utf8_name (f.name) << ": the card's settings ("
                      << settings_text (card) << ") do not read this log; read as "
                      << settings_text (by_contents.settings) << ", as its contents show\n";
            note_assumed (f.name, by_contents.settings);
        }
        else
        {
            by_contents.origin = origin_t::card;
        }
        return by_contents;
    }
    // A log that no field list reads to its end (a damaged binary CSV log)
    // gives what the card's settings read before the damage; so does one
    // that they read well up to a cut, whatever else reads it alike.
    if (by_card.read && (!by_contents.ambiguous || cut_by_card))
    {
        if (!records)
            by_card.data = read_told (f.data, told, card, false);
        return by_card;
    }
    by_card.data = {};
    by_card.read = false;
    by_card.refused = by_contents.refused;
    return by_card;
}

bool settings_written_after (const card_contents &card, const card_file &f)
{
    if (!real_stamp (card.settings_written) || !real_stamp (f.last_written))
        return false;
    const auto key = [] (const card_stamp &t)
    { return ((t.date.year * 13L + t.date.month) * 32L + t.date.day) * 86400L + t.secs; };
    return key (*card.settings_written) > key (*f.last_written);
}
} // namespace zendrel_log
