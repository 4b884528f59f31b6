// What the files of the LZARI codec share beyond the record and the
// operations its tests see (pack/mod_packlzari_state.h): the output
// handler, the window and word helpers, the fixed position model, the
// symbol model's adaptation (inline: both the encoder and the decoder run
// it once per symbol), and the streaming encoder's and decoder's entry
// points for the codec's public operations.
#ifndef ZENDREL_PACK_MOD_PACKLZARI_INT_H
#define ZENDREL_PACK_MOD_PACKLZARI_INT_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "pack/mod_packlzari_state.h"

namespace packlzari
{
// Where the codec running now hands its output.
extern packlzari_output_handler_t packlzari_output_handler;

// Halves every frequency, rounding up, and rebuilds the cumulative table.
void model_halve (state_t *state);

inline std::uint16_t window_next (std::uint16_t position)
{
    return static_cast<std::uint16_t> ((position + 1U) & (N - 1U));
}

using word_t = std::uintptr_t;
inline constexpr unsigned int W = sizeof (word_t);

inline word_t load_word (const unsigned char *p)
{
    word_t w;
    std::memcpy (&w, p, W);
    return w;
}

// The position model never changes: position p weighs 10000 / (p + 201).
inline constexpr std::array<std::uint16_t, N + 1> pos_cum_fixed = []
{
    std::array<std::uint16_t, N + 1> cum{};
    for (unsigned int i = N; i >= 1; i--)
        cum [i - 1U] = static_cast<std::uint16_t> (cum [i] + 10000U / (i + 200U));
    return cum;
}();
static_assert (pos_cum_fixed [0] == 8103, "position total");

// Entries of sym_cum raised together: most coded symbols have a number
// below this, so that one pass without a data-dependent branch does.
inline constexpr unsigned int CUM_BLOCK = 16;

// CUM_BLOCK ones, then CUM_BLOCK zeros: the CUM_BLOCK entries from
// CUM_BLOCK - n on are n ones and then zeros.
using cum_ramp_t = std::array<std::uint16_t, CUM_BLOCK + CUM_BLOCK>;
inline constexpr cum_ramp_t cum_ramp = []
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

// The streaming encoder (mod_packlzari_encode.cpp): a fresh stream, bytes
// of it, and its end. FALSE when the output handler refused a byte.
void encode_init (state_t *state);
[[nodiscard]] boolean encode_process (state_t *state, const unsigned char *buffer, unsigned int length);
[[nodiscard]] boolean encode_term (state_t *state);

// The streaming decoder (mod_packlzari_decode.cpp), likewise; decode_term
// is FALSE too when the stream ends before its end code.
void decode_init (state_t *state);
[[nodiscard]] boolean decode_process (state_t *state, const unsigned char *buffer, unsigned int length);
[[nodiscard]] boolean decode_term (state_t *state);
} // namespace packlzari

#endif
