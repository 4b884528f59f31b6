// LZARI codec: its public operations and the record they share, taken from
// the buffer pool.
#include "pack/mod_packlzari.h"

#include <new>

#include "pack/mod_packlzari_int.h"
#include "util/mod_util.h"

namespace packlzari
{
state_t *packlzari_state = NULL;
packlzari_output_handler_t packlzari_output_handler = NULL;
} // namespace packlzari

using namespace packlzari;

namespace
{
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
