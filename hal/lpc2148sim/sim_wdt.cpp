// The watchdog: counts PCLK / 4; a time-out resets or interrupts.
#include <algorithm>
#include <cstdio>

#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// Watchdog: counts PCLK / 4.

static void wdt_timeout ()
{
    wdt.wdmod |= 4U; // WDTOF
    wdt.running = false;
    wdt.counter = 0;
    if (wdt.wdmod & 2U)
    {
        sim_end (SIM_STATUS_RESET);
        return;
    }
    wdt.wdmod |= 8U; // WDINT
}

void wdt_advance (std::uint64_t clocks)
{
    if (!wdt.running)
        return;
    if (clocks >= wdt.counter)
    {
        wdt_timeout ();
        return;
    }
    wdt.counter -= static_cast<std::uint32_t> (clocks);
}

void wdt_sync ()
{
    if (wdt.running && wdt.by_cycles && sim_now > wdt.synced)
    {
        const std::uint64_t units = (sim_now - wdt.synced) * pclk () + wdt.fraction;
        wdt.fraction = units % (SIM_CYCLE_HZ * 4);
        wdt_advance (units / (SIM_CYCLE_HZ * 4));
    }
    wdt.synced = sim_now;
}

std::uint64_t wdt_due ()
{
    if (!wdt.running || !wdt.by_cycles)
        return SIM_NEVER;
    const std::uint64_t units = static_cast<std::uint64_t> (wdt.counter) * SIM_CYCLE_HZ * 4;
    const std::uint64_t left = units - std::min (units, wdt.fraction);
    const std::uint64_t hz = pclk ();
    return wdt.synced + (left + hz - 1) / hz;
}

// ---------------------------------------------------------------------------
// Watchdog registers.

static void wdt_feed_broken (std::uint32_t address, bool write, std::uint32_t value)
{
    // After 0xAA, any other access to the watchdog than 0x55 to WDFEED
    // resets or interrupts at once, as the chip does.
    if (wdt.feed_aa && wdt.running && !(write && address == 0xE0000000U + WDFEED && value == 0x55))
    {
        wdt.feed_aa = false;
        std::fprintf (stderr,
                      "zendrel-board-sim: the watchdog's feed sequence broken at 0x%08x (pc 0x%08x)\n",
                      address, sim_pc ());
        wdt_timeout ();
    }
}

std::uint32_t wdt_read (std::uint32_t reg, std::uint32_t address)
{
    wdt_sync ();
    wdt_feed_broken (address, false, 0);
    switch (reg)
    {
        case WDMOD:
            return wdt.wdmod;
        case WDTC:
            return wdt.wdtc;
        case WDTV:
            return wdt.counter;
        default:
            break;
    }
    bad_access ("WDT", address, false, 0, "no such register (or write-only)");
    return 0;
}

void wdt_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    wdt_sync ();
    wdt_feed_broken (address, true, value);
    switch (reg)
    {
        case WDMOD:
            if (value & ~0x0FU)
                bad_access ("WDT", address, true, value, "WDMOD: reserved bits");
            // WDEN and WDRESET stay once set; WDTOF is cleared by software;
            // WDINT only by a reset.
            wdt.wdmod = (wdt.wdmod & 0x0BU) | (value & 3U) | (value & wdt.wdmod & 4U);
            return;
        case WDTC:
            wdt.wdtc = std::max<std::uint32_t> (value, 0xFF);
            return;
        case WDFEED:
            if (value == 0xAA)
            {
                wdt.feed_aa = true;
                return;
            }
            if (value == 0x55 && wdt.feed_aa)
            {
                wdt.feed_aa = false;
                if (wdt.wdmod & 1U)
                {
                    wdt.running = true;
                    wdt.counter = wdt.wdtc;
                    wdt.fraction = 0;
                    wdt.synced = sim_now;
                    // Line time counts the watchdog in ticks; a count shorter
                    // than one second (a reset asked for at once) counts
                    // cycles, so that it comes.
                    wdt.by_cycles = sim_real_time || static_cast<std::uint64_t> (wdt.wdtc) < pclk () / 4;
                }
                return;
            }
            wdt.feed_aa = false;
            return;
        default:
            break;
    }
    bad_access ("WDT", address, true, value, "no such register (or read-only)");
}

} // namespace chip
