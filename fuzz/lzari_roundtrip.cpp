// LZARI encode and decode: byte 0 and byte 1 choose the pieces (1 to 256
// bytes) the encoder and the decoder are fed in, the rest is the data. The
// decoded bytes equal the data, the decoder finds the end code, and the
// stream does not depend on how the data was split.
#include <cstdint>
#include <vector>

#include "lzari_codec.h"

namespace
{
std::vector<unsigned char> fuzz_encode (const unsigned char *data, std::size_t size, std::size_t piece)
{
    fuzz_lzari::sink_reset (static_cast<std::size_t> (-1));
    FUZZ_CHECK (packlzari_encode_init (fuzz_lzari::sink_handler));
    FUZZ_CHECK (fuzz_lzari::feed (packlzari_encode_write, data, size, piece));
    FUZZ_CHECK (packlzari_encode_term ());
    FUZZ_CHECK (!fuzz_lzari::sink.bad_size);
    return fuzz_lzari::sink.data;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int *, char ***)
{
    fuzz_board_start ();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t encode_piece = static_cast<std::size_t> (data [0]) + 1;
    const std::size_t decode_piece = static_cast<std::size_t> (data [1]) + 1;
    const unsigned char *plain = data + 2;
    const std::size_t plain_size = size - 2;

    const std::vector<unsigned char> packed = fuzz_encode (plain, plain_size, encode_piece);
    FUZZ_CHECK (plain_size != 0 || packed.empty ());
    FUZZ_CHECK (fuzz_encode (plain, plain_size, plain_size + 1) == packed);

    fuzz_lzari::sink_reset (plain_size);
    FUZZ_CHECK (packlzari_decode_init (fuzz_lzari::sink_handler));
    FUZZ_CHECK (fuzz_lzari::feed (packlzari_decode_write, packed.data (), packed.size (), decode_piece));
    FUZZ_CHECK (packlzari_decode_term ());
    FUZZ_CHECK (!fuzz_lzari::sink.bad_size);
    FUZZ_CHECK (fuzz_lzari::sink.data.size () == plain_size);
    FUZZ_CHECK (plain_size == 0 || std::equal (plain, plain + plain_size, fuzz_lzari::sink.data.begin ()));
    return 0;
}
