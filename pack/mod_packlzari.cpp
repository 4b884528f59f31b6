// LZARI codec: match finder, probability models, arithmetic coder, the
// streaming encoder and decoder, and the module's self-test.
#include "pack/mod_packlzari.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "pack/mod_packlzari_state.h"
#include "util/mod_util.h"

namespace packlzari
{
state_t *packlzari_state = NULL;
} // namespace packlzari

using namespace packlzari;

namespace
{
packlzari_output_handler_t packlzari_output_handler = NULL;
// Pool address just past the record's block: while the pool's next free
// byte is here, the record is still the pool's last block and is reused.
const unsigned char *packlzari_state_end = NULL;

// Takes the record from the pool at a 4-byte boundary, unless the current
// one is still the pool's last block. A record that is not the last block
// may lie in memory that the pool handed to someone else after a reset.
boolean state_take ()
{
    unsigned char *const next = util_buffer_alloc (0);
    if (packlzari_state != NULL && next == packlzari_state_end)
        return TRUE;
    const auto pad = static_cast<unsigned int> ((4U - (reinterpret_cast<std::uintptr_t> (next) & 3U)) & 3U);
    unsigned char *const block = util_buffer_alloc (pad + PACKLZARI_STATE_SIZE);
    if (block == NULL)
        return FALSE;
    packlzari_state = reinterpret_cast<state_t *> (block + pad);
    packlzari_state_end = block + pad + PACKLZARI_STATE_SIZE;
    return TRUE;
}

// A fresh record: every field 0.
state_t *state_zero ()
{
    return ::new (static_cast<void *> (packlzari_state)) state_t ();
}

inline std::uint16_t window_next (std::uint16_t position)
{
    return static_cast<std::uint16_t> ((position + 1U) & (N - 1U));
}

using word_t = std::uintptr_t;
constexpr unsigned int W = sizeof (word_t);

inline word_t load_word (const unsigned char *p)
{
    word_t w;
    std::memcpy (&w, p, W);
    return w;
}

// a when c, else b, without a branch.
inline std::uint16_t pick (bool c, std::uint16_t a, std::uint16_t b)
{
    const auto mask = static_cast<std::uint16_t> (0U - static_cast<unsigned int> (c));
    return static_cast<std::uint16_t> ((a & mask) | (b & ~mask));
}

// Index of the first differing byte of two loaded words that differ.
inline unsigned int first_difference (word_t x, word_t y)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned int> (std::countr_zero (x ^ y)) / 8U;
    else
        return static_cast<unsigned int> (std::countl_zero (x ^ y)) / 8U;
}

// Whether the bytes of x are at least those of y, compared in memory order
// as unsigned bytes.
inline bool bytes_not_less (word_t x, word_t y)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        if constexpr (W == 8)
            return __builtin_bswap64 (x) >= __builtin_bswap64 (y);
        else
            return __builtin_bswap32 (static_cast<std::uint32_t> (x)) >=
                   __builtin_bswap32 (static_cast<std::uint32_t> (y));
    }
    else
    {
        return x >= y;
    }
}

// Compares a and b from byte i on, where they are known to be equal before
// it: the number of equal leading bytes, at most MATCH_MAX. A word at a
// time, the last few bytes one by one, so nothing past a [MATCH_MAX - 1] is
// read.
inline unsigned int match_length_from (const unsigned char *a, const unsigned char *b, unsigned int i)
{
    for (; i + W <= MATCH_MAX; i += W)
    {
        const word_t x = load_word (a + i);
        const word_t y = load_word (b + i);
        if (x != y)
            return i + first_difference (x, y);
    }
    for (; i < MATCH_MAX; i++)
    {
        if (a [i] != b [i])
            break;
    }
    return i;
}
} // namespace

// ---------------------------------------------------------------------------
// Match finder.

void packlzari::node_init (state_t *state)
{
    UTIL_ASSERT (state != NULL);
    for (unsigned int i = N; i <= 2U * N; i++)
        state->rson [i] = N;
    for (unsigned int i = 0; i < N; i++)
        state->dad [i] = N;
}

void packlzari::node_insert (state_t *state, std::uint16_t r, const unsigned char *b,
                             std::uint16_t *match_pos, std::uint16_t *match_len)
{
    auto &lson = state->lson;
    auto &rson = state->rson;
    auto &dad = state->dad;
    const unsigned char *const key = b + r;
    const auto root = static_cast<std::uint16_t> (N + 1U + key [0]);
    lson [r] = N;
    rson [r] = N;
    std::uint16_t p = rson [root];
    if (p == N)
    {
        rson [root] = r;
        dad [r] = root;
        *match_len = 0;
        return;
    }
    // The walk is a chain of dependent loads. Most comparisons end within the
    // first word after the first byte, which then also gives the direction;
    // both children and their first words are loaded before the direction is
    // known, and the selections are made without branches (which way the
    // walk goes and whether a node is a better match are close to coin
    // tosses). A missing child (N) loads harmless window bytes.
    const word_t key_word = load_word (key + 1);
    word_t node_word = load_word (b + p + 1);
    // Of the matches longer than THRESHOLD the longest wins, and of equally
    // long ones the nearest: the largest of length * 256 + (255 - distance).
    unsigned int best = THRESHOLD * 256U + 255U;
    for (;;)
    {
        const std::uint16_t left_child = lson [p];
        const std::uint16_t right_child = rson [p];
        const word_t left_word = load_word (b + left_child + 1);
        const word_t right_word = load_word (b + right_child + 1);
        unsigned int i;
        bool right;
        if (key_word != node_word)
        {
            i = 1U + first_difference (key_word, node_word);
            right = bytes_not_less (key_word, node_word);
        }
        else
        {
            const unsigned char *const node = b + p;
            i = match_length_from (key, node, 1U + W);
            if (i >= MATCH_MAX)
            {
                // r repeats p for the whole comparison: r takes p's place.
                best = i * 256U + 255U - ((r - p) & (N - 1U));
                dad [r] = dad [p];
                lson [r] = left_child;
                rson [r] = right_child;
                dad [left_child] = r;
                dad [right_child] = r;
                if (rson [dad [p]] == p)
                    rson [dad [p]] = r;
                else
                    lson [dad [p]] = r;
                dad [p] = N;
                break;
            }
            right = key [i] >= node [i];
        }
        best = std::max (best, i * 256U + 255U - ((r - p) & (N - 1U)));
        const word_t to_right = 0U - static_cast<word_t> (right);
        const auto next = static_cast<std::uint16_t> ((right_child & to_right) | (left_child & ~to_right));
        if (next == N)
        {
            *reinterpret_cast<std::uint16_t *> ((reinterpret_cast<std::uintptr_t> (&rson [p]) & to_right) |
                                                (reinterpret_cast<std::uintptr_t> (&lson [p]) & ~to_right)) =
                r;
            dad [r] = p;
            break;
        }
        node_word = (right_word & to_right) | (left_word & ~to_right);
        p = next;
    }
    const unsigned int length = best / 256U;
    if (length > THRESHOLD)
    {
        *match_pos = static_cast<std::uint16_t> (255U - (best & 255U));
        *match_len = static_cast<std::uint16_t> (length);
    }
    else
    {
        *match_len = 0;
    }
}

void packlzari::node_remove (state_t *state, std::uint16_t p)
{
    auto &lson = state->lson;
    auto &rson = state->rson;
    auto &dad = state->dad;
    if (dad [p] == N)
        return;
    // Which of the three cases applies is close to a coin toss, so all of
    // them make the same stores; a store that a case does not need goes to
    // p's own links, which mean nothing once p has left (dad [p] is set
    // last).
    const std::uint16_t parent = dad [p];
    const std::uint16_t left = lson [p];
    const std::uint16_t right = rson [p];
    const bool both = (left != N) & (right != N);
    // With both children: the rightmost node of the left subtree. The walk
    // starts at N (whose rson is N) when there are not both.
    std::uint16_t q = pick (both, left, N);
    // The first step without a branch: most walks take none or one.
    const std::uint16_t q_right = rson [q];
    q = pick (q_right != N, q_right, q);
    while (rson [q] != N)
        q = rson [q];
    // q leaves its place to its left child and takes over p's left child.
    const bool moved = both & (q != left);
    const std::uint16_t q_dad = dad [q];
    const std::uint16_t q_left = lson [q];
    rson [pick (moved, q_dad, p)] = q_left;
    dad [pick (moved, q_left, p)] = q_dad;
    lson [pick (moved, q, p)] = left;
    dad [pick (moved, left, p)] = q;
    // q takes over p's right child.
    rson [pick (both, q, p)] = right;
    dad [pick (both, right, p)] = q;
    // Without both: the child that is there, or N when there is none.
    q = pick (both, q, static_cast<std::uint16_t> (left ^ right ^ N));
    // A root (above N) has only its right link; lson [N] stands in for its
    // left one, which is never chosen.
    dad [q] = parent;
    const auto mask = static_cast<std::uintptr_t> (0) - static_cast<std::uintptr_t> (rson [parent] == p);
    *reinterpret_cast<std::uint16_t *> (
        (reinterpret_cast<std::uintptr_t> (&rson [parent]) & mask) |
        (reinterpret_cast<std::uintptr_t> (&lson [std::min (parent, N)]) & ~mask)) = q;
    dad [p] = N;
}

// ---------------------------------------------------------------------------
// Models.

namespace
{
// The position model never changes: position p weighs 10000 / (p + 201).
constexpr std::array<std::uint16_t, N + 1> pos_cum_fixed = []
{
    std::array<std::uint16_t, N + 1> cum{};
    for (unsigned int i = N; i >= 1; i--)
        cum [i - 1U] = static_cast<std::uint16_t> (cum [i] + 10000U / (i + 200U));
    return cum;
}();
static_assert (pos_cum_fixed [0] == 8103, "position total");
} // namespace

void packlzari::model_init (state_t *state)
{
    UTIL_ASSERT (state != NULL);
    state->sym_cum [N_CHAR] = 0;
    for (std::uint16_t k = N_CHAR; k >= 1; k--)
    {
        state->sym_to_chr [k] = static_cast<std::uint16_t> (k - 1U);
        state->chr_to_sym [k - 1U] = k;
        state->sym_cnt [k] = 1;
        state->sym_cum [k - 1U] = static_cast<std::uint16_t> (state->sym_cum [k] + 1U);
    }
    state->sym_cnt [0] = 0;
    state->pos_cum = pos_cum_fixed;
}

namespace
{
// Halves every frequency, rounding up, and rebuilds the cumulative table.
[[gnu::noinline]] void model_halve (state_t *state)
{
    auto &cnt = state->sym_cnt;
    auto &cum = state->sym_cum;
    std::uint16_t c = 0;
    for (std::uint16_t k = N_CHAR; k > 0; k--)
    {
        cum [k] = c;
        cnt [k] = static_cast<std::uint16_t> ((cnt [k] + 1U) / 2U);
        c = static_cast<std::uint16_t> (c + cnt [k]);
    }
    cum [0] = c;
}

// Entries of sym_cum raised together: most coded symbols have a number
// below this, so that one pass without a data-dependent branch does.
constexpr unsigned int CUM_BLOCK = 16;

// CUM_BLOCK ones, then CUM_BLOCK zeros: the CUM_BLOCK entries from
// CUM_BLOCK - n on are n ones and then zeros.
using cum_ramp_t = std::array<std::uint16_t, CUM_BLOCK + CUM_BLOCK>;
constexpr cum_ramp_t cum_ramp = []
{
    cum_ramp_t ramp{};
    for (unsigned int k = 0; k < CUM_BLOCK; k++)
        ramp [k] = 1;
    return ramp;
}();

// model_update without its checks, for the encoder's coding of a symbol.
inline void model_adapt (state_t *state, unsigned int sym)
{
    auto &cnt = state->sym_cnt;
    auto &cum = state->sym_cum;
    if (cum [0] >= MAX_CUM)
        model_halve (state);
    // The lowest symbol number with the same frequency: frequencies never
    // increase with the symbol number and cnt [0] is below all of them.
    unsigned int i = sym;
    const std::uint16_t f = cnt [sym];
    while (cnt [i - 1U] == f)
        i--;
    if (i < sym)
    {
        const std::uint16_t ch_i = state->sym_to_chr [i];
        const std::uint16_t ch_sym = state->sym_to_chr [sym];
        state->sym_to_chr [i] = ch_sym;
        state->sym_to_chr [sym] = ch_i;
        state->chr_to_sym [ch_i] = static_cast<std::uint16_t> (sym);
        state->chr_to_sym [ch_sym] = static_cast<std::uint16_t> (i);
    }
    cnt [i]++;
    // sym_cum [0 .. i - 1] += 1, a block at a time.
    unsigned int base = 0;
    do
    {
        // A word of entries at a time: no entry exceeds 32767 + 1, so no
        // carry crosses into the next one.
        const std::uint16_t *const add = &cum_ramp [CUM_BLOCK - std::min (i - base, CUM_BLOCK)];
        for (unsigned int k = 0; k < CUM_BLOCK; k += W / 2U)
        {
            const word_t w = load_word (reinterpret_cast<const unsigned char *> (&cum [base + k])) +
                             load_word (reinterpret_cast<const unsigned char *> (add + k));
            std::memcpy (&cum [base + k], &w, W);
        }
        base += CUM_BLOCK;
    } while (base < i && base + CUM_BLOCK <= cum.size ());
    for (; base < i; base++)
        cum [base]++;
}
} // namespace

void packlzari::model_update (state_t *state, std::uint16_t sym)
{
    UTIL_ASSERT (sym < (unsigned short) (N_CHAR + 1));
    UTIL_ASSERT (sym > (unsigned short) 0);
    model_adapt (state, sym);
}

// ---------------------------------------------------------------------------
// Arithmetic coder.

void packlzari::arith_update (state_t *state, const std::uint16_t *cum, std::uint16_t off)
{
    UTIL_ASSERT (state->hi >= state->lo);
    const std::uint32_t range = state->hi - state->lo;
    const std::uint32_t total = cum [0];
    state->hi = state->lo + range * cum [off - 1U] / total;
    state->lo = state->lo + range * cum [off] / total;
}

boolean packlzari::encode_b_put (state_t *state, unsigned char bit)
{
    if (bit != 0)
        state->bitbuff = static_cast<std::uint8_t> (state->bitbuff | state->bitmask);
    state->bitmask = static_cast<std::uint8_t> (state->bitmask >> 1);
    if (state->bitmask == 0)
    {
        if (!packlzari_output_handler (&state->bitbuff, 1))
            return FALSE;
        state->bitbuff = 0;
        state->bitmask = 0x80;
    }
    return TRUE;
}

boolean packlzari::encode_p_output (state_t *state, unsigned char bit)
{
    UTIL_ASSERT (bit == (unsigned char) 0 || bit == (unsigned char) 1);
    if (!encode_b_put (state, bit))
        return FALSE;
    const auto opposite = static_cast<unsigned char> (bit ^ 1U);
    for (; state->shifts > 0; state->shifts--)
    {
        if (!encode_b_put (state, opposite))
            return FALSE;
    }
    return TRUE;
}

namespace
{
// The encoder's output bits between two handler calls: the bits of the
// partial byte (bitbuff, bitmask) plus what renormalisation adds, handed on
// a byte at a time.
struct bit_writer_t
{
    std::uint64_t bits; // the low `count` bits, oldest first
    unsigned int count; // fewer than 8 between calls of put
};

inline bit_writer_t bit_writer_load (const state_t *state)
{
    const auto count =
        8U - static_cast<unsigned int> (std::bit_width (static_cast<unsigned int> (state->bitmask)));
    return bit_writer_t{static_cast<std::uint64_t> (state->bitbuff >> (8U - count)), count};
}

inline void bit_writer_store (state_t *state, const bit_writer_t &writer)
{
    state->bitbuff = static_cast<std::uint8_t> (writer.bits << (8U - writer.count));
    state->bitmask = static_cast<std::uint8_t> (0x80U >> writer.count);
}

// Appends the low n bits of value (n <= 56), most significant first, and
// hands over every completed byte.
inline boolean bit_writer_put (state_t *state, bit_writer_t &writer, std::uint64_t value, unsigned int n)
{
    writer.bits = (writer.bits << n) | value;
    writer.count += n;
    while (writer.count >= 8U)
    {
        writer.count -= 8U;
        state->bitbuff = static_cast<std::uint8_t> (writer.bits >> writer.count);
        if (!packlzari_output_handler (&state->bitbuff, 1))
            return FALSE;
    }
    writer.bits &= (std::uint64_t{1} << writer.count) - 1U;
    return TRUE;
}

// Pending bits that the first decided bit brings out in the same put as the
// other decided bits; more (only a crafted input holds the interval across
// the middle that long) go in pieces.
constexpr std::uint32_t PENDING_AT_ONCE = 32;

// Puts the k (1-17) decided bits, the first of them followed by the pending
// opposite bits.
[[gnu::noinline]] boolean encode_put_many_pending (state_t *state, bit_writer_t &writer, std::uint32_t top,
                                                   unsigned int k)
{
    const std::uint32_t first = top >> (k - 1U);
    if (!bit_writer_put (state, writer, first, 1))
        return FALSE;
    const std::uint64_t opposite = first != 0 ? 0U : 0xFFFFFFU;
    while (state->shifts > 0)
    {
        const unsigned int n = std::min (state->shifts, std::uint32_t{24});
        if (!bit_writer_put (state, writer, opposite >> (24U - n), n))
            return FALSE;
        state->shifts -= n;
    }
    return bit_writer_put (state, writer, top & ((1U << (k - 1U)) - 1U), k - 1U);
}

// The steps of the loop, taken together: with H = hi - 1, the leading bits
// on which lo and H agree are the decided bits (steps 1 and 2); then, while
// lo is 01... and H is 10..., the pending steps (step 3); nothing else can
// follow a pending step. Doubling shifts 0 bits into lo and 1 bits into H.
inline boolean encode_renormalise (state_t *state, std::uint32_t lo, std::uint32_t hi)
{
    std::uint32_t h = hi - 1U;
    const unsigned int k = std::min (static_cast<unsigned int> (std::countl_zero ((lo ^ h) << 15)), 17U);
    if (k > 0)
    {
        bit_writer_t writer = bit_writer_load (state);
        const std::uint32_t top = lo >> (17U - k);
        const std::uint32_t pending = state->shifts;
        if (pending <= PENDING_AT_ONCE)
        {
            // The first bit b and the pending bits after it read 1 0...0
            // or 0 1...1: 2^pending - 1 + b.
            const std::uint64_t head = (std::uint64_t{1} << pending) - 1U + (top >> (k - 1U));
            const std::uint64_t bits = (head << (k - 1U)) | (top & ((1U << (k - 1U)) - 1U));
            if (!bit_writer_put (state, writer, bits, pending + k))
                return FALSE;
            state->shifts = 0;
        }
        else if (!encode_put_many_pending (state, writer, top, k))
            return FALSE;
        bit_writer_store (state, writer);
        lo = (lo << k) & (Q4 - 1U);
        h = ((h << k) | ((1U << k) - 1U)) & (Q4 - 1U);
    }
    const auto m = static_cast<unsigned int> (std::countl_one ((lo & ~h & (Q2 - 1U)) << 16));
    if (m > 0)
    {
        state->shifts += m;
        lo = (lo << m) & (Q2 - 1U);
        h = (((h << m) | ((1U << m) - 1U)) & (Q2 - 1U)) | Q2;
    }
    state->lo = lo;
    state->hi = h + 1U;
    return TRUE;
}

// Narrows the interval to slot off of cum and renormalises, with lo and hi
// kept in registers in between.
inline boolean encode_narrow (state_t *state, const std::uint16_t *cum, std::uint16_t off)
{
    const std::uint32_t lo = state->lo;
    const std::uint32_t range = state->hi - lo;
    const std::uint32_t total = cum [0];
    return encode_renormalise (state, lo + range * cum [off] / total, lo + range * cum [off - 1U] / total);
}
} // namespace

boolean packlzari::encode_p_update (state_t *state)
{
    return encode_renormalise (state, state->lo, state->hi);
}

boolean packlzari::encode_p_chr (state_t *state, std::uint16_t chr)
{
    UTIL_ASSERT (state != NULL);
    UTIL_ASSERT (chr < (unsigned short) N_CHAR);
    const std::uint16_t sym = state->chr_to_sym [chr];
    UTIL_ASSERT (state->hi >= state->lo);
    if (!encode_narrow (state, state->sym_cum.data (), sym))
        return FALSE;
    model_adapt (state, sym);
    return TRUE;
}

boolean packlzari::encode_p_pos (state_t *state, std::uint16_t pos)
{
    UTIL_ASSERT (state != NULL);
    UTIL_ASSERT (pos < N);
    UTIL_ASSERT (state->hi >= state->lo);
    // The fixed table and its constant total: the divisions become
    // multiplications.
    const std::uint32_t lo = state->lo;
    const std::uint32_t range = state->hi - lo;
    constexpr std::uint32_t total = pos_cum_fixed [0];
    return encode_renormalise (state, lo + range * pos_cum_fixed [pos + 1U] / total,
                               lo + range * pos_cum_fixed [pos] / total);
}

boolean packlzari::encode_b_flush (state_t *state)
{
    if (state->bitmask != 0x80)
    {
        if (!packlzari_output_handler (&state->bitbuff, 1))
            return FALSE;
        state->bitbuff = 0;
        state->bitmask = 0x80;
    }
    return TRUE;
}

boolean packlzari::encode_p_term (state_t *state)
{
    if (!encode_p_chr (state, CODE_END))
        return FALSE;
    state->shifts++;
    if (!encode_p_output (state, state->lo >= Q1 ? 1 : 0))
        return FALSE;
    return encode_b_flush (state);
}

boolean packlzari::decode_b_empty (const state_t *state, const input_t *input)
{
    return (input->offset == input->length && state->bitmask <= 1) ? TRUE : FALSE;
}

unsigned char packlzari::decode_b_get (state_t *state, input_t *input)
{
    UTIL_ASSERT (!(input->offset == input->length && (state->bitmask >> 1) == (unsigned char) 0));
    state->bitmask = static_cast<std::uint8_t> (state->bitmask >> 1);
    if (state->bitmask == 0)
    {
        state->bitbuff = input->buffer [input->offset++];
        state->bitmask = 0x80;
    }
    return (state->bitbuff & state->bitmask) != 0 ? 1 : 0;
}

boolean packlzari::decode_p_pre (state_t *state, input_t *input, std::uint16_t *offset)
{
    UTIL_ASSERT (state != NULL);
    UTIL_ASSERT (input != NULL);
    while (*offset <= 16)
    {
        if (decode_b_empty (state, input))
            return TRUE;
        state->value = 2U * state->value + decode_b_get (state, input);
        (*offset)++;
    }
    return FALSE;
}

std::uint16_t packlzari::decode_p_search (const std::uint16_t *t, std::uint16_t n, std::uint16_t x)
{
    std::uint16_t i = 1;
    std::uint16_t j = n;
    while (i < j)
    {
        const auto k = static_cast<std::uint16_t> ((i + j) / 2U);
        if (t [k] > x)
            i = static_cast<std::uint16_t> (k + 1U);
        else
            j = k;
    }
    return i;
}

// The search below always lands inside 1..n, and value stays inside
// [lo, hi) for any input bits, so a damaged stream only selects some code or
// position, never one outside the tables.
void packlzari::decode_p_chr_initial (state_t *state)
{
    UTIL_ASSERT (state != NULL);
    const std::uint32_t range = state->hi - state->lo;
    const auto x =
        static_cast<std::uint16_t> (((state->value - state->lo + 1U) * state->sym_cum [0] - 1U) / range);
    const std::uint16_t s = decode_p_search (state->sym_cum.data (), N_CHAR, x);
    state->decode_s = s;
    state->decode_c = state->sym_to_chr [s];
    arith_update (state, state->sym_cum.data (), s);
}

void packlzari::decode_p_pos_initial (state_t *state)
{
    UTIL_ASSERT (state != NULL);
    const std::uint32_t range = state->hi - state->lo;
    const auto x =
        static_cast<std::uint16_t> (((state->value - state->lo + 1U) * state->pos_cum [0] - 1U) / range);
    const std::uint16_t p = decode_p_search (state->pos_cum.data (), N, x);
    state->decode_p = static_cast<std::uint16_t> (p - 1U);
    arith_update (state, state->pos_cum.data (), p);
}

boolean packlzari::decode_p_update (state_t *state, input_t *input)
{
    UTIL_ASSERT (state != NULL);
    UTIL_ASSERT (input != NULL);
    for (;;)
    {
        std::uint32_t sub;
        if (state->lo >= Q2)
            sub = Q2;
        else if (state->lo >= Q1 && state->hi <= Q3)
            sub = Q1;
        else if (state->hi > Q2)
            return FALSE;
        else
            sub = 0;
        if (decode_b_empty (state, input))
            return TRUE;
        state->value -= sub;
        state->lo -= sub;
        state->hi -= sub;
        state->lo += state->lo;
        state->hi += state->hi;
        state->value = 2U * state->value + decode_b_get (state, input);
    }
}

// ---------------------------------------------------------------------------
// Encoder.

namespace
{
void encode_p_init (state_t *state)
{
    state->bitbuff = 0;
    state->bitmask = 0x80;
    state->shifts = 0;
    model_init (state);
    state->lo = 0;
    state->hi = Q4;
}

void encode_init (state_t *state)
{
    encode_p_init (state);
    node_init (state);
    for (unsigned int i = 0; i < HISTORY; i++)
        state->buffer [i] = ' ';
    state->encode_r = HISTORY;
    state->encode_l = 0;
    state->encode_S = state_encode_initial;
}

// Codes the item at r: a literal, or the match found by the last insertion,
// cut to the valid look-ahead.
boolean encode_process_middlefill_leader (state_t *state)
{
    if (state->match_len > state->encode_l)
        state->match_len = state->encode_l;
    if (state->match_len <= THRESHOLD)
    {
        state->match_len = 1;
        if (!encode_p_chr (state, state->buffer [state->encode_r]))
            return FALSE;
    }
    else
    {
        if (!encode_p_chr (state, static_cast<std::uint16_t> (N - 1U - THRESHOLD + state->match_len)))
            return FALSE;
        if (!encode_p_pos (state, static_cast<std::uint16_t> (state->match_pos - 1U)))
            return FALSE;
    }
    state->match_len_last = state->match_len;
    return TRUE;
}

// The look-ahead is complete (or the stream ends before it is): fills the
// trees with the history just behind r and r itself, and codes the first
// item.
boolean encode_process_initialfill_final (state_t *state)
{
    for (unsigned int i = 1; i <= F; i++)
    {
        node_insert (state, static_cast<std::uint16_t> (state->encode_r - i), state->buffer.data (),
                     &state->match_pos, &state->match_len);
    }
    node_insert (state, state->encode_r, state->buffer.data (), &state->match_pos, &state->match_len);
    if (!encode_process_middlefill_leader (state))
        return FALSE;
    state->encode_i = 0;
    state->encode_S = state_encode_main;
    return TRUE;
}

// Moves the window over the next input bytes until the last item is passed
// or the input is used up; the offset of the next unused byte.
unsigned int encode_process_middlefill_trailer (state_t *state, const unsigned char *buffer,
                                                unsigned int length, unsigned int offset)
{
    std::uint16_t s = state->encode_s;
    std::uint16_t r = state->encode_r;
    while (state->encode_i < state->match_len_last && offset < length)
    {
        node_remove (state, s);
        const unsigned char c = buffer [offset++];
        state->buffer [s] = c;
        if (s < MATCH_MAX)
            state->buffer [s + N] = c;
        s = window_next (s);
        r = window_next (r);
        node_insert (state, r, state->buffer.data (), &state->match_pos, &state->match_len);
        state->encode_i++;
    }
    state->encode_s = s;
    state->encode_r = r;
    return offset;
}

boolean encode_process (state_t *state, const unsigned char *buffer, unsigned int length)
{
    unsigned int offset = 0;
    if (state->encode_S == state_encode_initial)
    {
        while (state->encode_l < F && offset < length)
            state->buffer [HISTORY + state->encode_l++] = buffer [offset++];
        if (state->encode_l < F)
            return TRUE;
        if (!encode_process_initialfill_final (state))
            return FALSE;
    }
    for (;;)
    {
        offset = encode_process_middlefill_trailer (state, buffer, length, offset);
        if (state->encode_i < state->match_len_last)
            return TRUE;
        if (!encode_process_middlefill_leader (state))
            return FALSE;
        state->encode_i = 0;
    }
}

// Moves the window past the last item at the end of the stream, shrinking
// the look-ahead.
void encode_process_middlefill_final (state_t *state)
{
    while (state->encode_i < state->match_len_last)
    {
        node_remove (state, state->encode_s);
        state->encode_s = window_next (state->encode_s);
        state->encode_r = window_next (state->encode_r);
        state->encode_l--;
        if (state->encode_l != 0)
            node_insert (state, state->encode_r, state->buffer.data (), &state->match_pos, &state->match_len);
        state->encode_i++;
    }
}

boolean encode_term (state_t *state)
{
    if (state->encode_S == state_encode_initial)
    {
        if (state->encode_l == 0)
            return TRUE;
        if (!encode_process_initialfill_final (state))
            return FALSE;
    }
    for (;;)
    {
        encode_process_middlefill_final (state);
        if (state->encode_l == 0)
            break;
        if (!encode_process_middlefill_leader (state))
            return FALSE;
        state->encode_i = 0;
    }
    return encode_p_term (state);
}
} // namespace

boolean packlzari_encode_init (packlzari_output_handler_t handler)
{
    UTIL_ASSERT (handler != NULL);
    if (debug_trace)
        util_printf ("packlzari_encode_init\n");
    if (!state_take ())
        return FALSE;
    state_t *const state = state_zero ();
    packlzari_output_handler = handler;
    encode_init (state);
    return TRUE;
}

boolean packlzari_encode_write (const unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (packlzari_state != NULL);
    UTIL_ASSERT (buffer != NULL || length == 0U);
    return encode_process (packlzari_state, buffer, length);
}

boolean packlzari_encode_term ()
{
    UTIL_ASSERT (packlzari_state != NULL);
    return encode_term (packlzari_state);
}

// ---------------------------------------------------------------------------
// Decoder.

namespace
{
void decode_p_init (state_t *state)
{
    state->value = 0;
    state->bitbuff = 0;
    state->bitmask = 0;
    model_init (state);
    state->lo = 0;
    state->hi = Q4;
}

void decode_init (state_t *state)
{
    decode_p_init (state);
    for (unsigned int i = 0; i < HISTORY; i++)
        state->buffer [i] = ' ';
    state->decode_r = HISTORY;
    state->decode_i = 0;
    state->decode_S = state_decode_initial;
}

enum step_t
{
    step_more,  // the item is done, go on
    step_input, // input ran out; the same step resumes with more
    step_fail,  // the handler refused a byte
};

// The decoder's interval, code register and input bits, kept in registers
// from item to item and stored back into the record whenever decoding
// stops.
struct coder_t
{
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t value;
    // Input read ahead, whole bytes in the order read, the last one lowest:
    // the low `have` bits (0-63) are still unread. The byte holding the
    // first unread bit is whole in it.
    std::uint64_t bits;
    unsigned int have;
    unsigned int offset; // the input's next byte
};

inline coder_t coder_load (const state_t *state, const input_t *input)
{
    const unsigned int have =
        state->bitmask > 1U ? static_cast<unsigned int> (std::bit_width (state->bitmask)) - 1U : 0U;
    return coder_t{state->lo, state->hi, state->value, state->bitbuff, have, input->offset};
}

// The whole unread bytes go back to the input, the partial one into
// bitbuff.
inline void coder_store (state_t *state, input_t *input, const coder_t &c)
{
    const unsigned int whole = c.have / 8U;
    state->lo = c.lo;
    state->hi = c.hi;
    state->value = c.value;
    state->bitbuff = static_cast<std::uint8_t> (c.bits >> (8U * whole));
    state->bitmask = static_cast<std::uint8_t> (1U << (c.have % 8U));
    input->offset = c.offset - whole;
}

inline std::uint64_t load_big_endian (const unsigned char *p)
{
    std::uint64_t w;
    std::memcpy (&w, p, sizeof (w));
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64 (w);
    else
        return w;
}

// Reads ahead whole bytes while they fit: 56-63 bits are then unread,
// unless the input ends first. Eight bytes are loaded at once while eight
// are left.
inline void coder_fill (coder_t &c, const input_t *input)
{
    if (input->length - c.offset >= 8U)
    {
        const unsigned int k = (63U - c.have) / 8U;
        // The k bytes are the top ones of the word; k may be 0.
        c.bits = (c.bits << (8U * k)) | ((load_big_endian (input->buffer + c.offset) >> 1) >> (63U - 8U * k));
        c.have += 8U * k;
        c.offset += k;
        return;
    }
    while (c.have <= 55U && c.offset < input->length)
    {
        c.bits = (c.bits << 8) | input->buffer [c.offset++];
        c.have += 8U;
    }
}

// decode_p_update's steps taken together. With H = hi - 1, steps are taken
// first while lo and H agree in their top bit (both in the upper half, or
// both in the lower half, where the step is a middle one when lo lies in the
// second quarter), then while lo lies in the second quarter and H in the
// third (middle steps). Each step doubles lo, H and value modulo 2^17 (H
// taking in a 1 bit, value an input bit) and subtracts Q2 after a middle
// step; as the bits are shifted on, only the last step's subtraction is
// left. The leading bits on which lo and H agree count the first kind of
// steps (k), the last of which is never a middle step; the 1 bits of lo over
// 0 bits of H just below the top count the second kind (m). The number of
// steps, 0-33.
inline unsigned int renormalise_steps (const coder_t &c, unsigned int *m)
{
    const std::uint32_t h = c.hi - 1U;
    const unsigned int k = std::min (static_cast<unsigned int> (std::countl_zero ((c.lo ^ h) << 15)), 17U);
    const std::uint32_t lo_k = (c.lo << k) & (Q4 - 1U);
    const std::uint32_t h_k = ((h << k) | ((1U << k) - 1U)) & (Q4 - 1U);
    *m = static_cast<unsigned int> (std::countl_one ((lo_k & ~h_k & (Q2 - 1U)) << 16));
    return k + *m;
}

// The n steps at once (n may be 0); n bits are unread.
inline void renormalise (coder_t &c, unsigned int n, unsigned int m)
{
    c.have -= n;
    const std::uint64_t ones = (std::uint64_t{1} << n) - 1U;
    const std::uint64_t in = (c.bits >> c.have) & ones;
    const std::uint32_t middle = m > 0 ? Q2 : 0U;
    c.lo = static_cast<std::uint32_t> ((std::uint64_t{c.lo} << n) & (Q4 - 1U)) ^ middle;
    c.hi = (static_cast<std::uint32_t> (((std::uint64_t{c.hi - 1U} << n) | ones) & (Q4 - 1U)) ^ middle) + 1U;
    c.value = static_cast<std::uint32_t> (((std::uint64_t{c.value} << n) | in) & (Q4 - 1U)) ^ middle;
}

// The symbol search without the division: cum [k] <= x exactly when
// cum [k] * range < scaled, with x = (scaled - 1) / range. Most symbols
// coded have a small number (the model keeps the frequent ones in front),
// so the first SEARCH_LINEAR entries are tried one after the other: the
// comparisons do not depend on one another, and the branch predictor
// mostly knows which one stops the scan before the products are there. A
// binary search without branches (the comparisons go either way about
// equally often) covers the rest.
constexpr unsigned int SEARCH_LINEAR = 48;
static_assert (SEARCH_LINEAR < N_CHAR, "the scan lies inside the table");

inline std::uint16_t chr_search (const std::uint16_t *cum, std::uint32_t range, std::uint32_t scaled)
{
    // Unrolled by 8: less loop counting between the comparisons.
#pragma GCC unroll 8
    for (unsigned int k = 1; k <= SEARCH_LINEAR; k++)
    {
        if (cum [k] * range < scaled)
            return static_cast<std::uint16_t> (k);
    }
    const std::uint16_t *base = cum + SEARCH_LINEAR + 1;
    unsigned int n = N_CHAR - SEARCH_LINEAR;
    while (n > 1U)
    {
        const unsigned int half = n / 2U;
        base = base [half] * range >= scaled ? base + half : base;
        n -= half;
    }
    return static_cast<std::uint16_t> ((base - cum) + (base [0] * range >= scaled ? 1 : 0));
}

// The position search: x / POS_STEP picks the first candidate from a table,
// and every position weighs more than POS_STEP / 2, so at most two more
// follow it.
constexpr unsigned int POS_STEP = 32;
constexpr std::array<std::uint16_t, pos_cum_fixed [0] / POS_STEP + 1U> pos_first = []
{
    std::array<std::uint16_t, pos_cum_fixed [0] / POS_STEP + 1U> first{};
    for (unsigned int b = 0; b < first.size (); b++)
    {
        const unsigned int x = std::min (b * POS_STEP + POS_STEP - 1U, pos_cum_fixed [0] - 1U);
        std::uint16_t i = 1;
        while (pos_cum_fixed [i] > x)
            i++;
        first [b] = i;
    }
    return first;
}();
static_assert (10000U / (N + 200U) > POS_STEP / 2U, "position weights against the step");

// Where a 64-bit multiplication gives the high half of its product in one
// instruction, the two quotients by the symbol total are taken through its
// reciprocal, whose division does not wait for the search; elsewhere the
// 64-bit division would cost more than the two it replaces.
#if defined(__SIZEOF_INT128__)
constexpr bool TOTAL_RECIPROCAL = true;
#else
constexpr bool TOTAL_RECIPROCAL = false;
#endif

// decode_p_chr_initial with the faster search: the symbol number. The
// total is at least 350 (every frequency is at least 1), and range * cum
// stays below 2^17 * 2^15.
inline std::uint16_t chr_choose (const state_t *state, coder_t &c)
{
    const std::uint32_t range = c.hi - c.lo;
    const std::uint16_t *const cum = state->sym_cum.data ();
    const std::uint32_t total = cum [0];
    if constexpr (TOTAL_RECIPROCAL)
    {
        const std::uint64_t r = reciprocal (total);
        const std::uint16_t s = chr_search (cum, range, (c.value - c.lo + 1U) * total);
        c.hi = c.lo + divide_by_reciprocal (range * cum [s - 1U], r);
        c.lo = c.lo + divide_by_reciprocal (range * cum [s], r);
        return s;
    }
    else
    {
        const std::uint16_t s = chr_search (cum, range, (c.value - c.lo + 1U) * total);
        c.hi = c.lo + range * cum [s - 1U] / total;
        c.lo = c.lo + range * cum [s] / total;
        return s;
    }
}

// decode_p_pos_initial with the table search; the position table is the
// fixed one, whose constant total turns the divisions into
// multiplications. The position (distance - 1).
inline std::uint16_t pos_choose (coder_t &c)
{
    const std::uint32_t range = c.hi - c.lo;
    constexpr std::uint32_t total = pos_cum_fixed [0];
    const std::uint32_t x = ((c.value - c.lo + 1U) * total - 1U) / range;
    std::uint16_t p = pos_first [x / POS_STEP];
    while (pos_cum_fixed [p] > x)
        p++;
    c.hi = c.lo + range * pos_cum_fixed [p - 1U] / total;
    c.lo = c.lo + range * pos_cum_fixed [p] / total;
    return static_cast<std::uint16_t> (p - 1U);
}

// The char and posn states (decode_p_chr_process, decode_p_pos_process and
// their outputs) for as many items as the input completes. A match is copied
// byte by byte, so that a match nearer than its length repeats the bytes it
// has just produced.
step_t decode_items (state_t *state, input_t *input)
{
    coder_t c = coder_load (state, input);
    std::uint16_t r = state->decode_r;
    std::uint16_t sym = state->decode_s;
    std::uint16_t code = state->decode_c;
    std::uint16_t pos = state->decode_p;
    state_decode_t S = state->decode_S;
    step_t result = step_more;
    coder_fill (c, input);
    for (;;)
    {
        unsigned int m;
        const unsigned int n = renormalise_steps (c, &m);
        // The fill leaves fewer than n bits only when the input ends.
        if (n > c.have)
        {
            coder_store (state, input, c);
            result = decode_p_update (state, input) ? step_input : step_more;
            c = coder_load (state, input);
            break;
        }
        renormalise (c, n, m);
        coder_fill (c, input);
        if (S == state_decode_char)
        {
            model_adapt (state, sym);
            if (code < N)
            {
                unsigned char byte = static_cast<unsigned char> (code);
                if (!packlzari_output_handler (&byte, 1))
                {
                    result = step_fail;
                    break;
                }
                state->buffer [r] = byte;
                r = window_next (r);
            }
            else if (code == CODE_END)
            {
                S = state_decode_over;
                break;
            }
            else
            {
                pos = pos_choose (c);
                S = state_decode_posn;
                continue;
            }
        }
        else
        {
            const unsigned int length = code - (N - 1U - THRESHOLD);
            const unsigned int source = r - pos - 1U;
            bool refused = false;
            for (unsigned int k = 0; k < length && !refused; k++)
            {
                unsigned char byte = state->buffer [(source + k) & (N - 1U)];
                refused = !packlzari_output_handler (&byte, 1);
                if (!refused)
                {
                    state->buffer [r] = byte;
                    r = window_next (r);
                }
            }
            if (refused)
            {
                result = step_fail;
                break;
            }
            S = state_decode_char;
        }
        sym = chr_choose (state, c);
        code = state->sym_to_chr [sym];
    }
    coder_store (state, input, c);
    state->decode_r = r;
    state->decode_s = sym;
    state->decode_c = code;
    state->decode_p = pos;
    state->decode_S = S;
    return result;
}

boolean decode_process (state_t *state, const unsigned char *buffer, unsigned int length)
{
    input_t input = {buffer, length, 0};
    for (;;)
    {
        step_t step = step_more;
        switch (state->decode_S)
        {
            case state_decode_over:
                return TRUE;
            case state_decode_initial:
                if (decode_p_pre (state, &input, &state->decode_i))
                    return TRUE;
                decode_p_chr_initial (state);
                state->decode_S = state_decode_char;
                break;
            case state_decode_char:
            case state_decode_posn:
                step = decode_items (state, &input);
                break;
        }
        if (step == step_input)
            return TRUE;
        if (step == step_fail)
            return FALSE;
    }
}

// Feeds 0xFF bytes past the end of the input until the end code is decoded:
// the decoder reads 15 bits beyond the encoder's last bit, of which the
// encoder's padding holds up to 7, so two bytes always suffice.
boolean decode_p_term (state_t *state)
{
    static const unsigned char deof = 0xFF;
    for (unsigned int n = 0; n < DECODE_TERM_BYTES && state->decode_S != state_decode_over; n++)
    {
        if (!decode_process (state, &deof, 1))
            return FALSE;
    }
    return (state->decode_S == state_decode_over) ? TRUE : FALSE;
}

boolean decode_term (state_t *state)
{
    // A stream that has not supplied its first 17 bits is complete only
    // when it is empty: every other stream is at least 3 bytes long.
    if (state->decode_S == state_decode_initial)
        return (state->decode_i == 0) ? TRUE : FALSE;
    return decode_p_term (state);
}
} // namespace

boolean packlzari_decode_init (packlzari_output_handler_t handler)
{
    UTIL_ASSERT (handler != NULL);
    if (debug_trace)
        util_printf ("packlzari_decode_init\n");
    if (!state_take ())
        return FALSE;
    state_t *const state = state_zero ();
    packlzari_output_handler = handler;
    decode_init (state);
    return TRUE;
}

boolean packlzari_decode_write (const unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (packlzari_state != NULL);
    UTIL_ASSERT (buffer != NULL || length == 0U);
    return decode_process (packlzari_state, buffer, length);
}

boolean packlzari_decode_term ()
{
    UTIL_ASSERT (packlzari_state != NULL);
    return decode_term (packlzari_state);
}

// ---------------------------------------------------------------------------
// Self-test.

namespace
{
const unsigned char packlzari_test_cdata [] = "$GPGGA,,,,,,0,00,,,,,,,*66\r\n";
constexpr unsigned int packlzari_test_csize = sizeof (packlzari_test_cdata) - 1U;
unsigned char *packlzari_test_buffer = NULL;
constexpr unsigned int packlzari_test_length = 4096;
unsigned int packlzari_test_offset = 0;
unsigned int packlzari_test_count = 0;

boolean packlzari_test_handler_encode (const unsigned char *data, unsigned int size)
{
    for (unsigned int i = 0; i < size; i++)
    {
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
    constexpr unsigned int enough = packlzari_test_length - 512U;

    packlzari_test_buffer = util_buffer_alloc (packlzari_test_length);
    TEST_CHECK (packlzari_test_buffer != NULL);

    // Empty stream.
    packlzari_test_offset = 0;
    TEST_CHECK (packlzari_encode_init (packlzari_test_handler_encode));
    TEST_CHECK (packlzari_encode_term ());
    packlzari_test_trace ("pack-enc: in=%u, out=%u\n", 0U, packlzari_test_offset);
    TEST_CHECK (packlzari_test_offset == 0);
    TEST_CHECK (packlzari_test_decode (packlzari_test_handler_decode_size));
    TEST_CHECK (packlzari_test_count == 0);

    // One sample.
    packlzari_test_offset = 0;
    TEST_CHECK (packlzari_encode_init (packlzari_test_handler_encode));
    TEST_CHECK (packlzari_encode_write (packlzari_test_cdata, packlzari_test_csize));
    TEST_CHECK (packlzari_encode_term ());
    packlzari_test_trace ("pack-enc: in=%u, out=%u\n", packlzari_test_csize, packlzari_test_offset);
    TEST_CHECK (packlzari_test_decode (packlzari_test_handler_decode_size));
    TEST_CHECK (packlzari_test_count == packlzari_test_csize);

    // The sample again and again.
    unsigned int written = 0;
    packlzari_test_offset = 0;
    TEST_CHECK (packlzari_encode_init (packlzari_test_handler_encode));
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
        const unsigned int length = util_rand () & 0x3FU;
        for (unsigned int i = 0; i < length; i++)
            piece [i] = static_cast<unsigned char> (util_rand () & 0xFFU);
        TEST_CHECK (packlzari_encode_write (piece.data (), length));
        written += length;
    }
    TEST_CHECK (packlzari_encode_term ());
    packlzari_test_trace ("pack-enc: in=%u, out=%u\n", written, packlzari_test_offset);
    TEST_CHECK (packlzari_test_decode (packlzari_test_handler_decode_size));
    TEST_CHECK (packlzari_test_count == written);

    util_buffer_reset ();
    return 0;
}
