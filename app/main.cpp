// The firmware's entry point: starts the board, runs the start-up sequence,
// the cooperative main loop and the shut-down sequence. Every path ends in
// lpc21XX_down (orderly) or lpc21XX_halt (failure).
#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

namespace
{
// TRUE while the main loop may go on; cleared by the termination callback,
// which runs in signal context or when the GPS data has ended.
volatile boolean app_actv = FALSE;

// Port that receives debug characters: 0 UART0, 1 UART1, other: none.
char debug_port = static_cast<char> (0xFF);

void hndl_terminate ()
{
    util_flag_set (app_actv, FALSE);
}

void debug_init ()
{
    lpc21XX_uart0_init (9600, FALSE);
    debug_port = 0;
}

void app_init (int argc, char **argv)
{
    static_cast<void> (argc);
    static_cast<void> (argv);
    if (debug_trace)
        util_printf ("zendrel v0.94b: system firmware (hardware v2.4).\n");
    if (debug_trace)
        util_printf ("app_init\n");
}

void app_exec ()
{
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
}

[[noreturn]] void app_term ()
{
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
    {
        if (debug_trace)
            util_printf ("main: failed - lpc21XX_init\n");
        lpc21XX_halt ();
    }
    debug_init ();
    app_init (argc, argv);
    app_exec ();
    app_term ();
}
