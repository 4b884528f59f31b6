// The LZARI decoder on arbitrary bytes: byte 0 chooses the size of the
// pieces the rest is fed in (1 to 256 bytes), the rest is the compressed
// stream. Any input decodes to some bytes and ends with a result; the
// handler always gets one byte at a time. Output is capped at 64 KB (the
// handler then refuses, which the decoder must survive too).
#include <cstdint>

#include "lzari_codec.h"

extern "C" int LLVMFuzzerInitialize (int *, char ***)
{
    fuzz_board_start ();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = static_cast<std::size_t> (data [0]) + 1;
    fuzz_lzari::sink_reset (64 * 1024);
    FUZZ_CHECK (packlzari_decode_init (fuzz_lzari::sink_handler));
    const bool written = fuzz_lzari::feed (packlzari_decode_write, data + 1, size - 1, piece);
    if (written)
    {
        const boolean ended = packlzari_decode_term ();
        // An empty stream is complete; a stream of one or two bytes never is.
        if (size == 1)
            FUZZ_CHECK (ended);
        if (size == 2 || size == 3)
            FUZZ_CHECK (!ended);
    }
    FUZZ_CHECK (!fuzz_lzari::sink.bad_size);
    return 0;
}
