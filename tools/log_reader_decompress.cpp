// Decompression of a log with the firmware's LZARI decoder, run on the
// emulated board.
#include <algorithm>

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
} // namespace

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
} // namespace zendrel_log
