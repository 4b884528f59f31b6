// The probability models: the adaptive symbol model (codes in order of
// frequency) and the fixed position model.
#include "pack/mod_packlzari_int.h"

#include "util/mod_util.h"

using namespace packlzari;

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

// Halves every frequency, rounding up, and rebuilds the cumulative table.
[[gnu::noinline]] void packlzari::model_halve (state_t *state)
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

void packlzari::model_update (state_t *state, std::uint16_t sym)
{
    UTIL_ASSERT (sym < (unsigned short) (N_CHAR + 1));
    UTIL_ASSERT (sym > (unsigned short) 0);
    model_adapt (state, sym);
}
