// Self-test of the LZARI codec: an empty stream, one sentence, the sentence
// repeated, and random bytes in random pieces, each encoded and decoded.
#include "pack/mod_packlzari.h"

#include <array>

#include "util/mod_util.h"

namespace
{
// A 28-byte sentence; its commas and repeated characters give the encoder short matches once
// copies of it follow one another.
const unsigned char packlzari_test_cdata [] = "$GPGGA,,,,,,0,00,,,,,,,*66\r\n";
// Drops the terminating zero, so that the repeated stream has a period of exactly 28 bytes.
constexpr unsigned int packlzari_test_csize = sizeof (packlzari_test_cdata) - 1U;
unsigned char *packlzari_test_buffer = NULL;
constexpr unsigned int packlzari_test_length = 4096;
unsigned int packlzari_test_offset = 0;
// Decoded bytes so far; the comparing handler also takes its place in the sample from this.
unsigned int packlzari_test_count = 0;

boolean packlzari_test_handler_encode (const unsigned char *data, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
    {
        // Tested per byte, so a refused piece may already be partly stored; FALSE makes the
        // encoder give up.
        if (packlzari_test_offset >= packlzari_test_length)
            return FALSE;
        packlzari_test_buffer [packlzari_test_offset++] = data [i];
    }
    return TRUE;
}

boolean packlzari_test_handler_decode_size (const unsigned char *, unsigned int size)
{
    packlzari_test_count += size;
    return TRUE;
}

boolean packlzari_test_handler_decode_data (const unsigned char *data, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
    {
        // The running count, not i, selects the expected byte, so the decoder may split its output
        // anywhere: byte 30 is compared with sample byte 30 % 28 = 2, the 'P'.
        if (data [i] != packlzari_test_cdata [packlzari_test_count % packlzari_test_csize])
            return FALSE;
        packlzari_test_count++;
    }
    return TRUE;
}

void packlzari_test_trace (const char *format, unsigned int in, unsigned int out)
{
    if (debug_trace)
        util_printf (format, in, out);
}

// Decodes the compressed buffer in one write; FALSE when a step failed.
boolean packlzari_test_decode (packlzari_output_handler_t handler)
{
    // Both decode handlers only add to the count, so it must restart before the decoder can
    // deliver anything.
    packlzari_test_count = 0;
    if (!packlzari_decode_init (handler))
        return FALSE;
    if (!packlzari_decode_write (packlzari_test_buffer, packlzari_test_offset))
        return FALSE;
    if (!packlzari_decode_term ())
        return FALSE;
    packlzari_test_trace ("pack-dec: in=%u, out=%u\n", packlzari_test_offset, packlzari_test_count);
    return TRUE;
}
} // namespace

test_result_t packlzari_test ()
{
    // Stop mark of 3584 bytes. The loops test it before a write, so the last write may start at
    // 3583; its output and the up to 96 look-ahead bytes coded at the end must fit in the 512
    // bytes left over, or the handler refuses a byte.
    constexpr unsigned int enough = packlzari_test_length - 512U;

    packlzari_test_buffer = util_buffer_alloc (packlzari_test_length);
    TEST_CHECK (packlzari_test_buffer != NULL);

    // Empty stream.
    packlzari_test_offset = 0;
    TEST_CHECK (packlzari_encode_init (packlzari_test_handler_encode));
    TEST_CHECK (packlzari_encode_term ());
    packlzari_test_trace ("pack-enc: in=%u, out=%u\n", 0U, packlzari_test_offset);
    // Ending a stream that got no input skips even the end code, so the decoder has to accept zero
    // bytes as a complete stream.
    TEST_CHECK (packlzari_test_offset == 0);
    TEST_CHECK (packlzari_test_decode (packlzari_test_handler_decode_size));
    TEST_CHECK (packlzari_test_count == 0);

    // One sample.
    packlzari_test_offset = 0;
    TEST_CHECK (packlzari_encode_init (packlzari_test_handler_encode));
    TEST_CHECK (packlzari_encode_write (packlzari_test_cdata, packlzari_test_csize));
    // The 28 bytes do not fill the 96-byte look-ahead, so all coding of this round happens here.
    TEST_CHECK (packlzari_encode_term ());
    packlzari_test_trace ("pack-enc: in=%u, out=%u\n", packlzari_test_csize, packlzari_test_offset);
    TEST_CHECK (packlzari_test_decode (packlzari_test_handler_decode_size));
    TEST_CHECK (packlzari_test_count == packlzari_test_csize);

    // The sample again and again.
    unsigned int written = 0;
    packlzari_test_offset = 0;
    TEST_CHECK (packlzari_encode_init (packlzari_test_handler_encode));
    // Bounded by output, not input: the offset stays 0 for the first three writes (84 bytes), and
    // coding starts in the fourth, when the look-ahead reaches 96.
    while (packlzari_test_offset < enough)
    {
        TEST_CHECK (packlzari_encode_write (packlzari_test_cdata, packlzari_test_csize));
        written += packlzari_test_csize;
    }
    TEST_CHECK (packlzari_encode_term ());
    packlzari_test_trace ("pack-enc: in=%u, out=%u\n", written, packlzari_test_offset);
    TEST_CHECK (packlzari_test_decode (packlzari_test_handler_decode_data));
    TEST_CHECK (packlzari_test_count == written);

    // Random bytes in random pieces of 0 to 63 bytes.
    std::array<unsigned char, 64> piece;
    written = 0;
    packlzari_test_offset = 0;
    util_rand_seed (676144);
    TEST_CHECK (packlzari_encode_init (packlzari_test_handler_encode));
    while (packlzari_test_offset < enough)
    {
        // The mask keeps length within piece. Odd lengths make writes end in the middle of an
        // item, which the encoder must resume, and a length of 0 must change nothing.
        const unsigned int length = util_rand () & 0x3FU;
        for (unsigned int i = 0; i < length; i++)
            piece [i] = static_cast<unsigned char> (util_rand () & 0xFFU);
        TEST_CHECK (packlzari_encode_write (piece.data (), length));
        written += length;
    }
    TEST_CHECK (packlzari_encode_term ());
    packlzari_test_trace ("pack-enc: in=%u, out=%u\n", written, packlzari_test_offset);
    TEST_CHECK (packlzari_test_decode (packlzari_test_handler_decode_size));
    // The random bytes are not kept, so only their number can be compared.
    TEST_CHECK (packlzari_test_count == written);

    util_buffer_reset ();
    return 0;
}
