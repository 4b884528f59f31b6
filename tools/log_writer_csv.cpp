// The CSV output: one table of every log's records.
#include "tools/log_writer.h"

#include "tools/log_writer_int.h"

namespace zendrel_log
{
namespace
{
using gps_csv_reader::csv_field;

// A CSV cell: quoted when it holds a comma, a quote or a line break.
std::string csv_cell (const std::string &text)
{
    // Line breaks count as well as commas and quotes, as a bare one would end the row early.
    if (text.find_first_of (",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    // A quote inside a quoted cell is doubled, so a"b becomes "a""b".
    for (const char c : text)
        out += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return out + "\"";
}
} // namespace

std::string write_csv (const std::vector<named_log> &logs)
{
    // The columns are settled over all logs before a row is written, so that the header fits every
    // row and logs with different fields can share the table.
    bool dates = false, times = false, lats = false, lons = false, alts = false;
    for (const named_log &log : logs)
    {
        // A field the log declares gets its column even if no record has a value for it.
        for (const csv_field f : log.data.fields)
        {
            lats = lats || f == csv_field::lat;
            lons = lons || f == csv_field::lon;
            alts = alts || f == csv_field::alt;
            times = times || f == csv_field::tim;
        }
        for (const track_point &p : log.data.points)
        {
            // A date counts only together with a time. The rows below use the same condition, so a
            // record with a date alone leaves its date cell empty.
            dates = dates || (p.date && p.secs);
            times = times || p.secs;
        }
    }
    std::string out = "log";
    out += dates ? ",date" : "";
    out += times ? ",time" : "";
    out += lats ? ",lat" : "";
    out += lons ? ",lon" : "";
    out += alts ? ",alt" : "";
    out += "\r\n";
    for (const named_log &log : logs)
    {
        // Escaped once per log, since each of its rows repeats it.
        const std::string name = csv_cell (log.name);
        for (const track_point &p : log.data.points)
        {
            out += name;
            if (dates)
                out += "," + (p.date && p.secs ? date_text (*p.date) : std::string ());
            if (times)
                out += "," + (p.secs ? clock_time (*p.secs) : std::string ());
            if (lats)
                out += "," + (p.lat ? degrees_text (*p.lat) : std::string ());
            if (lons)
                out += "," + (p.lon ? degrees_text (*p.lon) : std::string ());
            if (alts)
                out += "," + (p.alt ? metres_text (*p.alt) : std::string ());
            out += "\r\n";
        }
    }
    return out;
}
} // namespace zendrel_log
