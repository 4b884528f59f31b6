// Decompression of a log with the firmware's LZARI decoder, run on the
// emulated board, and the firmware's compressor telling a compressed stream
// from other bytes.
#include <algorithm>
#include <cstdint>

#include "tools/log_board.h"
#include "tools/log_reader.h"

#include "pack/mod_packlzari.h"

namespace zendrel_log
{
namespace
{
bytes *decode_sink = nullptr;

boolean decode_handler (const unsigned char *data, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
        decode_sink->push_back (data [i]);
    return TRUE;
}

// Pieces of at most 65535 bytes: the codec's counts are 16 bits on the
// board.
constexpr std::size_t PIECE = 32768;

// A stream cut by a power cut differs from what the compressor makes of
// what it decodes to only in its last bytes: the coder still held the bits
// of the last items, and its final bits code an end instead.
constexpr std::size_t CUT_SLACK = 16;
// Decoded bytes whose compression tells a long stream.
constexpr std::size_t TOLD_BY = 65536;
// A longer file is first told by what its first bytes decode to: the
// compressor gives back those bytes for a compressed one, garbage for any
// other, which is then decoded no further.
constexpr std::size_t TOLD_FROM = 16384;
// A cut stream shorter than this is not told from other bytes.
constexpr std::size_t CUT_MIN = 4 * CUT_SLACK;

// The file the compressor's output is compared with, and how far it agrees.
std::span<const unsigned char> expected;
std::size_t agreed = 0;
bool differs = false;

boolean compare_handler (const unsigned char *data, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
    {
        if (agreed >= expected.size () || data [i] != expected [agreed])
        {
            differs = true;
            return FALSE;
        }
        agreed++;
    }
    return TRUE;
}

// Compresses text with the firmware's compressor: how many of the first
// bytes of file it gives, and whether it gives file exactly. Only the first
// limit bytes of a longer text are compressed, without finishing the
// stream: what the compressor has given by then must begin file.
std::pair<std::size_t, bool> recompress (std::span<const unsigned char> text,
                                         std::span<const unsigned char> file, std::size_t limit = SIZE_MAX)
{
    const bool finish = text.size () <= limit;
    text = text.first (std::min (text.size (), limit));
    expected = file;
    agreed = 0;
    differs = false;
    bool going = packlzari_encode_init (compare_handler) != FALSE;
    for (std::size_t offset = 0; going && offset < text.size (); offset += PIECE)
    {
        const std::size_t n = std::min (PIECE, text.size () - offset);
        going = packlzari_encode_write (text.data () + offset, static_cast<unsigned int> (n)) != FALSE;
    }
    if (going && finish)
        going = packlzari_encode_term () != FALSE;
    const bool same = going && !differs && (finish ? agreed == file.size () : agreed > 0);
    expected = {};
    return {agreed, same};
}

struct decoded
{
    bytes out;
    std::size_t before_term = 0; // bytes decoded from the input itself
    bool ok = true;              // the end code was reached
};

decoded decode (std::span<const unsigned char> stream)
{
    board_ensure ();
    decoded result;
    decode_sink = &result.out;
    if (!packlzari_decode_init (decode_handler))
    {
        decode_sink = nullptr;
        result.ok = false;
        return result;
    }
    for (std::size_t offset = 0; offset < stream.size (); offset += PIECE)
    {
        const std::size_t n = std::min (PIECE, stream.size () - offset);
        (void) packlzari_decode_write (stream.data () + offset, static_cast<unsigned int> (n));
    }
    result.before_term = result.out.size ();
    result.ok = packlzari_decode_term () != FALSE;
    decode_sink = nullptr;
    return result;
}
} // namespace

decompressed decompress (std::span<const unsigned char> stream)
{
    decoded d = decode (stream);
    decompressed result;
    result.ok = d.ok;
    if (!d.ok)
        d.out.resize (d.before_term);
    result.out = std::move (d.out);
    return result;
}

compression_told tell_compression (std::span<const unsigned char> file)
{
    compression_told told;
    // Compressed bytes are never text; the empty stream is no stream.
    if (file.empty () || looks_like_text (file))
        return told;
    if (file.size () > TOLD_FROM)
    {
        decoded head = decode (file.first (TOLD_FROM));
        head.out.resize (head.before_term);
        if (head.out.size () < 2 || !recompress (head.out, file, head.out.size () - 1).second)
            return told;
    }
    decoded d = decode (file);
    // A long log is told by its start: what the compressor gives for the
    // first TOLD_BY bytes it decodes to is where the file starts.
    if (d.before_term > TOLD_BY)
    {
        if (recompress (d.out, file, TOLD_BY).second)
        {
            told.kind = d.ok ? compression::whole : compression::cut;
            if (!d.ok)
                d.out.resize (d.before_term);
            told.text = std::move (d.out);
        }
        return told;
    }
    if (d.ok && recompress (d.out, file).second)
    {
        told.kind = compression::whole;
        told.text = std::move (d.out);
        return told;
    }
    if (file.size () < CUT_MIN)
        return told;
    d.out.resize (d.before_term);
    const std::size_t same = recompress (d.out, file).first;
    if (same + CUT_SLACK >= file.size ())
    {
        told.kind = compression::cut;
        told.text = std::move (d.out);
    }
    return told;
}
} // namespace zendrel_log
