// Configuration file and command-line settings: loading the file or writing
// the default one, then the command line; the values read back by name.
#include "config/mod_config.h"

#include "config/mod_config_int.h"
#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

using namespace cfg;

namespace
{
// Reads the whole open file into the first size - 1 bytes of buffer, in as
// many reads as it takes; *truncated tells whether the file holds more. The
// first read error, or 0.
fat_error_t cfg_read (fat_handle_t handle, unsigned char *buffer, unsigned int size, unsigned int *length,
                      boolean *truncated)
{
    *length = 0;
    *truncated = FALSE;
    for (;;)
    {
        unsigned int actual = 0;
        if (*length + 1U == size)
        {
            // Full: one more byte tells whether the text was cut.
            unsigned char probe = 0;
            const fat_error_t error = fat_read (handle, &probe, 1U, &actual);
            *truncated = (actual != 0U) ? TRUE : FALSE;
            return error;
        }
        const fat_error_t error = fat_read (handle, buffer + *length, size - 1U - *length, &actual);
        if (error != FAT_ERROR_NONE || actual == 0U)
            return error;
        *length += actual;
    }
}

boolean cfg_init_load (const cfg_config_t *config, fat_handle_t handle, int argc, char **argv)
{
    unsigned char *buffer = util_buffer_get ();
    const unsigned int size = util_buffer_len ();
    unsigned int length = 0;
    boolean truncated = FALSE;
    const fat_error_t read = cfg_read (handle, buffer, size, &length, &truncated);
    const fat_error_t closed = fat_close (handle);
    if (read != FAT_ERROR_NONE || closed != FAT_ERROR_NONE)
    {
        if (debug_trace)
            util_printf ("cfg_init: failed to read config; filename = %s\n", config->filename);
        fat_error_reason (read != FAT_ERROR_NONE ? read : closed, config->filename);
        return FALSE;
    }
    buffer [length] = '\0';
    if (debug_trace)
        util_printf ("cfg_init: loaded config; filename = %s, length = %u\n", config->filename, length);
    if (truncated)
    {
        // The last line may have been cut anywhere (a number cut short is
        // still a number): decode only up to the last line end.
        while (length > 0U && !cfg_is_line_end (static_cast<char> (buffer [length - 1U])))
            length--;
        buffer [length] = '\0';
        if (debug_trace)
            util_printf ("cfg_init: config longer than %u bytes; skipped the line cut there\n", size - 1U);
    }
    // A UTF-8 byte-order mark, which some editors put at the start of a
    // text file, is no part of the first line.
    unsigned int start = 0;
    if (length >= 3U && buffer [0] == 0xEFU && buffer [1] == 0xBBU && buffer [2] == 0xBFU)
        start = 3U;
    if (!cfg_decode (config, reinterpret_cast<char *> (buffer + start), length - start, config->filename))
        return FALSE;
    return cfg_args (config, argc, argv);
}

boolean cfg_init_default (const cfg_config_t *config, int argc, char **argv)
{
    char *buffer = reinterpret_cast<char *> (util_buffer_get ());
    unsigned int length = 0;
    static_cast<void> (cfg_encode (config, buffer, util_buffer_len (), &length));
    if (!cfg_args (config, argc, argv))
        return FALSE;
    if (!cfg_config_write)
        return TRUE;
    if (debug_trace)
        util_printf ("cfg_init: default config; filename = %s, length = %u\n", config->filename, length);
    const fat_handle_t handle = fat_open (config->filename, FAT_OPT_WRITE);
    if (!FAT_HANDLE_VALID (handle))
    {
        fat_error_reason (handle, config->filename);
        return FALSE;
    }
    unsigned int actual = 0;
    const fat_error_t written =
        fat_write (handle, reinterpret_cast<const unsigned char *> (buffer), length, &actual);
    const fat_error_t closed = fat_close (handle);
    if (written != FAT_ERROR_NONE || actual != length || closed != FAT_ERROR_NONE)
    {
        // A shortened file would load as a valid one with its last value
        // cut short on the next start.
        static_cast<void> (fat_unlink (config->filename));
        if (debug_trace)
            util_printf ("cfg_init: failed to write config; filename = %s\n", config->filename);
        fat_error_reason ((written != FAT_ERROR_NONE)  ? written
                          : (closed != FAT_ERROR_NONE) ? closed
                                                       : FAT_ERROR_WRITE,
                          config->filename);
        return FALSE;
    }
    return TRUE;
}
} // namespace

// ---------------------------------------------------------------------------
// Public operations.

boolean cfg_init (const cfg_config_t *config, int argc, char **argv)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (config->filename != NULL);
    UTIL_ASSERT (config->item_list != NULL);
    UTIL_ASSERT (config->item_size > (unsigned char) 0);
    const fat_handle_t handle = fat_open (config->filename, FAT_OPT_READ);
    if (FAT_HANDLE_VALID (handle))
        return cfg_init_load (config, handle, argc, argv);
    return cfg_init_default (config, argc, argv);
}

const cfg_data_t *cfg_data_get (const cfg_config_t *config, const char *name)
{
    UTIL_ASSERT (config != NULL);
    UTIL_ASSERT (name != NULL);
    for (unsigned int index = 0; index < config->item_size; index++)
        if (util_strcmpi (config->item_list [index].name, name))
            return &config->item_list [index].data;
    UTIL_ASSERT (FALSE);
    return NULL;
}
