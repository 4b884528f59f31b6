// Emulated real-time clock, watchdog, LEDs, power-fail input and GPS power.
// The clock and the watchdog count ticks of the timer thread; the rest keep
// only their state.
#include <array>
#include <atomic>

#include "hal/emu/mod_lpc21XXemu_clock.h"
#include "hal/emu/mod_lpc21XXemu_int.h"
#include "hal/mod_lpc21XXhal_contract.h"
// The trace switch is the firmware's (the board layer traces when the
// firmware does), and with the assertion handler of util/common.h it is all
// the board layer takes from util: both belong to the basics the board
// interface is written in, and a switch of the layer's own would need a new
// operation in that interface.
#include "util/mod_util.h"

namespace
{
// The clock's count (mod_lpc21XXemu_clock.h): seconds since 1980-01-01
// 00:00:00, where a clock switched on but never set starts; never taken from
// the host.
std::atomic<std::int64_t> lpc21XX_rtc_timetck{0};
emu_timer_t *lpc21XX_rtc_timectx = NULL;

std::atomic<std::uint32_t> lpc21XX_watchdog_timeout{0};
std::atomic<std::uint32_t> lpc21XX_watchdog_counter{0};
emu_timer_t *lpc21XX_watchdog_timectx = NULL;

constexpr unsigned char LPC21XX_LED_SIZE = 3;
std::array<boolean, LPC21XX_LED_SIZE> lpc21XX_led_state{};
// Toggles of LED 1 (the output's "data reached the card") before an injected
// card fault struck.
std::uint32_t emu_led1_toggles_before_fault = 0;

lpc21XX_powerfail_callback_t lpc21XX_powerfail_callback = NULL;

void emu_lpc21XX_rtc_tick (emu_timer_t *c, std::int32_t s)
{
    UTIL_ASSERT (c != NULL && c == lpc21XX_rtc_timectx);
    UTIL_ASSERT (s > 0);
    lpc21XX_rtc_timetck.fetch_add (1);
}

// Every tick while enabled: the watchdog has expired when the count before
// this tick exceeds the timeout, which is on the (T + 2)-th tick without a
// kick.
void emu_lpc21XX_watchdog_trigger (emu_timer_t *t, std::int32_t s)
{
    UTIL_ASSERT (t != NULL && t == lpc21XX_watchdog_timectx);
    UTIL_ASSERT (s > 0);
    const std::uint32_t before = lpc21XX_watchdog_counter.fetch_add (1);
    if (before > lpc21XX_watchdog_timeout.load ())
    {
        if (debug_trace)
            emu_printf ("watchdog: expired after %ld secs\n", static_cast<long> (s));
        lpc21XX_halt_reason (LPC21XX_REASON_WATCHDOG, NULL, NULL, NULL);
        lpc21XX_halt ();
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Real-time clock. Both directions go by the calendar alone, so a value read
// back is the value set plus the seconds counted since, in every host time
// zone.

void lpc21XX_rtc_enable ()
{
    lpc21XX_contract_rtc_enable ();
    emu_timer_start (lpc21XX_rtc_timectx, emu_lpc21XX_rtc_tick, 1, TRUE);
    UTIL_ASSERT (lpc21XX_rtc_timectx != NULL);
}

void lpc21XX_rtc_disable ()
{
    lpc21XX_contract_rtc_disable ();
    UTIL_ASSERT (lpc21XX_rtc_timectx != NULL);
    emu_timer_stop (lpc21XX_rtc_timectx);
}

boolean lpc21XX_rtc_enabled ()
{
    return lpc21XX_contract_rtc_enabled ();
}

void lpc21XX_rtc_set (const lpc21XX_rtc_t *c)
{
    lpc21XX_contract_rtc_set (c);
    lpc21XX_rtc_timetck.store (emu_clock_count (*c));
}

void lpc21XX_rtc_get (lpc21XX_rtc_t *c)
{
    if (!lpc21XX_contract_rtc_get (c))
        return;
    emu_clock_elements (lpc21XX_rtc_timetck.load (), *c);
}

// ---------------------------------------------------------------------------
// Watchdog.

void lpc21XX_watchdog_enable (std::uint32_t secs)
{
    lpc21XX_contract_watchdog_enable (secs);
    lpc21XX_watchdog_counter.store (0);
    lpc21XX_watchdog_timeout.store (secs);
    emu_timer_start (lpc21XX_watchdog_timectx, emu_lpc21XX_watchdog_trigger, 1, TRUE);
    UTIL_ASSERT (lpc21XX_watchdog_timectx != NULL);
}

void lpc21XX_watchdog_kick ()
{
    lpc21XX_contract_watchdog_kick ();
    lpc21XX_watchdog_counter.store (0);
}

void lpc21XX_watchdog_disable ()
{
    lpc21XX_contract_watchdog_disable ();
    UTIL_ASSERT (lpc21XX_watchdog_timectx != NULL);
    emu_timer_stop (lpc21XX_watchdog_timectx);
}

// ---------------------------------------------------------------------------
// LEDs.

void lpc21XX_led_init ()
{
    lpc21XX_contract_led_init ();
}

unsigned char lpc21XX_led_size ()
{
    lpc21XX_contract_led_use ();
    return LPC21XX_LED_SIZE;
}

void lpc21XX_led_enable (unsigned char led)
{
    lpc21XX_contract_led_use<LPC21XX_LED_SIZE> (led);
    lpc21XX_led_state [led] = TRUE;
}

void lpc21XX_led_disable (unsigned char led)
{
    lpc21XX_contract_led_use<LPC21XX_LED_SIZE> (led);
    lpc21XX_led_state [led] = FALSE;
}

void lpc21XX_led_toggle (unsigned char led)
{
    lpc21XX_contract_led_use<LPC21XX_LED_SIZE> (led);
    lpc21XX_led_state [led] = lpc21XX_led_state [led] ? FALSE : TRUE;
    if (led == 1 && !emu_spi_hook_struck_yet ())
        emu_led1_toggles_before_fault++;
}

std::uint32_t emu_led_toggles_before_fault ()
{
    return emu_led1_toggles_before_fault;
}

// ---------------------------------------------------------------------------
// Power-fail input: the emulated supply never fails.

void lpc21XX_powerfail_enable (lpc21XX_powerfail_callback_t callback)
{
    lpc21XX_contract_powerfail_enable (callback);
    lpc21XX_powerfail_callback = callback;
}

void lpc21XX_powerfail_disable ()
{
    lpc21XX_contract_powerfail_disable ();
    lpc21XX_powerfail_callback = NULL;
}

// ---------------------------------------------------------------------------
// GPS receiver power.

void lpc21XX_gpshw_enable ()
{
    lpc21XX_contract_gpshw_enable ();
}

void lpc21XX_gpshw_disable ()
{
    lpc21XX_contract_gpshw_disable ();
}

// ---------------------------------------------------------------------------
// Test control.

void emu_board_reset ()
{
    lpc21XX_contract_board_reset ();
    emu_timer_stop (lpc21XX_rtc_timectx);
    lpc21XX_rtc_timetck.store (0);
    emu_timer_stop (lpc21XX_watchdog_timectx);
    lpc21XX_watchdog_counter.store (0);
    lpc21XX_watchdog_timeout.store (0);
    emu_led1_toggles_before_fault = 0;
    lpc21XX_led_state = {};
    lpc21XX_powerfail_callback = NULL;
}

boolean emu_led_state (unsigned char led)
{
    UTIL_ASSERT (led < LPC21XX_LED_SIZE);
    return lpc21XX_led_state [led];
}

boolean emu_gpshw_state ()
{
    return lpc21XX_contract_gpshw_enabled ();
}

boolean emu_powerfail_enabled ()
{
    return lpc21XX_contract_powerfail_enabled ();
}
