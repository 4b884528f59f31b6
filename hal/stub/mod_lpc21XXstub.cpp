// Stand-in for the board's own hardware layer: every lpc21XX_ operation
// does nothing (or answers "nothing there"), so that the firmware links into
// an image of the board that can be measured. It is never run. A real board
// layer keeps this shape: the same operations, the same trace path, the
// same answers where a device is absent (no host directory).
#include "hal/mod_lpc21XXhal.h"
#include "storage/mod_filehost.h"

boolean lpc21XX_init (int argc, char **argv)
{
    static_cast<void> (argc);
    static_cast<void> (argv);
    return TRUE;
}

boolean lpc21XX_term ()
{
    return TRUE;
}

void lpc21XX_halt ()
{
    for (;;)
        ;
}

// A board with a display or a spare LED would show the reason here.
void lpc21XX_halt_reason (lpc21XX_reason_t reason, const char *text1, const char *text2, const char *text3)
{
    static_cast<void> (reason);
    static_cast<void> (text1);
    static_cast<void> (text2);
    static_cast<void> (text3);
}

// The board would say the note on its console at the end of the run.
void lpc21XX_note (lpc21XX_note_t note, const char *text1, const char *text2, const char *text3)
{
    static_cast<void> (note);
    static_cast<void> (text1);
    static_cast<void> (text2);
    static_cast<void> (text3);
}

void lpc21XX_down ()
{
    for (;;)
        ;
}

void lpc21XX_idle () {}

test_result_t lpc21XX_test ()
{
    return 0;
}

void lpc21XX_delay (unsigned int count)
{
    static_cast<void> (count);
}

void lpc21XX_timer0_init (lpc21XX_timer_callback_t callback)
{
    static_cast<void> (callback);
}

void lpc21XX_timer0_start (std::uint32_t secs)
{
    static_cast<void> (secs);
}

void lpc21XX_timer0_stop () {}
void lpc21XX_timer0_term () {}
void lpc21XX_timer0_suspend () {}
void lpc21XX_timer0_resume () {}

void lpc21XX_shutdown_enable (lpc21XX_shutdown_callback_t callback)
{
    static_cast<void> (callback);
}

void lpc21XX_shutdown_disable () {}
void lpc21XX_shutdown_trigger () {}

boolean lpc21XX_uart_baud_supported (unsigned int baud_rate)
{
    static_cast<void> (baud_rate);
    return TRUE;
}

void lpc21XX_uart0_init (unsigned int baud_rate, boolean enable_interrupts)
{
    static_cast<void> (baud_rate);
    static_cast<void> (enable_interrupts);
}

void lpc21XX_uart0_term () {}

void lpc21XX_uart0_putc (unsigned char ch)
{
    static_cast<void> (ch);
}

unsigned char lpc21XX_uart0_getc ()
{
    return 255;
}

unsigned int lpc21XX_uart0_gets (unsigned char *buffer, unsigned int length)
{
    static_cast<void> (buffer);
    static_cast<void> (length);
    return 0;
}

void lpc21XX_uart0_set_fifo_level (unsigned char value)
{
    static_cast<void> (value);
}

void lpc21XX_uart1_init (unsigned int baud_rate, boolean enable_interrupts)
{
    static_cast<void> (baud_rate);
    static_cast<void> (enable_interrupts);
}

void lpc21XX_uart1_term () {}

void lpc21XX_uart1_putc (unsigned char ch)
{
    static_cast<void> (ch);
}

unsigned char lpc21XX_uart1_getc ()
{
    return '\n';
}

unsigned int lpc21XX_uart1_gets (unsigned char *buffer, unsigned int length)
{
    static_cast<void> (buffer);
    static_cast<void> (length);
    return 0;
}

void lpc21XX_uart1_set_fifo_level (unsigned char value)
{
    static_cast<void> (value);
}

void lpc21XX_spi_init () {}
void lpc21XX_spi_term () {}
void lpc21XX_spi_acquire () {}
void lpc21XX_spi_release () {}

void lpc21XX_spi_put (unsigned char ch)
{
    static_cast<void> (ch);
}

unsigned char lpc21XX_spi_get ()
{
    return 0xFF;
}

void lpc21XX_rtc_enable () {}
void lpc21XX_rtc_disable () {}

boolean lpc21XX_rtc_enabled ()
{
    return FALSE;
}

void lpc21XX_rtc_set (const lpc21XX_rtc_t *c)
{
    static_cast<void> (c);
}

void lpc21XX_rtc_get (lpc21XX_rtc_t *c)
{
    *c = lpc21XX_rtc_t{{0, 1, 1, 0, 0, 0}};
}

void lpc21XX_watchdog_enable (std::uint32_t secs)
{
    static_cast<void> (secs);
}

void lpc21XX_watchdog_kick () {}
void lpc21XX_watchdog_disable () {}

void lpc21XX_led_init () {}

unsigned char lpc21XX_led_size ()
{
    return 3;
}

void lpc21XX_led_enable (unsigned char led)
{
    static_cast<void> (led);
}

void lpc21XX_led_disable (unsigned char led)
{
    static_cast<void> (led);
}

void lpc21XX_led_toggle (unsigned char led)
{
    static_cast<void> (led);
}

void lpc21XX_powerfail_enable (lpc21XX_powerfail_callback_t callback)
{
    static_cast<void> (callback);
}

void lpc21XX_powerfail_disable () {}
void lpc21XX_gpshw_enable () {}
void lpc21XX_gpshw_disable () {}
