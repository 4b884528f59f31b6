// Inside the codec: the symbol and position models, the arithmetic coder's
// renormalisation and last bits and the decoder's search; and the whole
// encoder against a plain, step-by-step rendering of the same rules. The
// match-finding trees have test_packlzari_tree.cpp.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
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
using namespace packlzari;

// Checks an arithmetic-coding LZ packer from the inside, against hand-worked values and against a
// slow reference encoder whose output must match byte for byte. In the reference, inserting a
// position into the search trees leaves the best match behind, the main loop codes a byte or a
// length and distance, and narrowing the interval pushes out bits; the adaptive model changes only
// after each code. Model tests work on the fixture's own record, while tests that emit bits need
// the init call first, because they go through the module's global record and the sink.
class PackLzariModel : public EmuManual
{
  protected:
    // A record of the test's own, all zero.
    std::unique_ptr<state_t> state = std::make_unique<state_t> ();
};

// ---------------------------------------------------------------------------
// A plain rendering of the model, the coder and the match finder, one step
// at a time, with no shortcuts: the reference for the module's encoder.

struct plain_model_t
{
    // Codes are renumbered as symbols 1 to N_CHAR in order of falling frequency; this table and
    // the next are inverses and must change together.
    std::array<unsigned int, N_CHAR> chr_to_sym{};
    std::array<unsigned int, N_CHAR + 1> sym_to_chr{};
    // Frequency per symbol, never rising with the number. Entry 0 stays 0, below every real
    // frequency, and so stops the search in update.
    std::array<unsigned int, N_CHAR + 1> cnt{};
    // cum [k] is the sum of the frequencies of all symbols above k, so cum [0] is the total, cum
    // [N_CHAR] is 0, and symbol k owns the range from cum [k] up to cum [k - 1].
    std::array<unsigned int, N_CHAR + 1> cum{};

    plain_model_t ()
    {
        // Runs downwards because each cum entry is built from the one above it, starting at the
        // zero in cum [N_CHAR].
        for (unsigned int k = N_CHAR; k >= 1; k--)
        {
            sym_to_chr [k] = k - 1;
            chr_to_sym [k - 1] = k;
            cnt [k] = 1;
            cum [k - 1] = cum [k] + 1;
        }
    }

    // Counts one more use of a symbol, which must lie in 1 to N_CHAR. Renumbers it if needed, so a
    // symbol number looked up before the call may be stale after it.
    void update (unsigned int sym)
    {
        // Halving comes before the increment, so the total never passes MAX_CUM. The products in
        // narrow rely on that to fit 32 bits.
        if (cum [0] >= MAX_CUM)
        {
            unsigned int c = 0;
            // Goes from the rarest symbol up, so that c already holds the halved sum of everything
            // above k when cum [k] is set.
            for (unsigned int k = N_CHAR; k > 0; k--)
            {
                cum [k] = c;
                // Rounding up keeps a frequency of 1 at 1; a frequency of 0 would give its symbol
                // an empty interval that could not be coded. It also preserves the falling order.
                cnt [k] = (cnt [k] + 1) / 2;
                c += cnt [k];
            }
            cum [0] = c;
        }
        // Finds the first symbol of the run with the same frequency. Incrementing that one instead
        // of sym keeps the frequencies sorted without moving anything else.
        unsigned int i = sym;
        while (cnt [i] == cnt [i - 1])
            i--;
        if (i < sym)
        {
            // Only the codes trade places; the two frequencies are equal, so cnt and cum need no
            // swap.
            std::swap (sym_to_chr [i], sym_to_chr [sym]);
            chr_to_sym [sym_to_chr [i]] = i;
            chr_to_sym [sym_to_chr [sym]] = sym;
        }
        cnt [i]++;
        // Each symbol below i has the incremented one above it, so its cumulative sum grows by
        // one, as does the total in cum [0].
        while (i > 0)
            cum [--i]++;
    }
};

// Good for one input only: the window, model, interval and output are set by the initialisers and
// not reset by encode.
class plain_encoder_t
{
  public:
    // Keeps two ring positions: r, where the bytes still to be coded begin, and s, the oldest
    // position in the window, which is also the slot for the next input byte. Each round codes the
    // match that the last insert found, then slides both by its length.
    bytes encode (const bytes &in)
    {
        // Empty input yields no bytes at all, not even the end code.
        if (in.empty ())
            return out;
        // N serves as the null link throughout; a dad of N means the position is in no tree.
        for (unsigned int i = 0; i < N; i++)
            dad [i] = N;
        // Entries N + 1 to 2 * N are the roots, one tree for each value of a key's first byte.
        for (unsigned int i = N + 1; i <= 2 * N; i++)
            rson [i] = N;
        // Built from the far end down, with whole-number weights that favour near positions: 10000
        // / 456 = 21 for distance 256, and 10000 / 201 = 49 for distance 1. This table never
        // adapts.
        for (unsigned int i = 0; i <= N; i++)
            pos_cum [N - i] = i == 0 ? 0 : pos_cum [N - i + 1] + 10000 / (N - i + 1 + 200);
        std::fill (buf.begin (), buf.begin () + HISTORY, ' ');
        unsigned int r = HISTORY;
        unsigned int s = 0;
        unsigned int len = 0;
        std::size_t next = 0;
        for (; len < F && next < in.size (); len++)
            buf [r + len] = in [next++];
        // Puts positions in the blank history into the trees, so that spaces at the start of the
        // input can match at once.
        for (unsigned int i = 1; i <= F; i++)
            insert (r - i);
        // Has to be the last insertion, as each one overwrites match_len and match_pos, and the
        // loop codes what this one found.
        insert (r);
        do
        {
            // Near the end the comparison runs on into old bytes past the input; only len bytes
            // are real.
            if (match_len > len)
                match_len = len;
            if (match_len <= THRESHOLD)
            {
                // A match too short to pay is coded as a plain byte, and the window then moves by
                // one.
                match_len = 1;
                code (buf [r]);
            }
            else
            {
                // Lengths share the alphabet with bytes: the shortest match, THRESHOLD + 1, gets
                // code N, the first one after the 256 byte values.
                code (N - 1 - THRESHOLD + match_len);
                narrow (pos_cum.data (), match_pos);
            }
            // Saved because the insertions below overwrite match_len.
            const unsigned int last = match_len;
            unsigned int i = 0;
            for (; i < last && next < in.size (); i++)
            {
                // The old position must leave its tree before its byte changes, or the tree would
                // no longer be in order.
                remove (s);
                buf [s] = in [next++];
                // The start of the ring is repeated behind its end, so that a comparison can read
                // MATCH_MAX bytes from any position without wrapping.
                if (s < MATCH_MAX)
                    buf [s + N] = buf [s];
                s = (s + 1) % N;
                r = (r + 1) % N;
                insert (r);
            }
            // With the input used up, the window still slides but the lookahead shrinks by one
            // each step.
            for (; i < last; i++)
            {
                remove (s);
                s = (s + 1) % N;
                r = (r + 1) % N;
                // Nothing is left to code once len is 0, so no search is needed and the outer loop
                // ends.
                if (--len != 0)
                    insert (r);
            }
        } while (len > 0);
        code (CODE_END);
        // One more pending step makes emit write at least two bits, 10 or 01. They name the
        // quarter just above or just below the middle, which lies wholly inside the final
        // interval.
        shifts++;
        emit (lo >= Q1 ? 1 : 0);
        // A mask back at the top bit means the last byte was already pushed; otherwise the unused
        // low bits go out as zeros.
        if (mask != 0x80)
            out.push_back (byte);
        return out;
    }

  private:
    // Fills bytes from the highest bit down.
    void put (unsigned int bit)
    {
        if (bit != 0)
            byte = static_cast<unsigned char> (byte | mask);
        mask >>= 1;
        if (mask == 0)
        {
            out.push_back (byte);
            byte = 0;
            mask = 0x80;
        }
    }

    // Writes a decided bit and then the pending ones, which are all its opposite: with shifts at
    // 2, a 1 comes out as 1, 0, 0.
    void emit (unsigned int bit)
    {
        put (bit);
        for (; shifts > 0; shifts--)
            put (bit ^ 1);
    }

    // Shrinks the interval to the share of slot off, which must be at least 1, then sends out the
    // bits that are settled. Used for both symbols and distances.
    template <typename Table>
    void narrow (const Table *cum, unsigned int off)
    {
        const std::uint32_t range = hi - lo;
        // hi comes first because it needs the old lo. For 'A' as first code, symbol 66 of 350, the
        // interval 0 to 131072 becomes 106355 to 106730, wholly in the upper half, so a 1 goes out
        // first.
        hi = lo + range * cum [off - 1] / cum [0];
        lo = lo + range * cum [off] / cum [0];
        // Stops when the interval straddles the middle and reaches beyond the middle half on at
        // least one side. It is then wider than a quarter of Q4, which exceeds any symbol total,
        // so no symbol's share rounds to nothing.
        for (;;)
        {
            if (hi <= Q2)
                emit (0);
            else if (lo >= Q2)
            {
                emit (1);
                lo -= Q2;
                hi -= Q2;
            }
            else if (lo >= Q1 && hi <= Q3)
            {
                // The interval lies around the middle, so the next bit is unknown but the one
                // after it will be the opposite; it is only counted here.
                shifts++;
                lo -= Q1;
                hi -= Q1;
            }
            else
                break;
            lo += lo;
            hi += hi;
        }
    }

    void code (unsigned int chr)
    {
        const unsigned int sym = model.chr_to_sym [chr];
        // The symbol is coded with the frequencies from before its own update, the only ones a
        // decoder can know at that point.
        narrow (model.cum.data (), sym);
        model.update (sym);
    }

    // Adds position r to the tree of its first byte and, on the way down, records the longest
    // match in match_len and match_pos. A match_len of 0 means nothing longer than THRESHOLD, and
    // match_pos is then stale.
    void insert (unsigned int r)
    {
        const unsigned char *key = &buf [r];
        unsigned int p = N + 1 + key [0];
        // Starts as if greater, because a root has only a right link; lson has no entries for the
        // roots.
        int cmp = 1;
        lson [r] = rson [r] = N;
        match_len = 0;
        for (;;)
        {
            unsigned int &child = cmp >= 0 ? rson [p] : lson [p];
            if (child == N)
            {
                child = r;
                dad [r] = p;
                return;
            }
            p = child;
            // The first byte is equal for all keys of one tree, so comparing starts at the second.
            unsigned int i = 1;
            for (; i < MATCH_MAX; i++)
            {
                cmp = key [i] - buf [p + i];
                if (cmp != 0)
                    break;
            }
            if (i > THRESHOLD)
            {
                // The unsigned difference modulo N also works across the ring's end: r = 5 and p =
                // 250 give 11.
                const unsigned int distance = (r - p) % N;
                if (i > match_len)
                {
                    match_pos = distance;
                    match_len = i;
                    if (i >= MATCH_MAX)
                        break;
                }
                else if (i == match_len && distance < match_pos)
                {
                    // Of equally long matches the nearest wins, since its slot in pos_cum is at
                    // least as wide and so costs no more bits.
                    match_pos = distance;
                }
            }
        }
        // The two keys agree over the whole comparison, so r takes over the links of p and the
        // older position drops out. The order of the tree is unaffected.
        dad [r] = dad [p];
        lson [r] = lson [p];
        rson [r] = rson [p];
        // A missing child writes to dad [N], a spare entry that nothing depends on.
        dad [lson [p]] = r;
        dad [rson [p]] = r;
        (rson [dad [p]] == p ? rson [dad [p]] : lson [dad [p]]) = r;
        dad [p] = N;
    }

    // Takes p out of its tree. A position already displaced by a full repeat has a dad of N and is
    // left alone.
    void remove (unsigned int p)
    {
        if (dad [p] == N)
            return;
        unsigned int q;
        // With one child or none, that child, or N, moves straight into the place of p.
        if (rson [p] == N)
            q = lson [p];
        else if (lson [p] == N)
            q = rson [p];
        else
        {
            // With two children the replacement is the largest key smaller than p: the left child
            // itself or the end of its chain of right links.
            q = lson [p];
            if (rson [q] != N)
            {
                while (rson [q] != N)
                    q = rson [q];
                // The replacement has no right child, so its left subtree can fill the gap it
                // leaves before it takes over the left subtree of p.
                rson [dad [q]] = lson [q];
                dad [lson [q]] = dad [q];
                lson [q] = lson [p];
                dad [lson [p]] = q;
            }
            rson [q] = rson [p];
            dad [rson [p]] = q;
        }
        // When p hangs from a root, dad [p] is above N; the right link then equals p, so lson is
        // not read out of range.
        dad [q] = dad [p];
        (rson [dad [p]] == p ? rson [dad [p]] : lson [dad [p]]) = q;
        dad [p] = N;
    }

    std::array<unsigned int, N + 1> lson{};
    std::array<unsigned int, 2 * N + 1> rson{};
    std::array<unsigned int, N + 1> dad{};
    std::array<unsigned char, WINDOW_SIZE> buf{};
    std::array<unsigned int, N + 1> pos_cum{};
    plain_model_t model;
    unsigned int match_len = 0;
    unsigned int match_pos = 0;
    // The current interval, lo included and hi excluded, within 0 to Q4.
    std::uint32_t lo = 0;
    std::uint32_t hi = Q4;
    // Steps around the middle whose bits wait for the next decided one.
    unsigned int shifts = 0;
    unsigned char byte = 0;
    // The bit of byte to be filled next; 0x80 means byte is empty.
    unsigned char mask = 0x80;
    bytes out;
};

// Builds inputs aimed at separate parts of the encoder, then demands the very same bytes from the
// module and the reference. Seeds are fixed, so a failing legend can be reproduced.
TEST_F (PackLzariModel, EncoderCodesExactlyAsThePlainRules)
{
    std::vector<std::pair<std::string, bytes>> inputs;
    for (std::size_t n = 0; n <= 300; n += 7)
    {
        inputs.emplace_back ("random bytes, length " + std::to_string (n),
                             random_bytes (n, static_cast<unsigned int> (100 + n)));
        inputs.emplace_back ("NMEA text, length " + std::to_string (n), nmea_text (n, 3));
    }
    std::mt19937 rng (5);
    for (unsigned int i = 0; i < 40; i++)
    {
        // Few distinct bytes: long matches, ties, 95-byte repeats and trees
        // that change shape all the time.
        bytes in (1000 + rng () % 20000);
        const unsigned int alphabet = 1 + rng () % 4;
        for (auto &b : in)
            b = static_cast<unsigned char> ('a' + rng () % alphabet);
        inputs.emplace_back ("alphabet of " + std::to_string (alphabet) + ", round " + std::to_string (i),
                             in);
    }
    for (unsigned int i = 0; i < 12; i++)
    {
        // Copies of one block, each with a byte or two changed: long common
        // prefixes that stop short of 95 bytes, deep in the trees.
        const bytes block = random_bytes (20 + rng () % 180, 200 + i);
        bytes in;
        for (unsigned int copy = 0; copy < 60; copy++)
        {
            const std::size_t at = in.size ();
            in.insert (in.end (), block.begin (), block.end ());
            // Makes 0 to 2 changes, so some copies stay intact and repeat the block in full.
            for (auto k = rng () % 3; k > 0; k--)
                in [at + rng () % block.size ()] = static_cast<unsigned char> (rng ());
        }
        inputs.emplace_back ("changed copies of a block of " + std::to_string (block.size ()) + " bytes", in);
    }
    // Matches at the length bound. After `prefix` bytes (positions count
    // from there), a 30-byte pattern repeats until a changed byte, so that
    // position 30 shares `common` bytes with position 0. After filler the
    // pattern starts again at `again` for `run` bytes: there it repeats
    // position 0 for the whole comparison (95 bytes) when the run is that
    // long, and position 30 for `common` bytes. At `again` 160, position 0
    // is the oldest in the window; at 161 it has just left. Runs of 94 to 96
    // bytes end the input. The prefix moves it all round the ring, whose end
    // the comparisons then cross elsewhere.
    for (const unsigned int common : {MATCH_MAX - 2U, MATCH_MAX - 1U, MATCH_MAX + 0U, MATCH_MAX + 1U})
    {
        for (const unsigned int again : {150U, 160U, 161U})
        {
            for (const unsigned int run : {MATCH_MAX - 1U, MATCH_MAX + 0U, MATCH_MAX + 1U, 200U})
            {
                for (const unsigned int prefix : {0U, 1U, 97U})
                {
                    const bytes pattern = random_bytes (30, 300 + common);
                    bytes in = random_bytes (prefix, 400 + prefix);
                    const std::size_t start = in.size ();
                    // Lays 30 + common pattern bytes, so that position 30 + j equals position j
                    // for every j below common.
                    for (unsigned int i = 0; i < 30 + common; i++)
                        in.push_back (pattern [i % 30]);
                    // The XOR is never zero, so this byte surely differs from the pattern's next
                    // one and ends the repeat at exactly common bytes.
                    in.push_back (static_cast<unsigned char> (pattern [(30 + common) % 30] ^ 0x5AU));
                    // The length is unsigned, so again must exceed 31 + common. The tightest case
                    // here, 150 with common at 96, leaves 23 bytes of filler.
                    const bytes filler = random_bytes (start + again - in.size (), 500 + again);
                    in.insert (in.end (), filler.begin (), filler.end ());
                    for (unsigned int i = 0; i < run; i++)
                        in.push_back (pattern [i % 30]);
                    const bool ends = run <= MATCH_MAX + 1U;
                    if (!ends)
                        in.push_back (static_cast<unsigned char> (pattern [run % 30] ^ 0x5AU));
                    inputs.emplace_back ("pattern at 0 and 30 sharing " + std::to_string (common) +
                                             " bytes, again at " + std::to_string (again) + " for " +
                                             std::to_string (run) + (ends ? " bytes to the end" : " bytes") +
                                             ", after " + std::to_string (prefix) + " bytes",
                                         in);
                }
            }
        }
    }
    // The total starts at 350 and grows by one per code, so halving needs more than 32417 codes in
    // one stream.
    inputs.emplace_back ("NMEA text past the model's halving", nmea_text (150000, 8));
    inputs.emplace_back ("random bytes past the model's halving", random_bytes (60000, 9));
    for (const auto &[legend, in] : inputs)
    {
        SCOPED_TRACE (legend);
        // A fresh reference for each input, because it carries its state along.
        plain_encoder_t plain;
        const result_t packed = compress (in, random_pieces (in.size (), 300, 1));
        ASSERT_TRUE (packed.term);
        ASSERT_EQ (packed.out, plain.encode (in));
    }
}

TEST_F (PackLzariModel, EncoderCodesRecordedNmeaExactlyAsThePlainRules)
{
    const std::vector<std::filesystem::path> files = recorded_nmea_files ();
    // Recordings are optional data, so their absence skips the test instead of failing it.
    if (files.empty ())
        GTEST_SKIP () << "no NMEA recordings in " << ZENDREL_SHARED_DATA
                      << "/nmea: the shared data is not present";
    for (const auto &file : files)
    {
        SCOPED_TRACE (file.filename ().string ());
        const bytes in = read_file (file);
        plain_encoder_t plain;
        const result_t packed = compress (in, line_pieces (in));
        ASSERT_TRUE (packed.term);
        ASSERT_EQ (packed.out, plain.encode (in));
    }
}

// ---------------------------------------------------------------------------
// Models.

TEST_F (PackLzariModel, ModelsStartWithEveryCodeAtFrequencyOne)
{
    model_init (state.get ());
    struct
    {
        const char *legend;
        unsigned int value;
        unsigned int expected;
    } const rows [] = {
        {"sym_cum [0], the total", state->sym_cum [0], 350},
        {"sym_cum [1]", state->sym_cum [1], 349},
        {"sym_cum [350]", state->sym_cum [350], 0},
        {"sym_cnt [0], below every frequency", state->sym_cnt [0], 0},
        {"sym_cnt [350]", state->sym_cnt [350], 1},
        {"pos_cum [0], the position total", state->pos_cum [0], 8103},
        {"pos_cum [1]: the nearest position weighs 49", state->pos_cum [1], 8054},
        {"pos_cum [255]: the farthest weighs 21", state->pos_cum [255], 21},
        {"pos_cum [256]", state->pos_cum [256], 0},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        EXPECT_EQ (row.value, row.expected);
    }
    // Codes start in their natural order, each one number above its value, since symbol 0 is only
    // the stop entry.
    for (unsigned int c = 0; c < N_CHAR; c++)
    {
        ASSERT_EQ (state->chr_to_sym [c], c + 1);
        ASSERT_EQ (state->sym_to_chr [c + 1], c);
    }
}

// Follows single updates by hand. 'A' starts as symbol 66 among equal frequencies, so the search
// runs all the way down to 1.
TEST_F (PackLzariModel, ACodedCodeMovesAheadOfTheLessFrequentOnes)
{
    model_init (state.get ());
    model_update (state.get (), state->chr_to_sym ['A']);
    EXPECT_EQ (state->chr_to_sym ['A'], 1U);
    EXPECT_EQ (state->sym_to_chr [1], 'A');
    EXPECT_EQ (state->sym_cnt [1], 2U);
    EXPECT_EQ (state->chr_to_sym [0], 'A' + 1U) << "the code that held number 1 takes the old number";
    EXPECT_EQ (state->sym_to_chr ['A' + 1], 0U);
    EXPECT_EQ (state->sym_cum [0], 351U);

    // Already at number 1, so only its frequency grows.
    model_update (state.get (), state->chr_to_sym ['A']);
    EXPECT_EQ (state->chr_to_sym ['A'], 1U);
    EXPECT_EQ (state->sym_cnt [1], 3U);

    // The next new code goes to the first place of frequency 1.
    model_update (state.get (), state->chr_to_sym ['B']);
    // Symbol 1 now has frequency 3, so the run of ones that 'B' belongs to begins at 2.
    EXPECT_EQ (state->chr_to_sym ['B'], 2U);
    EXPECT_EQ (state->sym_cnt [2], 2U);
    EXPECT_EQ (state->sym_cum [0], 353U);
    EXPECT_EQ (state->sym_cum [1], 353U - 3U);
}

TEST_F (PackLzariModel, ModelIsHalvedAtTheUpdateAfterTheTotalReaches32767)
{
    model_init (state.get ());
    // These 32417 updates take the total from 350 to 32767 and symbol 1 from 1 to 32418.
    for (unsigned int i = 0; i < 32767U - 350U; i++)
        model_update (state.get (), 1);
    EXPECT_EQ (state->sym_cum [0], 32767U);
    EXPECT_EQ (state->sym_cnt [1], 32418U) << "no halving before the limit was passed";

    model_update (state.get (), 1);
    // (32418 + 1) / 2 is 16209, and the pending increment makes 16210; the other 349 symbols keep
    // their 1 each.
    EXPECT_EQ (state->sym_cnt [1], 32418U / 2U + 1U) << "halved (rounding up), then incremented";
    EXPECT_EQ (state->sym_cnt [2], 1U) << "a frequency of 1 stays 1";
    EXPECT_EQ (state->sym_cum [0], 16210U + 349U);
    EXPECT_EQ (state->sym_cum [1], 349U);
}

TEST_F (PackLzariModel, ModelFollowsThePlainRulesUpdateByUpdate)
{
    model_init (state.get ());
    plain_model_t plain;
    std::mt19937 rng (17);
    // Skewed choices: a few frequent codes, many rare ones, so that runs of
    // equal frequencies, moves far ahead and several halvings all occur.
    for (unsigned int step = 0; step < 40000; step++)
    {
        // Three draws in four come from codes 0 to 11, the rest from the whole alphabet.
        const auto chr = static_cast<unsigned int> ((rng () % 4 != 0) ? rng () % 12 : rng () % N_CHAR);
        const unsigned int sym = plain.chr_to_sym [chr];
        // Checked before the update, so a divergence is reported at the step where it first shows.
        ASSERT_EQ (state->chr_to_sym [chr], sym) << "step " << step;
        model_update (state.get (), static_cast<std::uint16_t> (sym));
        plain.update (sym);
        for (unsigned int k = 0; k <= N_CHAR; k++)
        {
            ASSERT_EQ (state->sym_cnt [k], plain.cnt [k]) << "step " << step << ", symbol " << k;
            ASSERT_EQ (state->sym_cum [k], plain.cum [k]) << "step " << step << ", symbol " << k;
            ASSERT_EQ (state->sym_to_chr [k], plain.sym_to_chr [k]) << "step " << step << ", symbol " << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Coder.

TEST_F (PackLzariModel, RenormalisationMatchesTheStepByStepLoop)
{
    // Everything the renormalisation reads or changes, plus the bytes it has sent out.
    struct bits_t
    {
        std::uint32_t lo;
        std::uint32_t hi;
        unsigned int shifts;
        unsigned char bitbuff;
        unsigned char bitmask;
        bytes out;
    };
    // The loop as written: decided bits, then pending bits.
    auto loop = [] (bits_t b)
    {
        auto put = [&b] (unsigned int bit)
        {
            if (bit != 0)
                b.bitbuff = static_cast<unsigned char> (b.bitbuff | b.bitmask);
            b.bitmask = static_cast<unsigned char> (b.bitmask >> 1);
            if (b.bitmask == 0)
            {
                b.out.push_back (b.bitbuff);
                b.bitbuff = 0;
                b.bitmask = 0x80;
            }
        };
        auto emit = [&] (unsigned int bit)
        {
            put (bit);
            for (; b.shifts > 0; b.shifts--)
                put (bit ^ 1);
        };
        for (;;)
        {
            if (b.hi <= Q2)
                emit (0);
            else if (b.lo >= Q2)
            {
                emit (1);
                b.lo -= Q2;
                b.hi -= Q2;
            }
            else if (b.lo >= Q1 && b.hi <= Q3)
            {
                b.shifts++;
                b.lo -= Q1;
                b.hi -= Q1;
            }
            else
                break;
            b.lo += b.lo;
            b.hi += b.hi;
        }
        return b;
    };

    // The narrow case 0xFFFF to 0x10001 is 2 wide and doubles around the middle 16 times until it
    // fills 0 to Q4, which is why 65530 pending steps become 65546.
    std::vector<std::pair<std::string, bits_t>> cases = {
        {"only pending steps emit nothing", {0x9000, 0x17000, 0, 0, 0x80, {}}},
        {"a decided 0 brings out one pending 1", {0x1000, 0x9000, 1, 0, 0x80, {}}},
        {"a decided 1 brings out pending 0s across a byte", {0x11000, 0x19000, 12, 0xA0, 0x10, {}}},
        {"an interval of width 1 decides all 17 bits", {0x12345, 0x12346, 3, 0, 0x80, {}}},
        {"the whole interval: nothing to do", {0, Q4, 5, 0x80, 0x40, {}}},
        {"straddling the middle narrowly: 16 pending steps", {0xFFFF, 0x10001, 0, 0, 0x80, {}}},
        {"pending steps beyond 65535 are all kept", {0xFFFF, 0x10001, 65530, 0, 0x80, {}}},
        {"and all come out after the next decided bit", {0x1000, 0x9000, 65546, 0x80, 0x40, {}}},
    };
    std::mt19937 rng (31);
    for (unsigned int i = 0; i < 20000; i++)
    {
        const auto lo = static_cast<std::uint32_t> (rng () % Q4);
        // Always at least lo + 1 and at most Q4, so the interval is never empty.
        const auto hi = static_cast<std::uint32_t> (lo + 1 + rng () % (Q4 - lo));
        const auto shifts = static_cast<unsigned int> (rng () % 70);
        const auto filled = static_cast<unsigned int> (rng () % 8);
        const auto bitmask = static_cast<unsigned char> (0x80U >> filled);
        // Keeps only bits already written: with filled at 3 the mask is 0x10 and just the top
        // three bits may be set. New bits are ORed in, so the rest must be zero.
        const auto bitbuff = static_cast<unsigned char> (rng () & ~((bitmask << 1) - 1U) & 0xFFU);
        cases.push_back ({"random interval " + std::to_string (i), {lo, hi, shifts, bitbuff, bitmask, {}}});
    }
    // Sets up the global record and the sink; each case then overwrites the coder's fields
    // directly.
    ASSERT_TRUE (packlzari_encode_init (sink_handler));
    state_t *const s = packlzari_state;
    for (const auto &[legend, before] : cases)
    {
        SCOPED_TRACE (legend);
        s->lo = before.lo;
        s->hi = before.hi;
        s->shifts = before.shifts;
        s->bitbuff = before.bitbuff;
        s->bitmask = before.bitmask;
        sink_reset ();
        ASSERT_TRUE (encode_p_update (s));
        const bits_t after = loop (before);
        EXPECT_EQ (s->lo, after.lo);
        EXPECT_EQ (s->hi, after.hi);
        EXPECT_EQ (s->shifts, after.shifts);
        EXPECT_EQ (s->bitbuff, after.bitbuff);
        EXPECT_EQ (s->bitmask, after.bitmask);
        EXPECT_EQ (sink ().data, after.out);
        // Stops at the first bad case, which would otherwise be followed by thousands of reports.
        if (::testing::Test::HasFailure ())
            break;
    }
}

TEST_F (PackLzariModel, LastByteIsPaddedWithZerosAndOnlyWhenPartial)
{
    ASSERT_TRUE (packlzari_encode_init (sink_handler));
    state_t *const s = packlzari_state;

    sink_reset ();
    // Read from the top bit, 10110010 is 0xB2; the later 101 is filled up with five zeros to 0xA0.
    const unsigned char byte [] = {1, 0, 1, 1, 0, 0, 1, 0};
    for (const unsigned char bit : byte)
        ASSERT_TRUE (encode_b_put (s, bit));
    EXPECT_EQ (sink ().data, bytes{0xB2});
    ASSERT_TRUE (encode_b_flush (s));
    EXPECT_EQ (sink ().data, bytes{0xB2}) << "a completed byte gets no empty byte after it";

    const unsigned char partial [] = {1, 0, 1};
    for (const unsigned char bit : partial)
        ASSERT_TRUE (encode_b_put (s, bit));
    ASSERT_TRUE (encode_b_flush (s));
    EXPECT_EQ (sink ().data, (bytes{0xB2, 0xA0}));
    EXPECT_EQ (s->bitmask, 0x80);
    EXPECT_EQ (s->bitbuff, 0);
}

TEST_F (PackLzariModel, CompletingTheStreamOfOneByteTakesTwoPaddingBytes)
{
    sink_reset ();
    ASSERT_TRUE (packlzari_decode_init (sink_handler));
    const bytes stream = {0xcf, 0xb9, 0xc0};
    // Ones, unlike the zeros that fill up a partial last byte; the decoder must still end with
    // just "A".
    const unsigned char ones = 0xFF;
    ASSERT_TRUE (packlzari_decode_write (stream.data (), 3));
    EXPECT_NE (packlzari_state->decode_S, state_decode_over);
    ASSERT_TRUE (packlzari_decode_write (&ones, 1));
    EXPECT_NE (packlzari_state->decode_S, state_decode_over);
    ASSERT_TRUE (packlzari_decode_write (&ones, 1));
    EXPECT_EQ (packlzari_state->decode_S, state_decode_over);
    EXPECT_EQ (sink ().data, to_bytes ("A"));
    EXPECT_TRUE (packlzari_decode_term ());
}

// Slot i holds x when t [i] <= x < t [i - 1], with the table falling. Slot 2 runs from 7 to 7 and
// so can hold nothing.
TEST_F (PackLzariModel, SearchFindsTheSlotHoldingTheValue)
{
    const std::array<std::uint16_t, 5> t = {10, 7, 7, 3, 0};
    struct
    {
        const char *legend;
        std::uint16_t x;
        std::uint16_t expected;
    } const rows [] = {
        {"bottom of the last slot", 0, 4},
        {"top of the last slot", 2, 4},
        {"bottom of slot 3", 3, 3},
        {"top of slot 3", 6, 3},
        {"empty slot 2 is skipped", 7, 1},
        {"top of slot 1", 9, 1},
        {"beyond the total stays in the table", 60000, 1},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        EXPECT_EQ (decode_p_search (t.data (), 4, row.x), row.expected);
    }

    model_init (state.get ());
    // Tries every value below the position total, 8103 in all, against that same rule.
    for (std::uint16_t x = 0; x < state->pos_cum [0]; x++)
    {
        const std::uint16_t p = decode_p_search (state->pos_cum.data (), N, x);
        ASSERT_TRUE (p >= 1 && p <= N);
        ASSERT_LE (state->pos_cum [p], x);
        ASSERT_GT (state->pos_cum [p - 1U], x);
    }
}

TEST_F (PackLzariModel, QuotientsThroughTheReciprocalAreThoseOfTheDivision)
{
    // Every divisor up to twice the largest symbol total. For each, the
    // numerators where the reciprocal errs most (the last of a run of d:
    // near the top of 32 bits and of the largest range * cum, Q4 * d), the
    // smallest ones and random ones.
    constexpr std::uint32_t top = 0xFFFFFFFFU;
    std::mt19937 rng (17);
    for (std::uint32_t d = 2; d <= 2U * MAX_CUM; d++)
    {
        const std::uint64_t c = reciprocal (d);
        // Q4 * d passes 32 bits once d reaches 32768, hence the 64-bit product and the cap.
        const auto products =
            static_cast<std::uint32_t> (std::min<std::uint64_t> (std::uint64_t{Q4} * d, top));
        // The form n - n % d - 1 gives a remainder of d - 1: for d = 10 and the top value
        // 4294967295 it is 4294967289.
        const std::uint32_t numerators [] = {0U,
                                             1U,
                                             d - 1U,
                                             d,
                                             top,
                                             top - top % d - 1U,
                                             products,
                                             products - 1U,
                                             products - products % d - 1U,
                                             static_cast<std::uint32_t> (rng ()),
                                             static_cast<std::uint32_t> (rng () % products)};
        for (const std::uint32_t n : numerators)
        {
            if (divide_by_reciprocal (n, c) != n / d)
            {
                // One wrong quotient is enough; going on could report a great many.
                ADD_FAILURE () << n << " / " << d << " gives " << divide_by_reciprocal (n, c);
                return;
            }
        }
    }
}
} // namespace
