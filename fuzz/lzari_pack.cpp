// Compresses standard input to standard output with the firmware's LZARI
// encoder: makes the decoder's seed streams (see make_corpus.py).
#include <cstdio>
#include <vector>

#include "lzari_codec.h"

int main ()
{
    std::vector<unsigned char> plain;
    for (int c = std::getchar (); c != EOF; c = std::getchar ())
        plain.push_back (static_cast<unsigned char> (c));
    fuzz_board_start ();
    fuzz_lzari::sink_reset (static_cast<std::size_t> (-1));
    FUZZ_CHECK (packlzari_encode_init (fuzz_lzari::sink_handler));
    FUZZ_CHECK (fuzz_lzari::feed (packlzari_encode_write, plain.data (), plain.size (), 64));
    FUZZ_CHECK (packlzari_encode_term ());
    const std::vector<unsigned char> &packed = fuzz_lzari::sink.data;
    FUZZ_CHECK (std::fwrite (packed.data (), 1, packed.size (), stdout) == packed.size ());
    fuzz_board_stop ();
    return 0;
}
