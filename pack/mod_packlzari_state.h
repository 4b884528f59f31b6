// Inside of the LZARI codec, for the module itself and its tests: the state
// record, the match-finding trees, the probability models and the
// arithmetic coder. Callers of the codec use pack/mod_packlzari.h only.
#ifndef ZENDREL_PACK_MOD_PACKLZARI_STATE_H
#define ZENDREL_PACK_MOD_PACKLZARI_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "pack/mod_packlzari.h"

namespace packlzari
{
// Window size; also "no node" in the match-finding trees.
inline constexpr std::uint16_t N = 256;
// Bytes of look-ahead the encoder keeps.
inline constexpr std::uint16_t F = 96;
// Longest match: one less than the look-ahead, so the code a 96-byte match
// would have is free for the end code.
inline constexpr std::uint16_t MATCH_MAX = F - 1;
// Matches of this length or shorter are sent as literals.
inline constexpr std::uint16_t THRESHOLD = 2;
// Codes: 0-255 literals, 256-348 match lengths 3-95 (253 + length), 349 end.
inline constexpr std::uint16_t N_CHAR = 256 - THRESHOLD + F;
inline constexpr std::uint16_t CODE_END = N_CHAR - 1;
// History kept behind the look-ahead; the encoder's r starts here.
inline constexpr std::uint16_t HISTORY = N - F;
// Window bytes: the window and a copy of its first MATCH_MAX bytes, so that
// a comparison of MATCH_MAX bytes never wraps.
inline constexpr std::uint16_t WINDOW_SIZE = N + MATCH_MAX;
// Interval landmarks of the 17-bit coder.
inline constexpr std::uint32_t Q1 = 0x8000;
inline constexpr std::uint32_t Q2 = 0x10000;
inline constexpr std::uint32_t Q3 = 0x18000;
inline constexpr std::uint32_t Q4 = 0x20000;
// Total frequency at which the symbol model is halved.
inline constexpr std::uint16_t MAX_CUM = 32767;
// 0xFF bytes that decoding feeds past the end of its input at most.
inline constexpr unsigned int DECODE_TERM_BYTES = 2;

enum state_encode_t : std::uint32_t
{
    state_encode_initial = 0,
    state_encode_main = 1,
};

enum state_decode_t : std::uint32_t
{
    state_decode_initial = 0,
    state_decode_char = 1,
    state_decode_posn = 2,
    state_decode_over = 3,
};

// The codec's whole state. Encoder and decoder share the window, the bit
// fields, the interval and the models.
struct state_t
{
    state_encode_t encode_S;
    std::uint16_t encode_i;       // positions advanced since the last item
    std::uint16_t encode_r;       // first look-ahead byte
    std::uint16_t encode_s;       // oldest window byte, replaced next
    std::uint16_t encode_l;       // valid look-ahead bytes, 0-96
    std::uint16_t match_pos;      // distance of the best match, 1-160
    std::uint16_t match_len;      // its length, 0 when none of 3 bytes
    std::uint16_t match_len_last; // length of the last item, 1 for a literal
    // Binary search trees, one per first byte c with its root in
    // rson [N + 1 + c]; nodes are window positions, N is no node. A position
    // is in a tree exactly when its dad is not N.
    std::array<std::uint16_t, N + 1> lson;
    std::array<std::uint16_t, 2 * N + 1> rson;
    std::array<std::uint16_t, N + 1> dad;
    // Pending opposite bits of the encoder. 32 bits wide in the 4 bytes
    // before decode_S: a crafted input can hold the interval across the
    // middle for more than 65535 steps, and a 16-bit count would drop bits.
    std::uint32_t shifts;
    state_decode_t decode_S;
    std::uint16_t decode_i; // initial bits read, 0-17
    std::uint16_t decode_r; // where the next decoded byte is stored
    std::uint16_t decode_s; // symbol number being decoded
    std::uint16_t decode_c; // its code
    std::uint16_t decode_p; // decoded match position (distance - 1)
    std::uint32_t value;    // decoder's code register
    std::uint8_t bitbuff;   // byte being filled or emptied
    std::uint8_t bitmask;   // current bit of bitbuff
    // The output handler lives beside the record (a pointer is 8 bytes on a
    // 64-bit host); this slot keeps the record the same in every build.
    std::uint32_t reserved;
    std::array<std::uint8_t, WINDOW_SIZE> buffer;
    std::uint32_t lo; // coder interval [lo, hi)
    std::uint32_t hi;
    std::array<std::uint16_t, N_CHAR> chr_to_sym;     // symbol number, 1-350
    std::array<std::uint16_t, N_CHAR + 1> sym_to_chr; // code, entry 0 unused
    // Frequencies by symbol number, non-increasing from 1 to 350; entry 0 is
    // 0, lower than every real frequency.
    std::array<std::uint16_t, N_CHAR + 1> sym_cnt;
    // sym_cum [k] = sum of sym_cnt [k + 1 .. 350]: [0] is the total.
    std::array<std::uint16_t, N_CHAR + 1> sym_cum;
    // Fixed weights of the 256 positions; [0] is the total, [256] is 0.
    std::array<std::uint16_t, N + 1> pos_cum;
};

static_assert (sizeof (state_t) == PACKLZARI_STATE_SIZE, "state record size");
static_assert (alignof (state_t) == 4, "state record alignment");
static_assert (offsetof (state_t, lson) == 18 && offsetof (state_t, shifts) == 2072, "tree layout");
static_assert (offsetof (state_t, decode_S) == 2076 && offsetof (state_t, value) == 2092, "decoder layout");
static_assert (offsetof (state_t, buffer) == 2104 && offsetof (state_t, lo) == 2456, "window layout");
static_assert (offsetof (state_t, chr_to_sym) == 2464 && offsetof (state_t, pos_cum) == 5270, "model layout");

// The decoder's input cursor over the bytes of one call.
struct input_t
{
    const unsigned char *buffer;
    unsigned int length;
    unsigned int offset; // next byte to take
};

// The single record; NULL until the first start.
extern state_t *packlzari_state;

// --- Match finder (encoder).

// Empties every tree, and sets rson [N] to N: node_remove's walk stops
// there, and nothing else writes it.
void node_init (state_t *state);
// Inserts window position r (0-255) of the window bytes b (WINDOW_SIZE of
// them, the copy of the first MATCH_MAX in step) into the tree of its first
// byte and reports the longest match of at least 3 bytes among the nodes it
// passed: its distance (r - p) mod 256, the nearest of equally long ones, in
// *match_pos, and its length in *match_len; or a length of 0, leaving
// *match_pos as it was. A node that r repeats for MATCH_MAX bytes is replaced
// by r. Precondition: r is in no tree.
void node_insert (state_t *state, std::uint16_t r, const unsigned char *b, std::uint16_t *match_pos,
                  std::uint16_t *match_len);
// Takes position p out of its tree; nothing when it is in none.
void node_remove (state_t *state, std::uint16_t p);

// --- Models and coder. Boolean results are FALSE when the output handler
// refused a byte.

// Every code at frequency 1 in code order; position p weighs
// 10000 / (p + 201).
void model_init (state_t *state);
// Adapts the symbol model after symbol number sym (1-350) was coded.
void model_update (state_t *state, std::uint16_t sym);
// Narrows [lo, hi) to slot off of the cumulative table cum.
void arith_update (state_t *state, const std::uint16_t *cum, std::uint16_t off);

// Quotients by a divisor d (2 <= d < 2^32) through its reciprocal
// c = floor ((2^64 - 1) / d) + 1: floor (n / d) = floor (n * c / 2^64) for
// every 32-bit n. With c * d = 2^64 + e, 0 <= e < d, and n = q * d + r,
// 0 <= r < d: n * c / 2^64 = q + r / d + n * e / (d * 2^64), where the last
// term is below 2^32 / 2^64 <= 1 / d, so the sum lies in [q, q + 1). The
// decoder divides range * cum (below 2^17 * 2^15) by the symbol total
// (350-32767) this way: one reciprocal serves both quotients of a symbol.
[[nodiscard]] inline std::uint64_t reciprocal (std::uint32_t d)
{
    return ~std::uint64_t{0} / d + 1U;
}

[[nodiscard]] inline std::uint32_t divide_by_reciprocal (std::uint32_t n, std::uint64_t c)
{
#if defined(__SIZEOF_INT128__)
    __extension__ using wide_t = unsigned __int128;
    return static_cast<std::uint32_t> ((static_cast<wide_t> (n) * c) >> 64);
#else
    // n * c = n * c_hi * 2^32 + n * c_lo; neither sum below overflows.
    const std::uint64_t low = (std::uint64_t{n} * static_cast<std::uint32_t> (c)) >> 32;
    return static_cast<std::uint32_t> ((std::uint64_t{n} * static_cast<std::uint32_t> (c >> 32) + low) >> 32);
#endif
}

[[nodiscard]] boolean encode_p_chr (state_t *state, std::uint16_t chr);
[[nodiscard]] boolean encode_p_pos (state_t *state, std::uint16_t pos);
[[nodiscard]] boolean encode_p_update (state_t *state);
[[nodiscard]] boolean encode_p_output (state_t *state, unsigned char bit);
[[nodiscard]] boolean encode_b_put (state_t *state, unsigned char bit);
// Codes the end code and the final bits, and flushes the last byte.
[[nodiscard]] boolean encode_p_term (state_t *state);
// Hands over the partial byte, its unused low bits 0; nothing when empty.
[[nodiscard]] boolean encode_b_flush (state_t *state);

// Reads bits into value until *offset reaches 17; TRUE when the input ran
// out first.
[[nodiscard]] boolean decode_p_pre (state_t *state, input_t *input, std::uint16_t *offset);
void decode_p_chr_initial (state_t *state);
void decode_p_pos_initial (state_t *state);
// First index i of 1..n with t [i] <= x (t is non-increasing, t [n] = 0).
[[nodiscard]] std::uint16_t decode_p_search (const std::uint16_t *t, std::uint16_t n, std::uint16_t x);
// Decoder renormalisation; TRUE when it stopped for lack of input.
[[nodiscard]] boolean decode_p_update (state_t *state, input_t *input);
[[nodiscard]] boolean decode_b_empty (const state_t *state, const input_t *input);
[[nodiscard]] unsigned char decode_b_get (state_t *state, input_t *input);
} // namespace packlzari

#endif
