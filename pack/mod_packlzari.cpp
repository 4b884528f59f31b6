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

// The start of either direction: a fresh record taking the handler's
// output, then the direction's own start.
boolean codec_start (packlzari_output_handler_t handler, const char *name, void (*start) (state_t *))
{
    UTIL_ASSERT (handler != NULL);
    if (debug_trace)
        util_printf ("%s\n", name);
    if (!state_take ())
        return FALSE;
    state_t *const state = state_zero ();
    packlzari_output_handler = handler;
    start (state);
    return TRUE;
}

// The record of the started codec.
state_t *codec_running ()
{
    UTIL_ASSERT (packlzari_state != NULL);
    return packlzari_state;
}

// The same, for a write of length bytes from buffer.
state_t *codec_running (const unsigned char *buffer, unsigned int length)
{
    state_t *const state = codec_running ();
    UTIL_ASSERT (buffer != NULL || length == 0U);
    return state;
}
} // namespace

boolean packlzari_encode_init (packlzari_output_handler_t handler)
{
    return codec_start (handler, "packlzari_encode_init", encode_init);
}

boolean packlzari_encode_write (const unsigned char *buffer, unsigned int length)
{
    return encode_process (codec_running (buffer, length), buffer, length);
}

boolean packlzari_encode_term ()
{
    return encode_term (codec_running ());
}

boolean packlzari_decode_init (packlzari_output_handler_t handler)
{
    return codec_start (handler, "packlzari_decode_init", decode_init);
}

boolean packlzari_decode_write (const unsigned char *buffer, unsigned int length)
{
    return decode_process (codec_running (buffer, length), buffer, length);
}

boolean packlzari_decode_term ()
{
    return decode_term (codec_running ());
}
