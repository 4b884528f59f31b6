// Emulated serial ports: UART0 is the console on standard output and
// standard input; UART1 is the GPS receiver.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hal/emu/mod_lpc21XXemu_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

namespace
{
void emu_gps_putchar (unsigned char ch)
{
    static_cast<void> (ch);
}
} // namespace

boolean lpc21XX_uart_baud_supported (unsigned int baud_rate)
{
    return lpc21XX_contract_uart_baud_supported (baud_rate);
}

// ---------------------------------------------------------------------------
// UART0: the console.

void lpc21XX_uart0_init (unsigned int baud_rate, boolean enable_interrupts)
{
    lpc21XX_contract_uart0_init (baud_rate);
    static_cast<void> (enable_interrupts);
    // Unbuffered, so a prompt without a newline appears at once.
    std::setvbuf (stdout, NULL, _IONBF, 0);
    emu_console_open ();
}

void lpc21XX_uart0_term ()
{
    lpc21XX_contract_uart0_term ();
    // Flushed before stdout, so that whatever this hands to stdout is pushed out by the fflush
    // after it.
    emu_console_flush ();
    std::fflush (stdout);
}

void lpc21XX_uart0_putc (unsigned char ch)
{
    lpc21XX_contract_uart0_use ();
    emu_console_putc (ch);
}

unsigned char lpc21XX_uart0_getc ()
{
    lpc21XX_contract_uart0_use ();
    const int ch = std::fgetc (stdin);
    // End of input is reported as 255, the value the board's console also returns when its wait
    // runs out.
    return ch == EOF ? static_cast<unsigned char> (255) : static_cast<unsigned char> (ch);
}

unsigned int lpc21XX_uart0_gets (unsigned char *buffer, unsigned int length)
{
    // fgets takes an int, so a length above INT32_MAX would not survive the cast below.
    if (!lpc21XX_contract_uart0_gets (buffer, length) || length > static_cast<unsigned int> (INT32_MAX))
        return 0;
    auto *const text = reinterpret_cast<char *> (buffer);
    // Stores at most length - 1 bytes, keeps the newline and ends with a zero: "hello\n" read with
    // length 8 returns 6.
    if (std::fgets (text, static_cast<int> (length), stdin) == NULL)
        return 0;
    return static_cast<unsigned int> (std::strlen (text));
}

void lpc21XX_uart0_set_fifo_level (unsigned char value)
{
    lpc21XX_contract_uart0_use ();
    static_cast<void> (value);
}

// ---------------------------------------------------------------------------
// UART1: the GPS receiver.

void lpc21XX_uart1_init (unsigned int baud_rate, boolean enable_interrupts)
{
    lpc21XX_contract_uart1_init (baud_rate);
    static_cast<void> (enable_interrupts);
    emu_gps_interrupt_clear ();
    emu_gps_receiver_open (baud_rate);
    emu_gps_init ();
}

void lpc21XX_uart1_term ()
{
    lpc21XX_contract_uart1_term ();
    // Undone in the reverse order of lpc21XX_uart1_init.
    emu_gps_term ();
    emu_gps_receiver_close ();
}

void lpc21XX_uart1_putc (unsigned char ch)
{
    lpc21XX_contract_uart1_use ();
    emu_gps_putchar (ch);
}

unsigned char lpc21XX_uart1_getc ()
{
    lpc21XX_contract_uart1_use ();
    emu_console_watch ();
    return emu_gps_getchar ();
}

unsigned int lpc21XX_uart1_gets (unsigned char *buffer, unsigned int length)
{
    // The answer is kept rather than acted on at once, so the console is watched even when nothing
    // is to be read.
    const boolean wanted = lpc21XX_contract_uart1_gets (buffer, length);
    emu_console_watch ();
    if (!wanted)
        return 0;
    return emu_gps_getstring (buffer, length);
}

void lpc21XX_uart1_set_fifo_level (unsigned char value)
{
    lpc21XX_contract_uart1_use ();
    static_cast<void> (value);
}

// ---------------------------------------------------------------------------
// Test control.

void emu_uart_reset ()
{
    emu_gps_reset ();
    lpc21XX_contract_uart_reset ();
    emu_console_reset ();
    emu_gps_buffer_reset ();
    emu_gps_source_reset ();
    emu_gps_gen_reset ();
}
