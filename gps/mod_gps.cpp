// Coordinator of the GPS pipeline.
#include "gps/mod_gps.h"

#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsinput.h"
#include "gps/mod_gpsoutput.h"
#include "gps/mod_gpsprocess.h"
#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

namespace
{
util_scheduler_handle_t gps_scheduler_handle = 255;

// One pass: one line (or one piece of a long line) in, its formatted bytes
// out. The read waits for the line, so the other tasks run between lines.
boolean gps_exec (const void *token)
{
    static_cast<void> (token);
    unsigned char line [GPS_LINE_SIZE];
    if (gps_input_read (line, GPS_LINE_SIZE) == 0)
        return TRUE;
    if (debug_trace)
        util_printf ("--GPS--> %s <----\n", reinterpret_cast<const char *> (line));
    const unsigned int length = gps_input_line_open () ? gps_format_piece (line, GPS_LINE_SIZE)
                                                       : gps_format_process (line, GPS_LINE_SIZE);
    if (length == 0)
        return TRUE;
    if (!gps_output_write (line, length))
    {
        if (debug_trace)
            util_printf ("gps_exec: gps_output_write failed\n");
        return FALSE;
    }
    return TRUE;
}
} // namespace

boolean gps_init (const gps_config_t *config)
{
    UTIL_ASSERT (config != NULL);
    if (debug_trace)
        util_printf ("gps_init\n");
    if (!gps_output_init (&config->output))
        return FALSE;
    if (!gps_format_init (&config->format))
        return FALSE;
    if (!gps_process_init (&config->process))
        return FALSE;
    if (!gps_input_init (&config->input))
        return FALSE;
    gps_scheduler_handle = util_scheduler_create (gps_exec, NULL, NULL);
    return UTIL_SCHEDULER_HANDLE_VALID (gps_scheduler_handle) ? TRUE : FALSE;
}

boolean gps_term ()
{
    if (debug_trace)
        util_printf ("gps_term\n");
    if (UTIL_SCHEDULER_HANDLE_VALID (gps_scheduler_handle))
        util_scheduler_destroy (gps_scheduler_handle);
    gps_scheduler_handle = 255;

    boolean result = TRUE;
    unsigned char line [GPS_LINE_SIZE];
    const unsigned int length = gps_format_term (line, GPS_LINE_SIZE);
    if (length > 0)
    {
        // Written as during the main loop: with the card's port off, which
        // the cache (and the file search) switch on for themselves.
        static_cast<void> (fat_suspend ());
        if (!gps_output_write (line, length))
            result = FALSE;
        static_cast<void> (fat_resume ());
    }
    gps_format_report ();
    // The output is shut down even after a failed last write: what it
    // holds still goes to the card as far as it fits, and the file is
    // closed.
    if (!gps_output_term ())
        result = FALSE;
    // The clock is switched off only now: the file's closing write stamps
    // its entry with the clock's time, and a clock that is off reads
    // 1980-01-01.
    static_cast<void> (gps_process_term ());
    static_cast<void> (gps_input_term ());
    return result;
}

test_result_t gps_test ()
{
    return 0;
}
