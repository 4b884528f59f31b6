// The watchdog, in interrupt mode: WDEN without WDRESET, so that its
// expiry reaches a handler that says the watchdog's reason and halts (the
// halt then resets the board through the watchdog itself). It counts
// PCLK / 4; lpc21XX_watchdog_enable (secs) gives it secs + 1.5 seconds, so
// that it expires on the (secs + 2)-th second without a kick, as the
// firmware expects, capped at what WDTC holds (286 s at 15 MHz).
//
// Once enabled, the chip's watchdog cannot be stopped, and its interrupt
// flag (WDINT) is cleared only by a reset. "Disabled" is therefore the
// layer's: its count set to the longest, its channel masked, and a feed in
// every idle pass, so that it never runs out while the firmware runs; should
// it run out all the same, its handler finds it disabled and only masks its
// channel. A later enable sets the count again and unmasks it.
#include "hal/lpc2148/mod_lpc21XXlpc2148_int.h"
#include "hal/mod_lpc21XXhal_contract.h"
#include "util/mod_util.h"

namespace
{
// Enabled once since the reset: the count runs.
boolean lpc2148_watchdog_running = FALSE;

// The feed sequence, with interrupts masked so that no access to another
// register of the watchdog comes between its two writes.
void lpc2148_watchdog_feed ()
{
    const std::uint32_t cpsr = lpc2148_irq_mask ();
    WDFEED = WDFEED_FIRST;
    WDFEED = WDFEED_SECOND;
    lpc2148_irq_restore (cpsr);
}

// WDTC for secs + 1.5 seconds at PCLK / 4, capped.
std::uint32_t lpc2148_watchdog_count (std::uint32_t secs)
{
    const std::uint64_t ticks_per_half_second = lpc2148_pclk_hz () / WDT_PCLK_DIVIDER / 2U;
    const std::uint64_t count = (static_cast<std::uint64_t> (secs) * 2U + 3U) * ticks_per_half_second;
    if (count > WDTC_MAX)
        return WDTC_MAX;
    return count < WDTC_MIN ? WDTC_MIN : static_cast<std::uint32_t> (count);
}

void lpc2148_watchdog_irq () LPC2148_IRQ_HANDLER;
void lpc2148_watchdog_irq ()
{
    lpc2148_vic_disable (VIC_CHANNEL_WDT);
    if (lpc21XX_contract_watchdog_enabled ())
    {
        if (debug_trace)
            lpc2148_printf ("watchdog: expired after %ld secs\n", 1L);
        lpc21XX_halt_reason (LPC21XX_REASON_WATCHDOG, NULL, NULL, NULL);
        lpc21XX_halt ();
    }
    VICVectAddr = VICVectAddr_DONE;
}
} // namespace

void lpc2148_watchdog_idle ()
{
    if (lpc2148_watchdog_running && !lpc21XX_contract_watchdog_enabled ())
        lpc2148_watchdog_feed ();
}

// WDEN and WDRESET with the shortest count, fed: the reset comes some
// 17 microseconds later.
void lpc2148_watchdog_reset ()
{
    static_cast<void> (lpc2148_irq_mask ());
    WDTC = WDTC_MIN;
    WDMOD = WDMOD_WDEN | WDMOD_WDRESET;
    WDFEED = WDFEED_FIRST;
    WDFEED = WDFEED_SECOND;
    for (;;)
        ;
}

void lpc21XX_watchdog_enable (std::uint32_t secs)
{
    lpc21XX_contract_watchdog_enable (secs);
    lpc2148_vic_vector (LPC2148_SLOT_WDT, VIC_CHANNEL_WDT, LPC2148_IRQ_ADDRESS (lpc2148_watchdog_irq));
    WDTC = lpc2148_watchdog_count (secs);
    WDMOD = WDMOD_WDEN;
    lpc2148_watchdog_feed ();
    lpc2148_watchdog_running = TRUE;
    lpc2148_vic_enable (VIC_CHANNEL_WDT);
}

void lpc21XX_watchdog_kick ()
{
    lpc21XX_contract_watchdog_kick ();
    lpc2148_watchdog_feed ();
}

void lpc21XX_watchdog_disable ()
{
    lpc21XX_contract_watchdog_disable ();
    lpc2148_vic_disable (VIC_CHANNEL_WDT);
    WDTC = WDTC_MAX;
    lpc2148_watchdog_feed ();
}
