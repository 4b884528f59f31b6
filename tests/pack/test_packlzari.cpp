// The codec as its callers see it: known streams, streaming in any pieces,
// round trips, refused bytes, the state record in the buffer pool, damaged
// streams, tracing and the self-test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/mod_packlzari.h"
#include "pack/mod_packlzari_state.h"
#include "support/emu_fixture.h"
#include "tests/pack/lzari_codec.h"
#include "util/mod_util.h"

namespace
{
using namespace lzari_test;

// 28 bytes, shorter than the 96-byte look-ahead, so the encoder produces its whole stream when it
// is finished and nothing during the write.
const std::string SENTENCE = "$GPGGA,,,,,,0,00,,,,,,,*66\r\n";
// 23 bytes, the same size the self-test has to report for its sample further down.
const bytes SENTENCE_STREAM = {0xe5, 0x84, 0x69, 0x50, 0x70, 0xc2, 0xa6, 0x11, 0xbe, 0xe3, 0xdd, 0xe3,
                               0xd3, 0xd0, 0x6e, 0xca, 0x61, 0x32, 0xfd, 0xb9, 0xfc, 0x2c, 0x80};

std::string repeated (const std::string &text, unsigned int count)
{
    std::string out;
    for (unsigned int i = 0; i < count; i++)
        out += text;
    return out;
}

// Adds nothing to EmuManual but the suite name. The alias below runs on the same fixture under a
// name ending in DeathTest, which googletest runs ahead of the other suites.
class PackLzari : public EmuManual
{
};

using PackLzariDeathTest = PackLzari;

// Holds both directions to fixed bytes. A round trip alone would still pass if encoder and decoder
// changed in the same way, while streams stored earlier could no longer be read.
TEST_F (PackLzari, KnownInputsGiveTheirExactStreams)
{
    struct
    {
        const char *legend;
        std::string input;
        // Expected from the encoder and then fed to the decoder, so a wrong encoder does not hide
        // what the decoder makes of the right stream.
        bytes stream;
    } const rows [] = {
        {"no input: nothing at all, not even the end code", "", {}},
        {"one byte", "A", {0xcf, 0xb9, 0xc0}},
        {"one sentence", SENTENCE, SENTENCE_STREAM},
        {"240 spaces: matches into the window's initial spaces",
         std::string (240, ' '),
         {0x01, 0x1d, 0x8a, 0x7e, 0x81, 0x02, 0x0c, 0x80}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // For the empty row feed makes no write call at all: init is followed directly by
        // finishing, which has to return TRUE and output nothing.
        const result_t packed = compress (to_bytes (row.input));
        // compress returns before collecting anything when init fails, so the result would have an
        // empty output, and that would match the first row's stream.
        ASSERT_TRUE (packed.init);
        EXPECT_TRUE (packed.write);
        EXPECT_TRUE (packed.term);
        EXPECT_EQ (packed.out, row.stream);
        // The codec hands its output on one byte per handler call; the refusal test below relies
        // on this when it takes a call's index for a byte's index.
        EXPECT_EQ (packed.bad_sizes, 0U);

        const result_t unpacked = decompress (row.stream);
        EXPECT_TRUE (unpacked.write);
        EXPECT_TRUE (unpacked.term);
        EXPECT_EQ (unpacked.out, to_bytes (row.input));
        EXPECT_EQ (unpacked.bad_sizes, 0U);
    }
}

// 12 * 28 = 336 bytes go in. The first sentence costs about what it costs alone, and the eleven
// repeats together raise the stream from 23 bytes to 30.
TEST_F (PackLzari, TwelveSentencesShareTheStreamOfOneAndAddSevenBytes)
{
    const bytes input = to_bytes (repeated (SENTENCE, 12));
    const result_t packed = compress (input);
    ASSERT_TRUE (packed.term);
    // Has to stop the test on a mismatch: std::equal below takes no end for the second range and
    // would read 21 bytes from a shorter output.
    ASSERT_EQ (packed.out.size (), 30U);
    // Compares 21 of the 23 bytes. Towards its end the single sentence's stream already holds its
    // end code, where this one goes on with the other eleven sentences.
    EXPECT_TRUE (std::equal (SENTENCE_STREAM.begin (), SENTENCE_STREAM.begin () + 21, packed.out.begin ()));
    EXPECT_EQ (decompress (packed.out).out, input);
}

// The whole input in one write is the reference, and each split has to give the same bytes. The
// splits crowd around the 96th byte because coding starts there, so a write can end just before
// it, on it or just after it.
TEST_F (PackLzari, OutputDoesNotDependOnHowTheInputIsSplit)
{
    struct
    {
        const char *legend;
        bytes input;
    } const inputs [] = {
        {"NMEA text", nmea_text (3000)},
        {"random bytes", random_bytes (1000, 7)},
        {"one sentence", to_bytes (SENTENCE)},
    };
    for (const auto &in : inputs)
    {
        SCOPED_TRACE (in.legend);
        const result_t whole = compress (in.input);
        ASSERT_TRUE (whole.term);
        struct
        {
            const char *legend;
            // feed cuts a piece to what is left and writes any remainder in one piece. With the
            // 28-byte sentence {95, 1} becomes a write of 28 bytes and an empty one; with 3000
            // bytes it becomes 95, 1 and 2904. Empty writes have to return TRUE and leave the
            // stream as it was.
            std::vector<std::size_t> pieces;
        } const splits [] = {
            {"byte by byte", byte_by_byte (in.input.size ())},
            {"95, then the 96th byte alone", {95, 1}},
            {"the first 96 bytes in one piece", {96}},
            {"empty pieces around the 96th byte", {0, 50, 0, 46, 0, 0, 1, 0}},
            {"random pieces with empty ones", random_pieces (in.input.size (), 40, 3)},
            {"large random pieces", random_pieces (in.input.size (), 700, 4)},
        };
        for (const auto &split : splits)
        {
            SCOPED_TRACE (split.legend);
            const result_t pieces = compress (in.input, split.pieces);
            EXPECT_TRUE (pieces.write);
            EXPECT_TRUE (pieces.term);
            EXPECT_EQ (pieces.out, whole.out);
        }
    }
}

// Calls the codec directly instead of through compress, because the handler's call count has to be
// read between single writes.
TEST_F (PackLzari, NothingIsOutputBeforeTheLookAheadIsFull)
{
    const bytes input = nmea_text (200);
    // The sink is one static object that keeps the counts of the previous run, so it has to be
    // cleared before the encoder starts.
    sink_reset ();
    ASSERT_TRUE (packlzari_encode_init (sink_handler));
    for (unsigned int i = 0; i < 95; i++)
        ASSERT_TRUE (packlzari_encode_write (&input [i], 1));
    EXPECT_EQ (sink ().calls, 0U);
    // The 96th byte codes the first item, and the bits it decided go out
    // with the next ones.
    ASSERT_TRUE (packlzari_encode_write (&input [95], 1));
    ASSERT_TRUE (packlzari_encode_write (&input [96], 1));
    EXPECT_GT (sink ().calls, 0U);

    // A stream shorter than the look-ahead is coded when it is finished.
    sink_reset ();
    // The stream begun above was never finished. Starting again drops it, and none of its bytes
    // may turn up in the new one.
    ASSERT_TRUE (packlzari_encode_init (sink_handler));
    ASSERT_TRUE (packlzari_encode_write (input.data (), 95));
    EXPECT_EQ (sink ().calls, 0U);
    ASSERT_TRUE (packlzari_encode_term ());
    EXPECT_GT (sink ().calls, 0U);
    // Has to be a copy: decompress clears the sink before it starts.
    const bytes stream = sink ().data;
    EXPECT_EQ (decompress (stream).out, bytes (input.begin (), input.begin () + 95));
}

// The lengths run from nothing, through those coded entirely on finishing, to those coded partly
// during the write. Five kinds of 201 lengths make 1005 inputs, each decoded both whole and byte
// by byte.
TEST_F (PackLzari, EveryLengthUpTo200RoundTrips)
{
    struct
    {
        const char *legend;
        // In the 'ab' row a match can start two bytes back and be longer than two, so the decoder
        // reads bytes it has just written. That works only if it copies one byte at a time, as
        // step_decode does, and not as a block.
        bytes source;
    } const kinds [] = {
        {"random bytes", random_bytes (200, 11)},
        {"NMEA text", nmea_text (200)},
        {"one byte repeated", bytes (200, 'x')},
        {"zero bytes, like the window's initial upper part", bytes (200, 0)},
        {"'ab' repeated: matches that overlap what they produce", to_bytes (repeated ("ab", 100))},
    };
    for (const auto &kind : kinds)
    {
        for (std::size_t n = 0; n <= 200; n++)
        {
            SCOPED_TRACE (std::string (kind.legend) + ", length " + std::to_string (n));
            const bytes input (kind.source.begin (), kind.source.begin () + static_cast<std::ptrdiff_t> (n));
            const result_t packed = compress (input);
            ASSERT_TRUE (packed.term);
            // An empty input gives an empty stream, and any other gives at least one byte, so an
            // empty stream stands for empty input and nothing else.
            EXPECT_EQ (packed.out.empty (), n == 0);
            const result_t whole = decompress (packed.out);
            EXPECT_TRUE (whole.write);
            EXPECT_TRUE (whole.term);
            ASSERT_EQ (whole.out, input);
            // One byte per write makes the decoder stop and resume at each byte boundary of the
            // stream.
            const result_t bytewise = decompress (packed.out, byte_by_byte (packed.out.size ()));
            EXPECT_TRUE (bytewise.term);
            EXPECT_EQ (bytewise.out, input);
        }
    }
}

TEST_F (PackLzari, LargeInputsRoundTrip)
{
    struct
    {
        const char *legend;
        bytes input;
        // An upper bound, not an expected value: 1.02 allows 102000 bytes for the 100000 random
        // ones, and 0.02 allows 2000 bytes for a run of the same length.
        double max_ratio; // compressed size / input size
    } const rows [] = {
        {"random bytes grow only slightly", random_bytes (100000, 5), 1.02},
        {"NMEA text", nmea_text (200000), 0.6},
        {"a long run of one byte", bytes (100000, 'x'), 0.02},
        {"a long run of zeros", bytes (100000, 0), 0.02},
        {"'ab' repeated", to_bytes (repeated ("ab", 50000)), 0.02},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // Pieces of up to 2000 bytes, some of them empty. The decoder below gets its stream split
        // independently of how the encoder's input was.
        const result_t packed = compress (row.input, random_pieces (row.input.size (), 2000, 9));
        ASSERT_TRUE (packed.write);
        ASSERT_TRUE (packed.term);
        EXPECT_LE (static_cast<double> (packed.out.size ()),
                   row.max_ratio * static_cast<double> (row.input.size ()));
        const result_t unpacked = decompress (packed.out, random_pieces (packed.out.size (), 500, 10));
        EXPECT_TRUE (unpacked.write);
        EXPECT_TRUE (unpacked.term);
        // Compared inside EXPECT_TRUE, so a failure reports just that the two differ and prints
        // none of their bytes.
        EXPECT_TRUE (unpacked.out == row.input);
    }
}

// A size cut to 16 bits would turn 70000 into 70000 - 65536 = 4464 and silently drop the rest of
// the write. The reference is the same input in writes of 30000, 30000 and the remaining 10000
// bytes, each below that limit.
TEST_F (PackLzari, WritesOfMoreThan65535BytesAreTakenWhole)
{
    const bytes input = nmea_text (70000);
    const result_t whole = compress (input);
    const result_t pieces = compress (input, {30000, 30000});
    ASSERT_TRUE (whole.term);
    EXPECT_EQ (whole.out, pieces.out);
    const result_t unpacked = decompress (whole.out);
    EXPECT_TRUE (unpacked.out == input);

    // The decoder too: a stream of more than 65535 bytes in one write.
    const bytes noise = random_bytes (70000, 8);
    const result_t packed_noise = compress (noise);
    // Makes sure the next line tests what it is meant to: if the noise had packed to 65535 bytes
    // or fewer, the decoder would not see a write above the limit.
    ASSERT_GT (packed_noise.out.size (), 65535U);
    EXPECT_TRUE (decompress (packed_noise.out).out == noise);
}

// Needs the shared recordings and is skipped, not failed, where there are none.
TEST_F (PackLzari, RecordedNmeaRoundTripsAndShrinks)
{
    const std::vector<std::filesystem::path> files = recorded_nmea_files ();
    if (files.empty ())
        GTEST_SKIP () << "no NMEA recordings in " << ZENDREL_SHARED_DATA
                      << "/nmea: the shared data is not present";

    // The sizes are added up over all files and the limit applies to the sums, so a single short
    // or unusual recording may shrink less than by half.
    std::size_t total_in = 0;
    std::size_t total_out = 0;
    for (const auto &file : files)
    {
        SCOPED_TRACE (file.filename ().string ());
        const bytes input = read_file (file);
        // Written line by line, as the logger writes its output.
        const result_t packed = compress (input, line_pieces (input));
        ASSERT_TRUE (packed.write);
        ASSERT_TRUE (packed.term);
        const result_t unpacked = decompress (packed.out);
        EXPECT_TRUE (unpacked.term);
        EXPECT_TRUE (unpacked.out == input);
        total_in += input.size ();
        total_out += packed.out.size ();
    }
    // Literals alone would take more than half.
    EXPECT_LT (static_cast<double> (total_out), 0.5 * static_cast<double> (total_in));
}

// Once the handler returns FALSE, the call that produced the byte has to return FALSE too, without
// handing on another. compress and decompress do not finish after a failed write, so a row with
// write false has term false as well.
TEST_F (PackLzari, ARefusedByteFailsTheCallThatProducedItAtOnce)
{
    const bytes text = nmea_text (400);
    // One handler call per byte makes this the number of calls of an unrefused run; its half and
    // its last index give the positions refused below.
    const std::size_t stream_size = compress (text).out.size ();
    struct
    {
        const char *legend;
        bytes input;
        // Index of the refused call, counted from 0. Which codec call fails follows from when that
        // byte leaves the encoder: the input "A" has three bytes of output, all from finishing, so
        // its write still succeeds.
        std::size_t refuse_at;
        bool write;
        bool term;
    } const rows [] = {
        {"the first byte of a long input comes from a write", text, 0, false, false},
        {"a byte in the middle", text, stream_size / 2, false, false},
        {"the last byte comes from finishing", text, stream_size - 1, true, false},
        {"a short input has all its bytes from finishing", to_bytes ("A"), 0, true, false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        const result_t r = compress (row.input, {}, row.refuse_at);
        EXPECT_EQ (r.write, row.write);
        EXPECT_EQ (r.term, row.term);
        // sink_handler counts the refused call too. Refusing index 0 therefore leaves a count of
        // 1, and a higher count means the codec went on after the refusal.
        EXPECT_EQ (r.calls, row.refuse_at + 1) << "the handler was called again after refusing";
    }

    // The decoder: a refused decoded byte fails the write (or the
    // completion) that decoded it, and nothing follows.
    const bytes stream = compress (text).out;
    // First, middle and last decoded byte: 0, 200 and 399 of the 400.
    for (const std::size_t refuse_at : {std::size_t{0}, text.size () / 2, text.size () - 1})
    {
        SCOPED_TRACE ("decoder refusing byte " + std::to_string (refuse_at));
        const result_t r = decompress (stream, byte_by_byte (stream.size ()), refuse_at);
        // With one stream byte per write, the last decoded bytes may come from a write or from
        // completion, so the check asks for a failure in either one.
        EXPECT_FALSE (r.write && r.term);
        EXPECT_EQ (r.calls, refuse_at + 1);
    }
    // In a single write the first decoded byte certainly falls into that write, so here the write
    // itself has to fail.
    const result_t first = decompress (stream, {}, 0);
    EXPECT_FALSE (first.write);
}

// The record starts at the next multiple of 4 behind whatever the pool already holds, and padding
// and record have to fit together. Each row is tried with both starts, since either may be the one
// that takes the record.
TEST_F (PackLzari, RecordFitsBehindEveryCacheSizeUpTo18792)
{
    struct
    {
        const char *legend;
        // Bytes taken before the start. 5 puts the record at 8; 18789 and 18791 both put it at
        // 18792, the last offset that fits. 18793 would need 18796, which is too far.
        unsigned int taken_before;
        bool fits;
    } const rows [] = {
        {"empty pool", 0, true},
        {"an odd block before: 3 bytes of padding", 5, true},
        {"the largest cache with compression", 18792, true},
        {"one byte more", 18793, false},
        {"padding of 1 still fits", 18791, true},
        {"padding of 3 still fits", 18789, true},
        {"a full pool", UTIL_BUFFER_SIZE, false},
    };
    using init_t = boolean (*) (packlzari_output_handler_t);
    const struct
    {
        const char *legend;
        init_t init;
    } starts [] = {{"encoder", packlzari_encode_init}, {"decoder", packlzari_decode_init}};
    for (const auto &start : starts)
    {
        for (const auto &row : rows)
        {
            SCOPED_TRACE (std::string (start.legend) + ": " + row.legend);
            // The record of the last start lies at the pool's start, so that
            // it does not end where this row's block ends.
            util_buffer_reset ();
            ASSERT_TRUE (packlzari_encode_init (sink_handler));
            util_buffer_reset ();
            unsigned char *const pool = util_buffer_get ();
            ASSERT_NE (util_buffer_alloc (row.taken_before), nullptr);
            // The start has to report a lack of room by returning FALSE, without halting.
            EXPECT_EQ (start.init (sink_handler) != FALSE, row.fits);
            if (!row.fits)
            {
                // A request for 0 bytes returns the pool's current end and takes nothing. After a
                // failed start that end must not have moved, not even by the padding.
                EXPECT_EQ (util_buffer_alloc (0), pool + row.taken_before) << "the pool changed";
                continue;
            }
            const auto *record = reinterpret_cast<const unsigned char *> (packlzari::packlzari_state);
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (record) % 4U, 0U);
            EXPECT_GE (record, pool + row.taken_before);
            EXPECT_LE (record + PACKLZARI_STATE_SIZE, pool + UTIL_BUFFER_SIZE);
            // The record has to be the pool's last block with nothing behind it, which is what
            // lets a later start use it again.
            EXPECT_EQ (util_buffer_alloc (0), record + PACKLZARI_STATE_SIZE);
            // compress starts the encoder once more. Behind 18792 bytes there is no room for a
            // second record, so this works only because the start reuses the one just taken.
            const result_t packed = compress (to_bytes (SENTENCE));
            EXPECT_EQ (packed.out, SENTENCE_STREAM);
        }
    }
}

// Encoder and decoder share one record, so switching between them must not use up the pool. It
// also means that a start of either ends whatever stream the other had open.
TEST_F (PackLzari, RecordIsReusedWhileItIsThePoolsLastBlock)
{
    ASSERT_TRUE (packlzari_encode_init (sink_handler));
    const packlzari::state_t *const record = packlzari::packlzari_state;
    // Notes where the pool ends without taking anything; a real allocation here would stop the
    // record from being the last block.
    unsigned char *const next = util_buffer_alloc (0);
    ASSERT_TRUE (packlzari_decode_init (sink_handler));
    ASSERT_TRUE (packlzari_encode_init (sink_handler));
    EXPECT_EQ (packlzari::packlzari_state, record);
    EXPECT_EQ (util_buffer_alloc (0), next);
}

TEST_F (PackLzari, RecordIsTakenAfreshAfterThePoolWasReset)
{
    ASSERT_TRUE (packlzari_encode_init (sink_handler));
    // The cache is terminated (the pool is reset) and started again: its
    // new buffer lies where the old record was.
    util_buffer_reset ();
    unsigned char *const cache = util_buffer_alloc (4096);
    ASSERT_NE (cache, nullptr);
    // A pattern to recognise later: a codec still using its old record would overwrite part of it.
    std::fill (cache, cache + 4096, 0xA5);

    // Long enough to send much more than one look-ahead through the encoder and the decoder before
    // the pattern is checked.
    const bytes input = nmea_text (5000);
    const result_t packed = compress (input);
    ASSERT_TRUE (packed.term);
    EXPECT_TRUE (decompress (packed.out).out == input);
    EXPECT_TRUE (std::all_of (cache, cache + 4096, [] (unsigned char c) { return c == 0xA5; }))
        << "the codec wrote into the cache's buffer";
    // The new record has to lie entirely behind the cache, not merely leave the pattern intact.
    EXPECT_GE (reinterpret_cast<const unsigned char *> (packlzari::packlzari_state), cache + 4096);
}

// Both runs include writing and finishing, so the exact comparison also shows that these print
// nothing while tracing is on.
TEST_F (PackLzari, OnlyTheStartsAreTraced)
{
    for (const boolean trace : {TRUE, FALSE})
    {
        SCOPED_TRACE (trace ? "tracing" : "not tracing");
        debug_trace = trace;
        testing::internal::CaptureStdout ();
        const result_t packed = compress (nmea_text (300));
        const result_t unpacked = decompress (packed.out);
        const std::string printed = testing::internal::GetCapturedStdout ();
        // Switched off before the checks, so that the global flag does not stay set for the tests
        // that follow.
        debug_trace = FALSE;
        EXPECT_TRUE (unpacked.term);
        EXPECT_EQ (printed, trace ? "packlzari_encode_init\npacklzari_decode_init\n" : "");
    }
}

// Breaking the order of calls halts the program instead of returning FALSE, even for a finish with
// nothing written before it. The second argument is the condition that the halt has to name.
TEST_F (PackLzariDeathTest, WriteOrFinishBeforeAnyStartHalts)
{
    // Each statement runs in a fresh process, where no stream was started.
    const unsigned char byte = 0;
    EXPECT_HALT ((void) packlzari_encode_write (&byte, 1), "packlzari_state != NULL");
    EXPECT_HALT ((void) packlzari_encode_term (), "packlzari_state != NULL");
    EXPECT_HALT ((void) packlzari_decode_write (&byte, 1), "packlzari_state != NULL");
    EXPECT_HALT ((void) packlzari_decode_term (), "packlzari_state != NULL");
}

// The decoder has to be able to run out of input anywhere, even between a match's length and its
// position, and go on from there with the next write.
TEST_F (PackLzari, DecoderGivesTheSameOutputForAnyPieces)
{
    const bytes input = nmea_text (5000, 2);
    const bytes stream = compress (input).out;
    struct
    {
        const char *legend;
        std::vector<std::size_t> pieces;
    } const splits [] = {
        {"whole", {}},
        {"byte by byte", byte_by_byte (stream.size ())},
        {"random pieces with empty ones", random_pieces (stream.size (), 30, 12)},
    };
    for (const auto &split : splits)
    {
        SCOPED_TRACE (split.legend);
        const result_t r = decompress (stream, split.pieces);
        EXPECT_TRUE (r.write);
        EXPECT_TRUE (r.term);
        EXPECT_EQ (r.bad_sizes, 0U);
        EXPECT_TRUE (r.out == input);
    }
}

TEST_F (PackLzari, DecoderIgnoresBytesAfterTheEndCode)
{
    const bytes input = nmea_text (700);
    const bytes stream = compress (input).out;
    bytes trailing = stream;
    const bytes garbage = random_bytes (50, 13);
    trailing.insert (trailing.end (), garbage.begin (), garbage.end ());

    // The end code and the 50 extra bytes arrive in the same write: decoding has to stop in the
    // middle of the buffer and still return TRUE.
    const result_t same_call = decompress (trailing);
    EXPECT_TRUE (same_call.write);
    EXPECT_TRUE (same_call.term);
    EXPECT_TRUE (same_call.out == input);

    // The extra bytes come after the end code was reached: an empty write, one of 20 bytes and
    // feed's remainder of 30. Each has to be accepted without output, and completion still
    // succeeds.
    const result_t later_call = decompress (trailing, {stream.size (), 0, 20});
    EXPECT_TRUE (later_call.write);
    EXPECT_TRUE (later_call.term);
    EXPECT_TRUE (later_call.out == input);
}

// Completion feeds two 0xFF bytes, so it cannot go by the number of bits alone: one stream byte
// plus those two is 24 bits, more than the first 17, and yet it has to fail. Two stream bytes are
// 16 bits, one short. In the last row the added bytes are just more ones, which do not lead to the
// end code either.
TEST_F (PackLzari, CompletingAnIncompleteStreamFails)
{
    struct
    {
        const char *legend;
        bytes stream;
        bool term;
    } const rows [] = {
        {"nothing written: the empty stream", {}, true},
        {"one byte: fewer than the first 17 bits", {0xcf}, false},
        {"two bytes: fewer than the first 17 bits", {0xcf, 0xb9}, false},
        {"all ones: the end code lies at the bottom of the interval", bytes (40, 0xFF), false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        EXPECT_EQ (decompress (row.stream).term, row.term);
    }
}

// Checks how the decoder behaves on input no encoder wrote. The decoded bytes may be wrong; what
// counts is that it comes to an end, that its writes succeed and that the result does not depend
// on the split.
TEST_F (PackLzari, DecoderStaysSafeOnDamagedStreams)
{
    // Random streams, fed whole and byte by byte: same bytes, same result.
    for (unsigned int seed = 0; seed < 300; seed++)
    {
        SCOPED_TRACE ("random stream " + std::to_string (seed));
        // Seeds divisible by 7 give their own value as the length, from an empty stream for 0 up
        // to 294 bytes; the others give 1 to 97 bytes, for example 1 + 150 % 97 = 54 for seed 150.
        const bytes stream = random_bytes (seed % 7 == 0 ? seed : 1 + seed % 97, seed);
        const result_t whole = decompress (stream);
        const result_t bytewise = decompress (stream, byte_by_byte (stream.size ()));
        EXPECT_TRUE (whole.write);
        EXPECT_EQ (whole.term, bytewise.term);
        EXPECT_TRUE (whole.out == bytewise.out);
    }

    // Every cut of a real stream: what comes out before completion is the
    // start of the original; completion then ends either way.
    const bytes input = nmea_text (1500, 4);
    const bytes stream = compress (input).out;
    for (std::size_t cut = 0; cut < stream.size (); cut++)
    {
        SCOPED_TRACE ("stream cut to " + std::to_string (cut) + " bytes");
        sink_reset ();
        ASSERT_TRUE (packlzari_decode_init (sink_handler));
        EXPECT_TRUE (packlzari_decode_write (stream.data (), static_cast<unsigned int> (cut)));
        // Taken before completion, whose added 0xFF bytes may decode to something that was never
        // in the input.
        const bytes before = sink ().data;
        // Stops the test if more came out than went in, since std::equal below would then read
        // past the end of input.
        ASSERT_LE (before.size (), input.size ());
        EXPECT_TRUE (std::equal (before.begin (), before.end (), input.begin ()));
        (void) packlzari_decode_term ();
    }

    // Single flipped bits anywhere in a real stream.
    std::mt19937 rng (21);
    for (unsigned int i = 0; i < 400; i++)
    {
        // Each round starts from the intact stream, so exactly one bit is wrong and the damage
        // does not add up.
        bytes damaged = stream;
        damaged [rng () % damaged.size ()] ^= static_cast<unsigned char> (1U << (rng () % 8));
        SCOPED_TRACE ("flipped bit, round " + std::to_string (i));
        const result_t r = decompress (damaged);
        // A write does not report damage: with a handler that accepts every byte it returns TRUE.
        // Only completion may fail, and with a flipped bit it may do either, so term is not
        // checked.
        EXPECT_TRUE (r.write);
    }
}

// step_decode is the reference. Its output and result are recorded once per stream, and the
// decoder has to match both for three splits, including the wrong bytes that a damaged stream
// gives.
TEST_F (PackLzari, DecoderHandsOnExactlyWhatTheStepByStepRulesGive)
{
    // Streams of every kind, damaged ones above all: the decoder's output
    // and completion, for any split of the input, are those of the single
    // renormalisation steps reading one bit at a time.
    struct row_t
    {
        std::string legend;
        bytes stream;
    };
    std::vector<row_t> rows;
    const bytes text = nmea_text (3000, 7);
    const bytes good = compress (text).out;
    rows.push_back ({"a whole stream", good});
    // Cuts of 1 and 2 bytes are too short to start decoding, 3 bytes is the shortest that does,
    // and the last two cut into the very end of the stream.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17}, good.size () / 2,
                            good.size () - 2, good.size () - 1})
        rows.push_back (
            {"cut to " + std::to_string (cut) + " bytes", bytes (good.begin (), good.begin () + cut)});
    std::mt19937 rng (5);
    for (unsigned int i = 0; i < 60; i++)
    {
        bytes damaged = good;
        damaged [rng () % damaged.size ()] ^= static_cast<unsigned char> (1U << (rng () % 8));
        rows.push_back ({"flipped bit " + std::to_string (i), damaged});
    }
    // The lengths are spread over 1 to 400 bytes: seed 30 gives 1 + 390 = 391, seed 31 gives 1 +
    // 403 % 400 = 4.
    for (unsigned int seed = 0; seed < 60; seed++)
        rows.push_back ({"random bytes " + std::to_string (seed), random_bytes (1 + seed * 13 % 400, seed)});
    // Runs that keep the interval across the middle for long (many steps in
    // one renormalisation) or at one end.
    for (const unsigned int fill : {0x00U, 0xFFU, 0x7FU, 0x80U, 0x55U, 0xAAU})
    {
        bytes run (300, static_cast<unsigned char> (fill));
        // All runs share their first byte, so they differ only from the second byte on.
        run [0] = 0x80;
        rows.push_back ({"run of " + std::to_string (fill), run});
    }
    for (const row_t &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // step_decode passes its bytes straight to the handler and does not clear the sink as
        // decompress does.
        sink_reset ();
        const boolean term = step_decode (row.stream, sink_handler);
        // Copied before the splits run, because each decompress empties the sink. step_decode also
        // works in the codec's shared record, so it has to be done before the decoder starts.
        const bytes expected = sink ().data;
        const struct
        {
            const char *legend;
            std::vector<std::size_t> pieces;
        } splits [] = {
            {"whole", {}},
            {"byte by byte", byte_by_byte (row.stream.size ())},
            {"random pieces", random_pieces (row.stream.size (), 9, 3)},
        };
        for (const auto &split : splits)
        {
            SCOPED_TRACE (split.legend);
            const result_t r = decompress (row.stream, split.pieces);
            EXPECT_TRUE (r.write);
            EXPECT_EQ (r.term, term != FALSE);
            EXPECT_TRUE (r.out == expected);
        }
    }
}

// Reads the self-test's trace to see what it really ran: four groups of four lines, each holding
// the encoder's start and totals, then the decoder's start and totals.
TEST_F (PackLzari, SelfTestPassesAndResetsThePool)
{
    debug_trace = TRUE;
    testing::internal::CaptureStdout ();
    const test_result_t result = packlzari_test ();
    const std::string printed = testing::internal::GetCapturedStdout ();
    debug_trace = FALSE;
    EXPECT_EQ (result, 0);
    // The pool's end is back at its beginning, so the self-test has left neither its buffer nor
    // the record behind.
    EXPECT_EQ (util_buffer_alloc (0), util_buffer_get ());

    // Four encodings, each followed by its decoding, which reads what the
    // encoding wrote and gives back what it read.
    std::vector<std::string> lines;
    // Collects the text before each line feed; anything after the last one would be left out.
    for (std::size_t start = 0, end; (end = printed.find ('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back (printed.substr (start, end - start));
    // Stops here on any other count, since the loop below reads up to lines [k + 3] and the checks
    // after it need the first three inputs.
    ASSERT_EQ (lines.size (), 16U) << printed;
    std::vector<unsigned int> inputs;
    for (std::size_t k = 0; k < lines.size (); k += 4)
    {
        SCOPED_TRACE ("encoding " + std::to_string (k / 4 + 1));
        // Zeroed so that a line sscanf cannot parse leaves defined values for the comparisons
        // below.
        unsigned int enc_in = 0;
        unsigned int enc_out = 0;
        unsigned int dec_in = 0;
        unsigned int dec_out = 0;
        EXPECT_EQ (lines [k], "packlzari_encode_init");
        EXPECT_EQ (std::sscanf (lines [k + 1].c_str (), "pack-enc: in=%u, out=%u", &enc_in, &enc_out), 2);
        EXPECT_EQ (lines [k + 2], "packlzari_decode_init");
        EXPECT_EQ (std::sscanf (lines [k + 3].c_str (), "pack-dec: in=%u, out=%u", &dec_in, &dec_out), 2);
        EXPECT_EQ (dec_in, enc_out);
        EXPECT_EQ (dec_out, enc_in);
        inputs.push_back (enc_in);
        // The second group encodes the 28-byte sample once, so its size is that of
        // SENTENCE_STREAM.
        if (k == 4)
        {
            EXPECT_EQ (enc_out, 23U) << "the sample's stream";
        }
        // The third and fourth groups encode until their output has nearly filled the compressed
        // buffer, so a short result means that they stopped early.
        if (k >= 8)
        {
            EXPECT_GE (enc_out, 3584U) << "the buffer was filled far enough";
        }
    }
    EXPECT_EQ (inputs [0], 0U);
    EXPECT_EQ (inputs [1], 28U);
    // The third input has to be a multiple of the sample's 28 bytes, which a sample written only
    // in part would break.
    EXPECT_EQ (inputs [2] % 28U, 0U) << "whole samples";
}

TEST_F (PackLzari, SelfTestFailsWithoutRoomInThePool)
{
    // Leaves 4096 bytes, too few for the compressed buffer and the record together, so the
    // self-test has to fail at the start of the encoder.
    ASSERT_NE (util_buffer_alloc (UTIL_BUFFER_SIZE - 4096), nullptr);
    EXPECT_NE (packlzari_test (), 0) << "no room for the state record";
    // Gives back the block taken above, without which the whole pool could not be requested next.
    // The second case then fails earlier, at the self-test's own buffer.
    util_buffer_reset ();
    ASSERT_NE (util_buffer_alloc (UTIL_BUFFER_SIZE), nullptr);
    EXPECT_NE (packlzari_test (), 0) << "no room for the compressed buffer";
}
} // namespace
