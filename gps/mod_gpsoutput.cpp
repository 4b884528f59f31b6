// Output stage of the GPS pipeline: numbered output file behind the cache
// and the compressor, and pass-through to the console port.
#include "gps/mod_gpsoutput.h"

#include "hal/mod_lpc21XXhal.h"
#include "pack/mod_packlzari.h"
#include "storage/mod_filecache.h"
#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

namespace
{
// Numbered names GPS00000.TXT ... GPS99999.TXT; the last attempt, 100 000,
// wraps round to GPS00000.TXT again.
constexpr unsigned int GPS_FILE_ATTEMPTS = 100000;
constexpr unsigned char GPS_FILE_LED = 1;

gps_config_output_t gps_output_config{};
fat_handle_t gps_output_file_handle = -1;
// A file write failed during the run: data meant for the card is missing.
boolean gps_output_file_failed = FALSE;

// ---------------------------------------------------------------------------
// File mode.

// The cache's write notification: LED 1 changes state whenever data has
// reached the card.
void gps_file_update ()
{
    lpc21XX_led_toggle (GPS_FILE_LED);
}

boolean gps_file_init ()
{
    if (debug_trace)
        util_printf ("gps_mode = file\n");
    const cachefile_config_t cache{gps_output_config.file.buffer_size, gps_output_config.file.timeout_normal,
                                   gps_output_config.file.timeout_quiet, gps_file_update};
    if (!cachefile_init (&cache))
        return FALSE;
    gps_output_file_handle = -1;
    return TRUE;
}

// TRUE when creating a file failed because its name is taken: the card
// says "exists", a host directory "cannot open" (which covers an existing
// file there).
boolean gps_file_name_taken (fat_handle_t handle)
{
    return (handle == FAT_ERROR_EXISTS || handle == FAT_ERROR_NOT_FOUND) ? TRUE : FALSE;
}

// Creates the first free numbered file and attaches the cache to it. The
// search ends at the first name that can be created; a refusal other than
// "the name is taken" (no card, directory full, a failed sector) ends it
// too, as every later name would meet the same refusal.
boolean gps_file_open ()
{
    char name [16];
    static_cast<void> (fat_resume ());
    fat_handle_t handle = FAT_ERROR_EXISTS;
    for (unsigned int index = 0; index <= GPS_FILE_ATTEMPTS && gps_file_name_taken (handle); index++)
    {
        util_makenumberedfn (name, "GPS", "TXT", index);
        handle = fat_open (name, FAT_OPT_WRITE);
    }
    static_cast<void> (fat_suspend ());
    if (!FAT_HANDLE_VALID (handle))
    {
        if (gps_file_name_taken (handle))
            lpc21XX_halt_reason (LPC21XX_REASON_CARD_NAMES, NULL, NULL, NULL);
        else
            fat_error_reason (handle, name);
        return FALSE;
    }
    if (!cachefile_attach (handle))
    {
        static_cast<void> (fat_resume ());
        static_cast<void> (fat_close (handle));
        static_cast<void> (fat_suspend ());
        return FALSE;
    }
    if (debug_trace)
        util_printf ("gps_file = %s\n", name);
    gps_output_file_handle = handle;
    return TRUE;
}

boolean gps_file_write (const unsigned char *buffer, unsigned int length)
{
    return cachefile_write (buffer, length);
}

// Entered with the card's port off: the cache writes what it holds, then the
// port goes on, the file is closed and the volume brought up to date. FALSE
// when the data, the directory entry or the FAT did not reach the card.
boolean gps_file_close ()
{
    boolean result = TRUE;
    if (!cachefile_detach ())
        result = FALSE;
    static_cast<void> (fat_resume ());
    const fat_error_t closed = fat_close (gps_output_file_handle);
    fat_error_reason (closed, NULL);
    if (closed != FAT_ERROR_NONE)
        result = FALSE;
    const fat_error_t flushed = fat_flush ();
    fat_error_reason (flushed, NULL);
    if (flushed != FAT_ERROR_NONE)
        result = FALSE;
    gps_output_file_handle = -1;
    return result;
}

boolean gps_file_term ()
{
    return cachefile_term ();
}

// The direct file path and the compressor's byte sink.
boolean gps_output_write_file (const unsigned char *buffer, unsigned int length)
{
    if (!FAT_HANDLE_VALID (gps_output_file_handle) && !gps_file_open ())
        return FALSE;
    const fat_handle_t handle = gps_output_file_handle;
    UTIL_ASSERT (FAT_HANDLE_VALID (handle));
    UTIL_ASSERT (buffer != NULL);
    UTIL_ASSERT (length > 0);
    return gps_file_write (buffer, length);
}

// ---------------------------------------------------------------------------
// Pass-through mode: the console port, at the speed the start-up gave it.

boolean gps_pass_init ()
{
    if (debug_trace)
        util_printf ("gps_mode = pass\n");
    return TRUE;
}

void gps_pass_write (const unsigned char *buffer, unsigned int length)
{
    for (unsigned int i = 0; i < length; i++)
        lpc21XX_uart0_putc (buffer [i]);
}

boolean gps_pass_term ()
{
    return TRUE;
}
} // namespace

boolean gps_output_init (const gps_config_output_t *config)
{
    UTIL_ASSERT (config != NULL);
    if (debug_trace)
        util_printf ("gps_output_init\n");
    gps_output_config = *config;
    gps_output_file_handle = -1;
    gps_output_file_failed = FALSE;
    if (gps_output_config.file.enabled && !gps_file_init ())
        return FALSE;
    if (gps_output_config.pass.enabled && !gps_pass_init ())
        return FALSE;
    if (gps_output_config.compress && !packlzari_encode_init (gps_output_write_file))
    {
        // The compressor's state comes from the pool after the cache.
        char largest [12];
        static_cast<void> (
            util_stratol (largest, static_cast<std::int32_t> (util_buffer_len () - PACKLZARI_STATE_SIZE)));
        lpc21XX_halt_reason (LPC21XX_REASON_SETTING_MEMORY, largest, NULL, NULL);
        return FALSE;
    }
    return TRUE;
}

boolean gps_output_write (const unsigned char *buffer, unsigned int length)
{
    if (gps_output_config.file.enabled)
    {
        const boolean written = gps_output_config.compress ? packlzari_encode_write (buffer, length)
                                                           : gps_output_write_file (buffer, length);
        if (!written)
        {
            gps_output_file_failed = TRUE;
            return FALSE;
        }
    }
    if (gps_output_config.pass.enabled)
    {
        UTIL_ASSERT (buffer != NULL);
        UTIL_ASSERT (length > 0);
        gps_pass_write (buffer, length);
    }
    return TRUE;
}

boolean gps_output_term ()
{
    if (debug_trace)
        util_printf ("gps_output_term\n");
    boolean result = gps_output_file_failed ? FALSE : TRUE;
    if (gps_output_config.pass.enabled)
        static_cast<void> (gps_pass_term ());
    if (!gps_output_config.file.enabled)
    {
        // Nothing ever reached the compressor; its empty stream ends with
        // no output.
        if (gps_output_config.compress && !packlzari_encode_term ())
            result = FALSE;
        return result;
    }
    // The compressor's last bytes and what the cache holds go to the card
    // with its port off, as for every write through the cache.
    static_cast<void> (fat_suspend ());
    if (gps_output_config.compress && !packlzari_encode_term ())
        result = FALSE;
    if (FAT_HANDLE_VALID (gps_output_file_handle))
    {
        if (!gps_file_close ())
            result = FALSE;
    }
    else
    {
        static_cast<void> (fat_resume ());
    }
    static_cast<void> (gps_file_term ());
    return result;
}

test_result_t gps_output_test ()
{
    return 0;
}
