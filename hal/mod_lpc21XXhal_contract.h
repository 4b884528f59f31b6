// The board interface's contract, kept once for every board layer: each
// group's initialised flag and the preconditions of its operations. A layer
// calls the group's contract operation first thing in each interface
// operation (lpc21XX_uart0_putc begins with lpc21XX_contract_uart0_use ()),
// and asks the contract what its flags say (is the clock on?) instead of
// keeping flags of its own. A call out of order halts the board through
// UTIL_ASSERT, whose printed expression names the flag, the same on every
// layer.
//
// Every flag is a util_flag_t: a whole byte through the processor's flag
// accesses (hal/*/cpu/mod_lpc21XXcpu.h), a real atomic on the host, where
// the timer and shutdown threads read them, and a volatile access on the
// board, where an interrupt does. What belongs to one layer only (a
// registered callback, a device's own state, whether a timer tick is in
// progress) stays in that layer.
//
// Header only: inline functions and inline variables, nothing to build.
#ifndef ZENDREL_HAL_MOD_LPC21XXHAL_CONTRACT_H
#define ZENDREL_HAL_MOD_LPC21XXHAL_CONTRACT_H

#include <array>
#include <cstdint>

#include "hal/mod_lpc21XXhal.h"

// ---------------------------------------------------------------------------
// The flags. Layers read them through the queries below; only the contract
// operations write them. Their names are what a failed precondition prints.

inline util_flag_t lpc21XX_init_flag{FALSE};
inline util_flag_t lpc21XX_timer0_init_flag{FALSE};
inline util_flag_t lpc21XX_shutdown_init_flag{FALSE};
inline util_flag_t lpc21XX_uart0_init_flag{FALSE};
inline util_flag_t lpc21XX_uart1_init_flag{FALSE};
inline util_flag_t lpc21XX_spi_init_flag{FALSE};
inline util_flag_t lpc21XX_rtc_enabled_flag{FALSE};
inline util_flag_t lpc21XX_watchdog_enable_flag{FALSE};
inline util_flag_t lpc21XX_led_enabled_flag{FALSE};
inline util_flag_t lpc21XX_powerfail_init_flag{FALSE};
inline util_flag_t lpc21XX_gpshw_enable_flag{FALSE};

// ---------------------------------------------------------------------------
// Lifecycle: lpc21XX_init (and a test start) begins with
// lpc21XX_contract_init, lpc21XX_term with lpc21XX_contract_term. A halt or
// power-down terminates the layer first when lpc21XX_contract_initialised.

inline void lpc21XX_contract_init ()
{
    UTIL_ASSERT (!lpc21XX_init_flag);
    lpc21XX_init_flag = TRUE;
}

inline void lpc21XX_contract_term ()
{
    UTIL_ASSERT (lpc21XX_init_flag);
    lpc21XX_init_flag = FALSE;
}

[[nodiscard]] inline boolean lpc21XX_contract_initialised ()
{
    return lpc21XX_init_flag;
}

// ---------------------------------------------------------------------------
// Timer 0. The callback is the layer's to keep (it is called in interrupt
// context); the contract only checks it. lpc21XX_timer0_suspend and _resume
// have no flag: whether a tick is in progress is the layer's to know.

inline void lpc21XX_contract_timer0_init (lpc21XX_timer_callback_t callback)
{
    UTIL_ASSERT (callback != NULL);
    UTIL_ASSERT (!lpc21XX_timer0_init_flag);
    lpc21XX_timer0_init_flag = TRUE;
}

inline void lpc21XX_contract_timer0_start (std::uint32_t secs)
{
    UTIL_ASSERT (secs > 0);
    UTIL_ASSERT (lpc21XX_timer0_init_flag);
}

// lpc21XX_timer0_stop.
inline void lpc21XX_contract_timer0_use ()
{
    UTIL_ASSERT (lpc21XX_timer0_init_flag);
}

inline void lpc21XX_contract_timer0_term ()
{
    UTIL_ASSERT (lpc21XX_timer0_init_flag);
    lpc21XX_timer0_init_flag = FALSE;
}

// TRUE while a callback is registered: an expired interval calls it only
// then. Safe from interrupt context.
[[nodiscard]] inline boolean lpc21XX_contract_timer0_registered ()
{
    return lpc21XX_timer0_init_flag;
}

// ---------------------------------------------------------------------------
// Shutdown input. lpc21XX_shutdown_trigger has no precondition.

inline void lpc21XX_contract_shutdown_enable (lpc21XX_shutdown_callback_t callback)
{
    UTIL_ASSERT (callback != NULL);
    UTIL_ASSERT (!lpc21XX_shutdown_init_flag);
    lpc21XX_shutdown_init_flag = TRUE;
}

inline void lpc21XX_contract_shutdown_disable ()
{
    UTIL_ASSERT (lpc21XX_shutdown_init_flag);
    lpc21XX_shutdown_init_flag = FALSE;
}

[[nodiscard]] inline boolean lpc21XX_contract_shutdown_enabled ()
{
    return lpc21XX_shutdown_init_flag;
}

// ---------------------------------------------------------------------------
// Serial ports.

inline constexpr std::array<unsigned int, 8> lpc21XX_uart_baud_cfg_list{1200,  2400,  4800,  9600,
                                                                        19200, 38400, 57600, 115200};

// What lpc21XX_uart_baud_supported answers, on every layer.
[[nodiscard]] inline boolean lpc21XX_contract_uart_baud_supported (unsigned int baud_rate)
{
    for (const unsigned int supported : lpc21XX_uart_baud_cfg_list)
        if (supported == baud_rate)
            return TRUE;
    return FALSE;
}

inline void lpc21XX_contract_uart0_init (unsigned int baud_rate)
{
    const boolean okay = lpc21XX_contract_uart_baud_supported (baud_rate);
    UTIL_ASSERT (okay);
    UTIL_ASSERT (baud_rate > 0);
    UTIL_ASSERT (!lpc21XX_uart0_init_flag);
    lpc21XX_uart0_init_flag = TRUE;
}

inline void lpc21XX_contract_uart0_term ()
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    lpc21XX_uart0_init_flag = FALSE;
}

// lpc21XX_uart0_putc, _getc, _set_fifo_level.
inline void lpc21XX_contract_uart0_use ()
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
}

// lpc21XX_uart0_gets: FALSE when there is nothing to read into (length 0),
// and the gets returns 0; otherwise the buffer must be there.
[[nodiscard]] inline boolean lpc21XX_contract_uart0_gets (const unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (lpc21XX_uart0_init_flag);
    if (length == 0)
        return FALSE;
    UTIL_ASSERT (buffer != NULL);
    return TRUE;
}

// UART0 is open (the console may still be written to by trace without it).
[[nodiscard]] inline boolean lpc21XX_contract_uart0_open ()
{
    return lpc21XX_uart0_init_flag;
}

inline void lpc21XX_contract_uart1_init (unsigned int baud_rate)
{
    const boolean okay = lpc21XX_contract_uart_baud_supported (baud_rate);
    UTIL_ASSERT (okay);
    UTIL_ASSERT (baud_rate > 0);
    UTIL_ASSERT (!lpc21XX_uart1_init_flag);
    lpc21XX_uart1_init_flag = TRUE;
}

inline void lpc21XX_contract_uart1_term ()
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    lpc21XX_uart1_init_flag = FALSE;
}

// lpc21XX_uart1_putc, _getc, _set_fifo_level.
inline void lpc21XX_contract_uart1_use ()
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
}

// lpc21XX_uart1_gets, as lpc21XX_contract_uart0_gets.
[[nodiscard]] inline boolean lpc21XX_contract_uart1_gets (const unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (lpc21XX_uart1_init_flag);
    if (length == 0)
        return FALSE;
    UTIL_ASSERT (buffer != NULL);
    return TRUE;
}

[[nodiscard]] inline boolean lpc21XX_contract_uart1_open ()
{
    return lpc21XX_uart1_init_flag;
}

// ---------------------------------------------------------------------------
// SPI port.

inline void lpc21XX_contract_spi_init ()
{
    UTIL_ASSERT (!lpc21XX_spi_init_flag);
    lpc21XX_spi_init_flag = TRUE;
}

inline void lpc21XX_contract_spi_term ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
    lpc21XX_spi_init_flag = FALSE;
}

// lpc21XX_spi_acquire, _release, _put, _get.
inline void lpc21XX_contract_spi_use ()
{
    UTIL_ASSERT (lpc21XX_spi_init_flag);
}

[[nodiscard]] inline boolean lpc21XX_contract_spi_on ()
{
    return lpc21XX_spi_init_flag;
}

// ---------------------------------------------------------------------------
// Real-time clock.

inline void lpc21XX_contract_rtc_enable ()
{
    UTIL_ASSERT (!lpc21XX_rtc_enabled_flag);
    lpc21XX_rtc_enabled_flag = TRUE;
}

inline void lpc21XX_contract_rtc_disable ()
{
    UTIL_ASSERT (lpc21XX_rtc_enabled_flag);
    lpc21XX_rtc_enabled_flag = FALSE;
}

// What lpc21XX_rtc_enabled answers.
[[nodiscard]] inline boolean lpc21XX_contract_rtc_enabled ()
{
    return lpc21XX_rtc_enabled_flag;
}

// lpc21XX_rtc_set: the clock on, every element in range.
inline void lpc21XX_contract_rtc_set (const lpc21XX_rtc_t *c)
{
    UTIL_ASSERT (lpc21XX_rtc_enabled_flag);
    UTIL_ASSERT (c != NULL);
    UTIL_ASSERT (
        c->e [LPC21XX_RTC_ELEM_YY] < (unsigned char) 90 && c->e [LPC21XX_RTC_ELEM_MO] <= (unsigned char) 12 &&
        c->e [LPC21XX_RTC_ELEM_DD] <= (unsigned char) 31 && c->e [LPC21XX_RTC_ELEM_HH] < (unsigned char) 24 &&
        c->e [LPC21XX_RTC_ELEM_MM] < (unsigned char) 60 && c->e [LPC21XX_RTC_ELEM_SS] < (unsigned char) 60);
}

// lpc21XX_rtc_get: TRUE when the layer reads its clock into c; FALSE when
// the clock is off and c already holds 1980-01-01 00:00:00.
[[nodiscard]] inline boolean lpc21XX_contract_rtc_get (lpc21XX_rtc_t *c)
{
    UTIL_ASSERT (c != NULL);
    if (lpc21XX_rtc_enabled_flag)
        return TRUE;
    *c = {{0, 1, 1, 0, 0, 0}};
    return FALSE;
}

// ---------------------------------------------------------------------------
// Watchdog.

inline void lpc21XX_contract_watchdog_enable (std::uint32_t secs)
{
    UTIL_ASSERT (secs > (unsigned long) 0);
    UTIL_ASSERT (!lpc21XX_watchdog_enable_flag);
    lpc21XX_watchdog_enable_flag = TRUE;
}

inline void lpc21XX_contract_watchdog_kick ()
{
    UTIL_ASSERT (lpc21XX_watchdog_enable_flag);
}

inline void lpc21XX_contract_watchdog_disable ()
{
    UTIL_ASSERT (lpc21XX_watchdog_enable_flag);
    lpc21XX_watchdog_enable_flag = FALSE;
}

[[nodiscard]] inline boolean lpc21XX_contract_watchdog_enabled ()
{
    return lpc21XX_watchdog_enable_flag;
}

// ---------------------------------------------------------------------------
// LEDs. How many there are is the board's: the layer names its count,
// LPC21XX_LED_SIZE, as the template argument of the checks that need it.

inline void lpc21XX_contract_led_init ()
{
    UTIL_ASSERT (!lpc21XX_led_enabled_flag);
    lpc21XX_led_enabled_flag = TRUE;
}

// lpc21XX_led_size.
inline void lpc21XX_contract_led_use ()
{
    UTIL_ASSERT (lpc21XX_led_enabled_flag);
}

// lpc21XX_led_enable, _disable, _toggle: an LED of the board's, switched on.
template <unsigned char LPC21XX_LED_SIZE>
inline void lpc21XX_contract_led_use (unsigned char led)
{
    UTIL_ASSERT (led < LPC21XX_LED_SIZE);
    UTIL_ASSERT (lpc21XX_led_enabled_flag);
}

[[nodiscard]] inline boolean lpc21XX_contract_led_enabled ()
{
    return lpc21XX_led_enabled_flag;
}

// ---------------------------------------------------------------------------
// Power-fail input. The callback is the layer's to keep.

inline void lpc21XX_contract_powerfail_enable (lpc21XX_powerfail_callback_t callback)
{
    UTIL_ASSERT (callback != NULL);
    UTIL_ASSERT (!lpc21XX_powerfail_init_flag);
    lpc21XX_powerfail_init_flag = TRUE;
}

inline void lpc21XX_contract_powerfail_disable ()
{
    UTIL_ASSERT (lpc21XX_powerfail_init_flag);
    lpc21XX_powerfail_init_flag = FALSE;
}

[[nodiscard]] inline boolean lpc21XX_contract_powerfail_enabled ()
{
    return lpc21XX_powerfail_init_flag;
}

// ---------------------------------------------------------------------------
// GPS receiver power.

inline void lpc21XX_contract_gpshw_enable ()
{
    UTIL_ASSERT (!lpc21XX_gpshw_enable_flag);
    lpc21XX_gpshw_enable_flag = TRUE;
}

inline void lpc21XX_contract_gpshw_disable ()
{
    UTIL_ASSERT (lpc21XX_gpshw_enable_flag);
    lpc21XX_gpshw_enable_flag = FALSE;
}

[[nodiscard]] inline boolean lpc21XX_contract_gpshw_enabled ()
{
    return lpc21XX_gpshw_enable_flag;
}

// ---------------------------------------------------------------------------
// Resets: the groups back to "never initialised", without the
// preconditions of the orderly ends. The layers' test controls use them,
// and a board's halt ends its layer with the lifecycle's, since nothing on
// the halt's path may assert.

inline void lpc21XX_contract_lifecycle_reset ()
{
    lpc21XX_init_flag = FALSE;
}

inline void lpc21XX_contract_timer0_reset ()
{
    lpc21XX_timer0_init_flag = FALSE;
}

inline void lpc21XX_contract_shutdown_reset ()
{
    lpc21XX_shutdown_init_flag = FALSE;
}

inline void lpc21XX_contract_uart_reset ()
{
    lpc21XX_uart0_init_flag = FALSE;
    lpc21XX_uart1_init_flag = FALSE;
}

inline void lpc21XX_contract_spi_reset ()
{
    lpc21XX_spi_init_flag = FALSE;
}

// The clock, the watchdog, the LEDs, the power-fail input and GPS power.
inline void lpc21XX_contract_board_reset ()
{
    lpc21XX_rtc_enabled_flag = FALSE;
    lpc21XX_watchdog_enable_flag = FALSE;
    lpc21XX_led_enabled_flag = FALSE;
    lpc21XX_powerfail_init_flag = FALSE;
    lpc21XX_gpshw_enable_flag = FALSE;
}

// Every group.
inline void lpc21XX_contract_reset ()
{
    lpc21XX_contract_lifecycle_reset ();
    lpc21XX_contract_timer0_reset ();
    lpc21XX_contract_shutdown_reset ();
    lpc21XX_contract_uart_reset ();
    lpc21XX_contract_spi_reset ();
    lpc21XX_contract_board_reset ();
}

#endif
