// LZARI throughput on NMEA text, beside zlib's deflate at level 6 on the
// same data in the same run.
//
// Input: every recording in ZENDREL_SHARED_DATA/nmea concatenated (about
// 3.7 MB); when the recordings are absent, 3 MB of generated NMEA sentences. Rates are MB/s of uncompressed
// data (encoding: bytes in; decoding: bytes out). The counter "ratio" is compressed size / input size.
//
// BM_LzariDecodeStepByStep is the decoder's baseline: the same stream
// decoded one renormalisation step and one bit at a time.
//
// BM_LzariCoderAlone codes the very items the encoder chose for the input
// (literals, match lengths and positions) with the model and arithmetic
// coder only, without finding any match: the least time any encoder of this
// stream format needs for the input. BM_LzariTreesAlone is the other part:
// the match finder's tree work for every input byte, without coding.
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "hal/emu/mod_lpc21XXemu.h"
#include "pack/lzari_codec.h"
#include "pack/mod_packlzari.h"
#include "pack/mod_packlzari_state.h"
#include "support/recordings.h"
#include "util/mod_util.h"

namespace
{
using lzari_test::bytes;

const bytes &corpus ()
{
    static const bytes data = []
    {
        bytes all;
        for (const auto &file : recorded_nmea_files ())
        {
            const bytes one = lzari_test::read_file (file);
            all.insert (all.end (), one.begin (), one.end ());
        }
        if (all.empty ())
        {
            std::fprintf (stderr, "no recordings in %s: using generated NMEA text\n",
                          recordings_dir ().c_str ());
            all = lzari_test::nmea_text (3U << 20);
        }
        return all;
    }();
    return data;
}

bytes sink;

boolean sink_handler (const unsigned char *data, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
        sink.push_back (data [i]);
    return TRUE;
}

void board_up ()
{
    debug_trace = FALSE;
    emu_test_reset ();
    (void) emu_test_start (FALSE);
    util_init ();
}

// Feeds the corpus in pieces of at most piece bytes.
bool lzari_encode (const bytes &input, std::size_t piece)
{
    sink.clear ();
    if (!packlzari_encode_init (sink_handler))
        return false;
    for (std::size_t offset = 0; offset < input.size (); offset += piece)
    {
        const std::size_t n = std::min (piece, input.size () - offset);
        if (!packlzari_encode_write (input.data () + offset, static_cast<unsigned int> (n)))
            return false;
    }
    return packlzari_encode_term () != FALSE;
}

// range(0): size of the pieces written (80: about one NMEA line per write,
// as the logger writes its output).
void BM_LzariEncode (benchmark::State &state)
{
    board_up ();
    const bytes &input = corpus ();
    sink.reserve (input.size ());
    for (auto _ : state)
    {
        if (!lzari_encode (input, static_cast<std::size_t> (state.range (0))))
            state.SkipWithError ("encoding failed");
        benchmark::DoNotOptimize (sink.data ());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * input.size ()));
    state.counters ["ratio"] = static_cast<double> (sink.size ()) / static_cast<double> (input.size ());
}

// The corpus compressed in one go, for the decoders; false (the benchmark
// then reports the error) when the encoder fails.
bool encoded_corpus (benchmark::State &state, bytes &stream)
{
    const bytes &input = corpus ();
    if (!lzari_encode (input, 65535))
    {
        state.SkipWithError ("encoding failed");
        return false;
    }
    stream = sink;
    sink.reserve (input.size ());
    return true;
}

void BM_LzariDecode (benchmark::State &state)
{
    board_up ();
    const bytes &input = corpus ();
    bytes stream;
    if (!encoded_corpus (state, stream))
        return;
    for (auto _ : state)
    {
        sink.clear ();
        if (!packlzari_decode_init (sink_handler) ||
            !packlzari_decode_write (stream.data (), static_cast<unsigned int> (stream.size ())) ||
            !packlzari_decode_term () || sink.size () != input.size ())
            state.SkipWithError ("decoding failed");
        benchmark::DoNotOptimize (sink.data ());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * input.size ()));
    state.counters ["ratio"] = static_cast<double> (stream.size ()) / static_cast<double> (input.size ());
}

// The decoder as it was before its renormalisation took all steps at once:
// the same stream decoded with the step functions one at a time (bits read
// one by one, the plain binary searches, the model checks): the baseline
// of BM_LzariDecode.
void BM_LzariDecodeStepByStep (benchmark::State &state)
{
    board_up ();
    const bytes &input = corpus ();
    bytes stream;
    if (!encoded_corpus (state, stream))
        return;
    for (auto _ : state)
    {
        sink.clear ();
        if (!lzari_test::step_decode (stream, sink_handler) || sink.size () != input.size ())
            state.SkipWithError ("decoding failed");
        benchmark::DoNotOptimize (sink.data ());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * input.size ()));
}

void BM_DeflateLevel6 (benchmark::State &state)
{
    const bytes &input = corpus ();
    bytes out (compressBound (static_cast<uLong> (input.size ())));
    uLongf out_size = 0;
    for (auto _ : state)
    {
        out_size = static_cast<uLongf> (out.size ());
        if (compress2 (out.data (), &out_size, input.data (), static_cast<uLong> (input.size ()), 6) != Z_OK)
            state.SkipWithError ("deflate failed");
        benchmark::DoNotOptimize (out.data ());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * input.size ()));
    state.counters ["ratio"] = static_cast<double> (out_size) / static_cast<double> (input.size ());
}

void BM_InflateLevel6 (benchmark::State &state)
{
    const bytes &input = corpus ();
    bytes packed (compressBound (static_cast<uLong> (input.size ())));
    uLongf packed_size = static_cast<uLongf> (packed.size ());
    if (compress2 (packed.data (), &packed_size, input.data (), static_cast<uLong> (input.size ()), 6) !=
        Z_OK)
    {
        state.SkipWithError ("deflate failed");
        return;
    }
    bytes out (input.size ());
    for (auto _ : state)
    {
        uLongf out_size = static_cast<uLongf> (out.size ());
        if (uncompress (out.data (), &out_size, packed.data (), packed_size) != Z_OK ||
            out_size != input.size ())
            state.SkipWithError ("inflate failed");
        benchmark::DoNotOptimize (out.data ());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * input.size ()));
    state.counters ["ratio"] = static_cast<double> (packed_size) / static_cast<double> (input.size ());
}

// The items of a stream, read back with the decoder's steps: codes, and
// positions as 1000 + position.
std::vector<unsigned int> items_of (bytes stream)
{
    using namespace packlzari;
    std::vector<unsigned int> items;
    stream.push_back (0xFF);
    stream.push_back (0xFF);
    if (!packlzari_decode_init (sink_handler))
        return items;
    state_t *const state = packlzari_state;
    input_t input = {stream.data (), static_cast<unsigned int> (stream.size ()), 0};
    if (decode_p_pre (state, &input, &state->decode_i))
        return items;
    for (;;)
    {
        decode_p_chr_initial (state);
        if (decode_p_update (state, &input))
            break;
        model_update (state, state->decode_s);
        if (state->decode_c == CODE_END)
            break;
        items.push_back (state->decode_c);
        if (state->decode_c >= N)
        {
            decode_p_pos_initial (state);
            if (decode_p_update (state, &input))
                break;
            items.push_back (1000U + state->decode_p);
        }
    }
    return items;
}

void BM_LzariCoderAlone (benchmark::State &state)
{
    board_up ();
    const bytes &input = corpus ();
    if (!lzari_encode (input, 65535))
    {
        state.SkipWithError ("encoding failed");
        return;
    }
    const bytes stream = sink;
    const std::vector<unsigned int> items = items_of (stream);
    sink.reserve (input.size ());
    for (auto _ : state)
    {
        sink.clear ();
        if (!packlzari_encode_init (sink_handler))
            state.SkipWithError ("no state record");
        packlzari::state_t *const codec = packlzari::packlzari_state;
        for (const unsigned int item : items)
        {
            if (item >= 1000U)
                (void) packlzari::encode_p_pos (codec, static_cast<std::uint16_t> (item - 1000U));
            else
                (void) packlzari::encode_p_chr (codec, static_cast<std::uint16_t> (item));
        }
        (void) packlzari::encode_p_term (codec);
        benchmark::DoNotOptimize (sink.data ());
    }
    if (sink != stream)
        state.SkipWithError ("the items did not code to the same stream");
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * input.size ()));
    state.counters ["items_per_byte"] =
        static_cast<double> (items.size ()) / static_cast<double> (input.size ());
}

// The match finder's share: every input byte removes the oldest window
// position from the trees and inserts the newest, as the encoder does,
// without coding anything.
void BM_LzariTreesAlone (benchmark::State &state)
{
    using namespace packlzari;
    board_up ();
    const bytes &input = corpus ();
    sink.clear ();
    if (!packlzari_encode_init (sink_handler))
    {
        state.SkipWithError ("no state record");
        return;
    }
    state_t *const codec = packlzari_state;
    std::uint32_t found = 0;
    for (auto _ : state)
    {
        node_init (codec);
        std::uint16_t r = HISTORY;
        std::uint16_t s = 0;
        for (const unsigned char c : input)
        {
            node_remove (codec, s);
            codec->buffer [s] = c;
            if (s < MATCH_MAX)
                codec->buffer [s + N] = c;
            s = static_cast<std::uint16_t> ((s + 1U) & (N - 1U));
            r = static_cast<std::uint16_t> ((r + 1U) & (N - 1U));
            node_insert (codec, r, codec->buffer.data (), &codec->match_pos, &codec->match_len);
            found += codec->match_len;
        }
        benchmark::DoNotOptimize (found);
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations () * input.size ()));
}

BENCHMARK (BM_LzariEncode)->Arg (80)->Arg (65535)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LzariCoderAlone)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LzariTreesAlone)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DeflateLevel6)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LzariDecodeStepByStep)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LzariDecode)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_InflateLevel6)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN ();
