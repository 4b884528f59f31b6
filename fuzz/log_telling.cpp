// How the host tool tells what a log is from its bytes alone: whether it is
// a compressed stream (whole or cut), and which field lists read it as a
// binary CSV track. The input: byte 0 bit 0 set searches the field lists in
// what a compressed stream decodes to rather than in the bytes; the rest is
// the file.
//
// A file told compressed is no text and decodes with the firmware's decoder
// to the text told (to its end code when whole; when cut, the text told is
// a prefix of what it decodes to); every field list found is a valid list
// that reads the stream to its end as a plausible track.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/log_reader.h"
#include "tools/log_writer.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    using namespace zendrel_log;
    const bool in_text = (data [0] & 1U) != 0;
    const std::span<const unsigned char> file (data + 1, size - 1);

    const compression_told told = tell_compression (file);
    if (told.kind == compression::none)
    {
        FUZZ_CHECK (told.text.empty ());
    }
    else
    {
        FUZZ_CHECK (!looks_like_text (file));
        const decompressed d = decompress (file);
        if (told.kind == compression::whole)
        {
            FUZZ_CHECK (d.ok);
            FUZZ_CHECK (d.out == told.text);
        }
        else
        {
            // Cut: all but the last few bytes are what the compressor makes
            // of the text (the rest may still decode to an end code).
            FUZZ_CHECK (told.text.size () <= d.out.size ());
            FUZZ_CHECK (std::equal (told.text.begin (), told.text.end (), d.out.begin ()));
        }
    }

    const std::span<const unsigned char> stream =
        in_text && told.kind != compression::none ? std::span<const unsigned char> (told.text) : file;
    const std::vector<std::string> lists = binary_field_lists (stream);
    for (std::size_t i = 0; i < lists.size (); i++)
    {
        FUZZ_CHECK (content_problem (lists [i]).empty ());
        FUZZ_CHECK (std::count (lists.begin (), lists.end (), lists [i]) == 1);
        log_settings s;
        s.format = log_format::csv;
        s.binary = true;
        s.compressed = false;
        s.content = lists [i];
        const log_data read = read_log (stream, s);
        FUZZ_CHECK (read.unread_bits == 0);
        FUZZ_CHECK (plausible (read, s));
        FUZZ_CHECK (plausible (read, s, true));
        for (const track_point &p : read.points)
        {
            if (p.lat)
                FUZZ_CHECK (*p.lat >= -90.0 && *p.lat <= 90.0);
            if (p.lon)
                FUZZ_CHECK (*p.lon >= -180.0 && *p.lon <= 180.0);
        }
    }

    // A card's log read as the bytes told: the text of a compressed one
    // without decoding it again.
    if (told.kind != compression::none)
    {
        log_settings s = guess_settings (told.text, log_settings{});
        s.compressed = true;
        const log_data read = read_decompressed (told.text, told.kind == compression::cut, file.size (), s);
        for (const damage &d : read.damages)
            FUZZ_CHECK (!d.where.empty () && !d.what.empty ());
        if (told.kind == compression::cut)
            FUZZ_CHECK (!read.damages.empty ());
    }
    return 0;
}
