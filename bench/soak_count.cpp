// Helper of bench/soak.sh: turns a logged file (standard input) back into
// text on standard output, so that the soak can count its records.
//   soak_count lzari        the LZARI stream decoded
//   soak_count binary LIST  the binary CSV stream (fields LIST, e.g.
//                           lon,lat,alt,tim) as text CSV records
// Status 1 when the stream does not decode to its end.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/mod_packlzari.h"
#include "tools/gps_csv_reader.h"
#include "util/mod_util.h"

namespace
{
std::string decoded;

boolean collect (const unsigned char *data, unsigned int size)
{
    decoded.append (reinterpret_cast<const char *> (data), size);
    return TRUE;
}
} // namespace

int main (int argc, char **argv)
{
    const std::string mode = (argc > 1) ? argv [1] : "";
    std::string in ((std::istreambuf_iterator<char> (std::cin)), std::istreambuf_iterator<char> ());
    if (mode == "lzari")
    {
        debug_trace = FALSE;
        util_buffer_reset ();
        const bool ok = packlzari_decode_init (collect) &&
                        packlzari_decode_write (reinterpret_cast<const unsigned char *> (in.data ()),
                                                static_cast<unsigned int> (in.size ())) &&
                        packlzari_decode_term ();
        std::fwrite (decoded.data (), 1, decoded.size (), stdout);
        return ok ? 0 : 1;
    }
    if (mode == "binary" && argc > 2)
    {
        const std::vector<gps_csv_reader::csv_field> fields = gps_csv_reader::parse_content (argv [2]);
        const gps_csv_reader::read_result r = gps_csv_reader::read_stream (
            std::span<const unsigned char> (reinterpret_cast<const unsigned char *> (in.data ()), in.size ()),
            fields);
        for (const gps_csv_reader::record &rec : r.records)
        {
            const std::string line = gps_csv_reader::text_record (rec, fields);
            std::fwrite (line.data (), 1, line.size (), stdout);
        }
        if (!r.ok)
            std::fprintf (stderr, "soak_count: %s at bit %zu\n", r.error.c_str (), r.error_bit);
        return r.ok ? 0 : 1;
    }
    std::fprintf (stderr, "usage: soak_count lzari | binary FIELDS < file\n");
    return 2;
}
