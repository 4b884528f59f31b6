// The streaming encoder: fills the look-ahead, then codes a literal or the
// longest match at each step while the window moves over the input.
#include "pack/mod_packlzari_int.h"

namespace packlzari
{
static void encode_p_init (state_t *state)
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
static boolean encode_process_middlefill_leader (state_t *state)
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
static boolean encode_process_initialfill_final (state_t *state)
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
static unsigned int encode_process_middlefill_trailer (state_t *state, const unsigned char *buffer,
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
static void encode_process_middlefill_final (state_t *state)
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
} // namespace packlzari
