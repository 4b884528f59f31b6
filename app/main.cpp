// The firmware's entry point: starts the board, runs the start-up sequence
// (console, card, settings, debug mode, GPS pipeline), the cooperative main
// loop and the shut-down sequence. Every path ends in lpc21XX_down (orderly)
// or lpc21XX_halt (failure). In diagnostics mode the start-up runs every
// module's self-test instead of the pipeline and ends the program itself.
#include "app/mod_settings.h"
#include "config/mod_config.h"
#include "gps/mod_gps.h"
#include "gps/mod_gpsformat.h"
#include "gps/mod_gpsinput.h"
#include "gps/mod_gpsoutput.h"
#include "gps/mod_gpsprocess.h"
#include "hal/mod_lpc21XXhal.h"
#include "pack/mod_packlzari.h"
#include "storage/mod_filecache.h"
#include "storage/mod_filefatfs.h"
#include "storage/mod_filespisd.h"
#include "util/mod_util.h"

namespace
{
// TRUE while the main loop may go on; cleared by the termination callback,
// which runs in signal context or when the GPS data has ended.
volatile boolean app_actv = FALSE;

// Port that receives debug characters: 0 UART0, 1 UART1, other: none.
char debug_port = static_cast<char> (0xFF);

const fat_config_t fat_config = {};

// The self-tests of diagnostics mode, in the order they run.
struct app_test_t
{
    const char *name;
    test_result_t (*test) ();
};
constexpr app_test_t app_test_list [] = {
    {"lpc21XX_test", lpc21XX_test},
    {"util_test", util_test},
    {"card_test", card_test},
    {"fat_test", fat_test},
    {"cfg_test", cfg_test},
    {"cachefile_test", cachefile_test},
    {"packlzari_test", packlzari_test},
    {"gps_input_test", gps_input_test},
    {"gps_format_test", gps_format_test},
    {"gps_output_test", gps_output_test},
    {"gps_process_test", gps_process_test},
    {"gps_test", gps_test},
};

void hndl_terminate ()
{
    util_flag_set (app_actv, FALSE);
}

// Halts after message (when tracing); reason stands for the board unless a
// more precise one was told before.
[[noreturn]] void app_fail (const char *message, lpc21XX_reason_t reason)
{
    if (debug_trace)
        util_printf ("%s", message);
    lpc21XX_halt_reason (reason, NULL, NULL, NULL);
    lpc21XX_halt ();
}

void debug_init ()
{
    lpc21XX_uart0_init (9600, FALSE);
    debug_port = 0;
}

// Runs every self-test in order; halts at the first that fails, and ends the
// program in order when all have passed.
[[noreturn]] void debug_diagnostics ()
{
    if (debug_trace)
        util_printf ("diagnostics mode: running internal test suite\n");
    for (const app_test_t &entry : app_test_list)
    {
        if (debug_trace)
            util_printf ("*** test_execute: %s ***\n", entry.name);
        const test_result_t result = entry.test ();
        if (result != 0)
        {
            if (debug_trace)
                util_printf ("test failed: test %s at line %d\n", entry.name, result);
            char line [12];
            static_cast<void> (util_stratol (line, result));
            lpc21XX_halt_reason (LPC21XX_REASON_SELFTEST, entry.name, line, NULL);
            lpc21XX_halt ();
        }
    }
    if (debug_trace)
        util_printf ("diagnostics mode: tests completed, no errors\n\n");
    lpc21XX_down ();
}

// Applies the "debug" setting: diag (never returns), trace or none, in any
// letter case. FALSE for any other value.
boolean debug_exec (const char *mode)
{
    UTIL_ASSERT (mode != NULL);
    if (util_strcmpi (mode, "diag"))
        debug_diagnostics ();
    if (util_strcmpi (mode, "trace"))
    {
        debug_trace = TRUE;
        return TRUE;
    }
    if (util_strcmpi (mode, "none"))
    {
        debug_trace = FALSE;
        return TRUE;
    }
    return FALSE;
}

void app_init (int argc, char **argv)
{
    if (debug_trace)
        util_printf ("zendrel v0.94b: system firmware (hardware v2.4).\n");
    if (debug_trace)
        util_printf ("app_init\n");
    const fat_error_t error = fat_init (&fat_config);
    if (error != FAT_ERROR_NONE)
    {
        if (debug_trace)
            util_printf ("app_init: failed - fat_init, error=%d\n", static_cast<int> (error));
        fat_error_reason (error, NULL);
        lpc21XX_halt ();
    }
    if (!cfg_init (&cfg_config, argc, argv))
        app_fail ("app_init: failed - cfg_init\n", LPC21XX_REASON_SETTINGS);
    if (!debug_exec (*cfg_data_get (&cfg_config, "debug")->d_string))
        app_fail ("app_init: failed - debug_exec\n", LPC21XX_REASON_SETTINGS);
    gps_config_t gps_config;
    app_settings_map (&gps_config);
    if (!gps_init (&gps_config))
        app_fail ("app_init: failed - gps_init\n", LPC21XX_REASON_START);
}

void app_exec ()
{
    static_cast<void> (fat_suspend ());
    util_flag_set (app_actv, TRUE);
    lpc21XX_shutdown_enable (hndl_terminate);
    lpc21XX_powerfail_enable (hndl_terminate);
    if (debug_trace)
        util_printf ("app_exec\n");
    while (util_flag_get (app_actv) && util_scheduler_process ())
        ;
    lpc21XX_powerfail_disable ();
    lpc21XX_shutdown_disable ();
    util_flag_set (app_actv, FALSE);
    if (debug_trace)
        util_printf ("app_term\n");
    static_cast<void> (fat_resume ());
}

[[noreturn]] void app_term ()
{
    if (!gps_term ())
        app_fail ("app_term: failed - gps_term\n", LPC21XX_REASON_OUTPUT);
    const fat_error_t error = fat_term ();
    if (error != FAT_ERROR_NONE)
    {
        if (debug_trace)
            util_printf ("app_term: failed - fat_term, error=%d\n", static_cast<int> (error));
        fat_error_reason (error, NULL);
        lpc21XX_halt ();
    }
    lpc21XX_down ();
}
} // namespace

// Debug character sink: a line feed goes out as CR LF on the debug port.
int __putchar (int ch);
int __putchar (int ch)
{
    void (*putc) (unsigned char) = NULL;
    if (debug_port == 0)
        putc = lpc21XX_uart0_putc;
    else if (debug_port == 1)
        putc = lpc21XX_uart1_putc;
    if (putc != NULL)
    {
        if (ch == '\n')
            putc ('\r');
        putc (static_cast<unsigned char> (ch));
    }
    return ch;
}

int main (int argc, char **argv)
{
    if (!lpc21XX_init (argc, argv))
        app_fail ("main: failed - lpc21XX_init\n", LPC21XX_REASON_BOARD);
    debug_init ();
    app_init (argc, argv);
    app_exec ();
    app_term ();
}
