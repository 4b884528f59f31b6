// The streaming decoder, fast path. It keeps the interval, the code
// register and up to 63 bits of read-ahead in registers from item to item,
// and takes every renormalisation step of an item at once. For the host's
// speed it also finds the symbol by a short linear scan and then a binary
// search without branches, the position through a table, and divides by
// the symbol total through its reciprocal (pack/mod_packlzari_state.h
// proves the quotients exact). Its output is that of the reference steps of
// mod_packlzari_coder.cpp, byte for byte.
#include "pack/mod_packlzari_int.h"
#include <bit>

#include "util/mod_util.h"

namespace packlzari
{
static void decode_p_init (state_t *state)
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

namespace
{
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

// The char and posn states (a symbol, and a match's position, each decoded
// and put out) for as many items as the input completes. A match is copied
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
} // namespace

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
static boolean decode_p_term (state_t *state)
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
} // namespace packlzari
