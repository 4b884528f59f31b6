// The arithmetic coder: the 17-bit interval, the encoder's bit output with
// its pending opposite bits, and the decoder's reference steps (the
// decoder's fast path in mod_packlzari_decode.cpp takes them together).
#include "pack/mod_packlzari_int.h"
#include <bit>

#include "util/mod_util.h"

using namespace packlzari;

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
