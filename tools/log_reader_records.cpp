// Records of the CSV and KML logs: text lines, and the binary CSV stream.
#include <algorithm>
#include <cmath>

#include "tools/log_reader_int.h"

namespace zendrel_log::detail
{
namespace
{
// What puts a record's position off the globe, or nothing.
const char *off_globe (const track_point &p)
{
    // The bounds are inclusive, so exactly 90 or 180 degrees passes. Each coordinate is tested
    // only when present, since a log may hold just one of them.
    if (p.lat && std::fabs (*p.lat) > 90.0)
        return "latitude beyond 90 degrees";
    if (p.lon && std::fabs (*p.lon) > 180.0)
        return "longitude beyond 180 degrees";
    return nullptr;
}

// Notes a record skipped for a coordinate off the globe.
void skip_off_globe (log_data &data, std::string where, const char *why)
{
    data.damages.push_back ({std::move (where), std::string (why) + ", no position; record skipped"});
    // Counted apart because the record never enters data.points: plausible adds this count both to
    // the rule breaks and to the number of records.
    data.off_globe++;
}

// Whether a record lies at exactly 0 degrees latitude and longitude, where
// an older logger put a GGA without a fix: then it is counted and left out,
// and the next record starts a new stretch of the track, as after a lost
// fix.
bool null_island (log_data &data, track_point &p, bool &lost)
{
    if (p.lat && p.lon && *p.lat == 0 && *p.lon == 0)
    {
        data.null_island++;
        // Such records at the very start leave the flag false, as there is no track yet to
        // interrupt.
        lost = !data.points.empty ();
        return true;
    }
    // The flag is handed to the first record kept and then cleared, so p must be copied into
    // data.points only after this call.
    p.fix_lost_before = lost;
    lost = false;
    return false;
}

// One line matched strictly against the field list: a single part of the wrong form refuses the
// whole line, so no half-filled point comes back.
std::optional<track_point> parse_record (std::string_view line, const std::vector<csv_field> &fields)
{
    // The dat field takes no column in a line: for lat, lon, dat a record has two parts, not
    // three.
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
                if (!v)
                    return std::nullopt;
                (written [i] == csv_field::lat ? point.lat : point.lon) = *v;
                break;
            }
            case csv_field::alt:
            {
                const std::optional<double> v = parse_decimal (parts [i]);
                // Heights are whole numbers here: "120" is taken, "120.0" refuses the line.
                if (!v || parts [i].find ('.') != std::string_view::npos)
                    return std::nullopt;
                point.alt = *v;
                break;
            }
            case csv_field::tim:
            {
                // parse_time also takes a fraction; the length test refuses "123456.50" before it
                // gets there.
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

} // namespace

void read_text_records (log_data &data, const std::vector<csv_field> &fields, const char *kind)
{
    std::optional<std::size_t> cut;
    bool lost = false;
    for (const line_t &line : split_lines (data.text, &cut))
    {
        // An empty line is neither a record nor a damage, but it still counts in the line numbers.
        if (line.text.empty ())
            continue;
        std::optional<track_point> point = parse_record (line.text, fields);
        const auto where = [&line]
        { return "line " + std::to_string (line.number) + " (" + byte_at (line.offset) + ")"; };
        if (!point)
            data.damages.push_back ({where (), std::string ("not a ") + kind + " record; skipped"});
        else if (const char *why = off_globe (*point))
            skip_off_globe (data, where (), why);
        else if (!null_island (data, *point, lost))
        {
            // leave_out_jumps takes a line above 0 to mean that at is a byte offset, so both are
            // set together.
            point->line = line.number;
            point->at = line.offset;
            data.points.push_back (*point);
        }
    }
    if (cut)
        data.damages.push_back ({byte_at (*cut), "the last line is cut short; reading stopped there"});
}

void read_binary_records (log_data &data)
{
    const gps_csv_reader::read_result result = gps_csv_reader::read_stream (data.text, data.fields);
    auto has = [&] (csv_field f)
    { return std::find (data.fields.begin (), data.fields.end (), f) != data.fields.end (); };
    bool lost = false;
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
        // Here at counts bits, not bytes, and line is not set; leave_out_jumps then names the
        // place by bit.
        point.at = r.bit;
        if (const char *why = off_globe (point))
            skip_off_globe (data, "bit " + std::to_string (r.bit) + " (" + byte_at (r.bit / 8) + ")", why);
        else if (!null_island (data, point, lost))
            data.points.push_back (point);
    }
    data.stream_cut = !result.ok && result.error == gps_csv_reader::stream_cut;
    // A cut stream leaves unread_bits alone, so binary_field_lists can still accept its field
    // list. For other errors the rest counts as unread: 100 bytes stopped at bit 600 leave 200
    // bits, within the half that plausible allows.
    if (!result.ok && result.error != gps_csv_reader::stream_cut)
        data.unread_bits = data.text.size () * 8 - result.error_bit;
    // The records decoded before the stop stay in data.points.
    if (!result.ok)
        data.damages.push_back (
            {"bit " + std::to_string (result.error_bit) + " (" + byte_at (result.error_bit / 8) + ")",
             result.error + "; reading stopped there"});
}

} // namespace zendrel_log::detail
