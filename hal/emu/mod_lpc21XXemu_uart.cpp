// Emulated serial ports: UART0 is the console on standard output and
// standard input; UART1 is the GPS receiver.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hal/emu/mod_lpc21XXemu_int.h"

namespace
{
constexpr std::array<unsigned int, 8> lpc21XX_uart_baud_cfg_list{1200,  2400,  4800,  9600,
                                                                 19200, 38400, 57600, 115200};

boolean lpc21XX_uart0_init_flag = FALSE;
boolean lpc21XX_uart1_init_flag = FALSE;

void emu_gps_putchar (unsigned char ch)
{
    static_cast<void> (ch);
}
} // namespace

boolean lpc21XX_uart_baud_supported (unsigned int baud_rate)
{
    for (const unsigned int supported : lpc21XX_uart_baud_cfg_list)
        if (supported == baud_rate)
            return TRUE;
    return FALSE;
}

// ---------------------------------------------------------------------------
// UART0: the console.

void lpc21XX_uart0_init (unsigned int baud_rate, boolean enable_interrupts)
{
    const boolean okay = lpc21XX_uart_baud_supported (baud_rate);
    UTIL_ASSERT (okay);
    UTIL_ASSERT (baud_rate > 0);
    UTIL_ASSERT (!lpc21XX_uart0_init_flag);
    static_cast<void> (enable_interrupts);
    lpc21XX_uart0_init_flag = TRUE;
    std::setvbuf (stdout, NULL, _IONBF, 0);
    emu_console_open ();
}

void lpc21XX_uart0_term ()
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    lpc21XX_uart0_init_flag = FALSE;
    emu_console_flush ();
    std::fflush (stdout);
}

void lpc21XX_uart0_putc (unsigned char ch)
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    emu_console_putc (ch);
}

unsigned char lpc21XX_uart0_getc ()
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    const int ch = std::fgetc (stdin);
    return ch == EOF ? static_cast<unsigned char> (255) : static_cast<unsigned char> (ch);
}

unsigned int lpc21XX_uart0_gets (unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    if (length == 0 || length > static_cast<unsigned int> (INT32_MAX))
        return 0;
    auto *const text = reinterpret_cast<char *> (buffer);
    if (std::fgets (text, static_cast<int> (length), stdin) == NULL)
        return 0;
    return static_cast<unsigned int> (std::strlen (text));
}

void lpc21XX_uart0_set_fifo_level (unsigned char value)
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    static_cast<void> (value);
}

// ---------------------------------------------------------------------------
// UART1: the GPS receiver.

void lpc21XX_uart1_init (unsigned int baud_rate, boolean enable_interrupts)
{
    const boolean okay = lpc21XX_uart_baud_supported (baud_rate);
    UTIL_ASSERT (okay);
    UTIL_ASSERT (baud_rate > 0);
    UTIL_ASSERT (!lpc21XX_uart1_init_flag);
    static_cast<void> (enable_interrupts);
    lpc21XX_uart1_init_flag = TRUE;
    emu_gps_interrupt_clear ();
    emu_gps_receiver_open (baud_rate);
    emu_gps_init ();
}

void lpc21XX_uart1_term ()
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    lpc21XX_uart1_init_flag = FALSE;
    emu_gps_term ();
    emu_gps_receiver_close ();
}

void lpc21XX_uart1_putc (unsigned char ch)
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    emu_gps_putchar (ch);
}

unsigned char lpc21XX_uart1_getc ()
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    emu_console_watch ();
    return emu_gps_getchar ();
}

unsigned int lpc21XX_uart1_gets (unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    emu_console_watch ();
    if (length == 0)
        return 0;
    UTIL_ASSERT (buffer != NULL);
    return emu_gps_getstring (buffer, length);
}

void lpc21XX_uart1_set_fifo_level (unsigned char value)
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    static_cast<void> (value);
}

// ---------------------------------------------------------------------------
// Test control.

void emu_uart_reset ()
{
    emu_gps_reset ();
    lpc21XX_uart0_init_flag = FALSE;
    lpc21XX_uart1_init_flag = FALSE;
    emu_console_reset ();
    emu_gps_buffer_reset ();
    emu_gps_source_reset ();
    emu_gps_gen_reset ();
}
