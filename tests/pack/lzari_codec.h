// Helpers for the codec tests: run the encoder or decoder over a whole input
// fed in chosen pieces and collect what the handler received; test inputs.
#ifndef ZENDREL_TESTS_PACK_LZARI_CODEC_H
#define ZENDREL_TESTS_PACK_LZARI_CODEC_H

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pack/mod_packlzari.h"
#include "pack/mod_packlzari_state.h"
#include "support/recordings.h"

namespace lzari_test
{
using bytes = std::vector<unsigned char>;

inline bytes to_bytes (const std::string &text)
{
    return bytes (text.begin (), text.end ());
}

// The handler accepts every byte.
inline constexpr std::size_t ACCEPT_ALL = static_cast<std::size_t> (-1);

// What the handler received, and the index of the call it refuses.
struct sink_t
{
    bytes data;
    std::size_t bad_sizes = 0;
    std::size_t calls = 0;
    std::size_t refuse_at = ACCEPT_ALL;
};

inline sink_t &sink ()
{
    static sink_t s;
    return s;
}

inline boolean sink_handler (const unsigned char *data, unsigned int size)
{
    sink_t &s = sink ();
    const std::size_t call = s.calls++;
    if (size != 1)
        s.bad_sizes++;
    if (call == s.refuse_at)
        return FALSE;
    s.data.insert (s.data.end (), data, data + size);
    return TRUE;
}

inline void sink_reset (std::size_t refuse_at = ACCEPT_ALL)
{
    sink () = sink_t{};
    sink ().refuse_at = refuse_at;
}

struct result_t
{
    bool init = false;
    bool write = false; // every write returned TRUE
    bool term = false;  // ... and so did finishing
    bytes out;
    std::size_t bad_sizes = 0; // handler calls whose size was not 1
    std::size_t calls = 0;     // handler calls, the refused one included
};

// Feeds input in pieces of the given sizes (0 allowed), then the rest in one
// piece, through write (packlzari_encode_write or packlzari_decode_write);
// gives up at the first FALSE, as a caller must.
template <typename Write>
bool feed (Write write, const bytes &input, const std::vector<std::size_t> &pieces)
{
    std::size_t offset = 0;
    for (const std::size_t piece : pieces)
    {
        const std::size_t n = std::min (piece, input.size () - offset);
        if (!write (input.data () + offset, static_cast<unsigned int> (n)))
            return false;
        offset += n;
    }
    if (offset < input.size ())
        return write (input.data () + offset, static_cast<unsigned int> (input.size () - offset));
    return true;
}

inline void collect (result_t &result)
{
    result.out = sink ().data;
    result.bad_sizes = sink ().bad_sizes;
    result.calls = sink ().calls;
}

inline result_t compress (const bytes &input, const std::vector<std::size_t> &pieces = {},
                          std::size_t refuse_at = ACCEPT_ALL)
{
    result_t result;
    sink_reset (refuse_at);
    result.init = packlzari_encode_init (sink_handler) != FALSE;
    if (!result.init)
        return result;
    result.write =
        feed ([] (const unsigned char *b, unsigned int n) { return packlzari_encode_write (b, n) != FALSE; },
              input, pieces);
    result.term = result.write && packlzari_encode_term () != FALSE;
    collect (result);
    return result;
}

inline result_t decompress (const bytes &stream, const std::vector<std::size_t> &pieces = {},
                            std::size_t refuse_at = ACCEPT_ALL)
{
    result_t result;
    sink_reset (refuse_at);
    result.init = packlzari_decode_init (sink_handler) != FALSE;
    if (!result.init)
        return result;
    result.write =
        feed ([] (const unsigned char *b, unsigned int n) { return packlzari_decode_write (b, n) != FALSE; },
              stream, pieces);
    result.term = result.write && packlzari_decode_term () != FALSE;
    collect (result);
    return result;
}

// Pieces of 1 byte each for the whole input.
inline std::vector<std::size_t> byte_by_byte (std::size_t size)
{
    return std::vector<std::size_t> (size, 1);
}

// Pieces of 0 to max bytes, about one in five of them empty.
inline std::vector<std::size_t> random_pieces (std::size_t size, std::size_t max, unsigned int seed)
{
    std::mt19937 rng (seed);
    std::vector<std::size_t> pieces;
    for (std::size_t total = 0; total < size;)
    {
        const std::size_t n = (rng () % 5 == 0) ? 0 : 1 + rng () % max;
        pieces.push_back (n);
        total += n;
    }
    return pieces;
}

inline bytes random_bytes (std::size_t size, unsigned int seed)
{
    std::mt19937 rng (seed);
    bytes out (size);
    for (auto &b : out)
        b = static_cast<unsigned char> (rng ());
    return out;
}

// NMEA-like text: GGA, RMC and GSV sentences with changing fields, size
// bytes of it.
inline bytes nmea_text (std::size_t size, unsigned int seed = 1)
{
    std::mt19937 rng (seed);
    auto any = [&rng] (unsigned int below) { return static_cast<unsigned int> (rng () % below); };
    bytes out;
    char line [256];
    for (unsigned int t = 0; out.size () < size; t++)
    {
        const unsigned int hh = t / 3600 % 24;
        const unsigned int mm = t / 60 % 60;
        const unsigned int ss = t % 60;
        const unsigned int lat = 5130 + any (3);
        const unsigned int lat_frac = any (10000);
        const unsigned int lon = 712 + any (2);
        const unsigned int lon_frac = any (10000);
        const unsigned int alt = any (9999);
        const int n = std::snprintf (
            line, sizeof (line),
            "$GPGGA,%02u%02u%02u.000,%04u.%04u,N,%05u.%04u,E,1,%02u,1.2,%u.%u,M,47.0,M,,*5C\r\n"
            "$GPRMC,%02u%02u%02u.000,A,%04u.%04u,N,%05u.%04u,E,0.13,309.62,120598,,*10\r\n"
            "$GPGSV,3,%u,12,%02u,%02u,%03u,%02u*7A\r\n",
            hh, mm, ss, lat, lat_frac, lon, lon_frac, 4 + any (8), alt / 10, alt % 10, hh, mm, ss, lat,
            lat_frac, lon, lon_frac, 1 + t % 3, any (32), any (90), any (360), any (50));
        out.insert (out.end (), line, line + n);
    }
    out.resize (size);
    return out;
}
// A file's bytes (recordings: tests/support/recordings.h).
inline bytes read_file (const std::filesystem::path &file)
{
    const std::string text = read_whole_file (file);
    return bytes (text.begin (), text.end ());
}

// Sizes of the lines of text that end in a line feed (feed writes what
// follows the last one as one more piece).
inline std::vector<std::size_t> line_pieces (const bytes &text)
{
    std::vector<std::size_t> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size (); i++)
    {
        if (text [i] == '\n')
        {
            lines.push_back (i + 1 - start);
            start = i + 1;
        }
    }
    return lines;
}
// The decoder spelled out with its single steps, one renormalisation step
// and one input bit at a time, on the whole stream followed by the two 0xFF
// bytes that completion feeds: what the decoder hands to handler for the
// stream, written in one piece and completed. The result is
// packlzari_decode_term's: TRUE when the end code was reached (or the
// stream is empty), FALSE when it was not or handler refused a byte.
inline boolean step_decode (bytes stream, packlzari_output_handler_t handler)
{
    using namespace packlzari;
    if (stream.size () < 3)
        return stream.empty () ? TRUE : FALSE;
    stream.push_back (0xFF);
    stream.push_back (0xFF);
    if (!packlzari_decode_init (handler))
        return FALSE;
    state_t *const state = packlzari_state;
    input_t input = {stream.data (), static_cast<unsigned int> (stream.size ()), 0};
    if (decode_p_pre (state, &input, &state->decode_i))
        return FALSE;
    std::uint16_t r = HISTORY;
    const auto out = [&] (unsigned char c)
    {
        if (!handler (&c, 1))
            return false;
        state->buffer [r] = c;
        r = static_cast<std::uint16_t> ((r + 1U) & (N - 1U));
        return true;
    };
    for (;;)
    {
        decode_p_chr_initial (state);
        if (decode_p_update (state, &input))
            return FALSE;
        model_update (state, state->decode_s);
        const std::uint16_t code = state->decode_c;
        if (code == CODE_END)
            return TRUE;
        if (code < N)
        {
            if (!out (static_cast<unsigned char> (code)))
                return FALSE;
            continue;
        }
        decode_p_pos_initial (state);
        if (decode_p_update (state, &input))
            return FALSE;
        const unsigned int source = r - state->decode_p - 1U;
        for (unsigned int k = 0; k < code - (N - 1U - THRESHOLD); k++)
        {
            if (!out (state->buffer [(source + k) & (N - 1U)]))
                return FALSE;
        }
    }
}
} // namespace lzari_test

#endif
