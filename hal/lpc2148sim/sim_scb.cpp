// The system control block: the clocks (PLL, VPBDIV), MAM, PCON, PCONP and
// the external interrupts' registers.

#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// Clocks.

static bool pll_connected ()
{
    // Goes by the fed copy: a write to PLLCON alone changes nothing until pll_feed takes it over.
    // Both the enable and the connect bit are needed, and the lock time must have passed.
    return (scb.pllcon_fed & 3U) == 3U && sim_now >= scb.plock_at;
}

static std::uint64_t cclk ()
{
    // The field holds the multiplier less one: 4 runs the core at five times the crystal.
    return pll_connected () ? XTAL_HZ * ((scb.pllcfg_fed & 0x1FU) + 1U) : XTAL_HZ;
}

std::uint64_t pclk ()
{
    // Indexed by VPBDIV's low two bits: 0 divides by 4, 1 by 1, 2 by 2. The value 3 is reserved,
    // and its entry only keeps the index in range.
    static constexpr std::array<std::uint64_t, 4> divider{4, 1, 2, 4};
    return cclk () / divider [scb.vpbdiv & 3U];
}

// Cycles (60 MHz units) that count PCLK periods take, rounded up.
std::uint64_t pclk_cycles (std::uint64_t count)
{
    // Rounding up keeps an event from coming early: one period at a PCLK of 48 MHz is 1.25 cycles
    // and gives 2, and one at 15 MHz gives exactly 4.
    const std::uint64_t hz = pclk ();
    return (count * SIM_CYCLE_HZ + hz - 1) / hz;
}

void recompute_cost ()
{
    // Cycles of 60 MHz per CCLK cycle as 16.16 fixed point: 65536 at 60 MHz, 81920 (1.25) at 48
    // MHz. It is a stored value, so it must be worked out again whenever CCLK changes.
    scb.cost = (SIM_CYCLE_HZ << 16) / cclk ();
}

// ---------------------------------------------------------------------------
// System control block.

std::uint32_t pllstat ()
{
    // Shows the values in force, not those merely written. With PLLCFG 0x24 and PLLCON 3 fed and
    // the lock reached, it reads 0x24 + 0x300 + 0x400 = 0x724.
    std::uint32_t stat = (scb.pllcfg_fed & 0x7FU) | ((scb.pllcon_fed & 3U) << 8);
    if ((scb.pllcon_fed & 1U) && sim_now >= scb.plock_at)
        stat |= 1U << 10;
    return stat;
}

static void pll_feed (std::uint32_t address)
{
    const std::uint32_t cfg = scb.pllcfg;
    const std::uint32_t con = scb.pllcon;
    if ((con & 1U) != 0)
    {
        // Both fields are coded: PLLCFG 0x24 gives M = 4 + 1 = 5 and P = 2 to the power 1 = 2. For
        // a CCLK of 60 MHz the CCO then runs at 60 x 2 x 2 = 240 MHz, inside the range.
        const std::uint64_t m = (cfg & 0x1FU) + 1;
        const std::uint64_t p = 1ULL << ((cfg >> 5) & 3U);
        const std::uint64_t cclk_hz = XTAL_HZ * m;
        const std::uint64_t cco = cclk_hz * 2 * p;
        if (cco < 156000000 || cco > 320000000)
            sim_stop ("PLL: fed at 0x%08x with M %llu, P %llu: CCO %llu Hz outside 156-320 MHz", address,
                      static_cast<unsigned long long> (m), static_cast<unsigned long long> (p),
                      static_cast<unsigned long long> (cco));
        if (cclk_hz > 60000000)
            sim_stop ("PLL: fed at 0x%08x for CCLK %llu Hz, above the chip's 60 MHz", address,
                      static_cast<unsigned long long> (cclk_hz));
    }
    // Only a feed that keeps the connection is refused; one that disconnects may bring a new
    // PLLCFG.
    if ((scb.pllcon_fed & 2U) && (con & 2U) && cfg != scb.pllcfg_fed)
        sim_stop ("PLL: PLLCFG changed by a feed while the PLL is connected (disconnect it first)");
    // Connecting takes two feeds: the first enables the PLL, and the second may connect it only
    // once plock_at has passed. Setting both bits in a single feed stops the run.
    if ((con & 2U) && !(scb.pllcon_fed & 2U))
    {
        if ((con & 1U) == 0 || (scb.pllcon_fed & 1U) == 0 || sim_now < scb.plock_at)
            sim_stop ("PLL: connected by a feed before it is enabled and locked (PLOCK)");
    }
    // Only the change from off to on starts the lock time. The later feed that connects must leave
    // plock_at alone, or the PLL would lose its lock at that moment.
    if ((con & 1U) && !(scb.pllcon_fed & 1U))
        scb.plock_at = sim_now + 6000; // 100 us to lock
    if ((con & 1U) == 0)
        scb.plock_at = SIM_NEVER;
    // Taken over last, because the checks above compare the new values with those in force; the
    // cost per halfword follows from them.
    scb.pllcon_fed = con;
    scb.pllcfg_fed = cfg;
    recompute_cost ();
}

std::uint32_t scb_read (std::uint32_t reg, std::uint32_t address)
{
    switch (reg)
    {
        case MAMCR:
            return scb.mamcr;
        case MAMTIM:
            return scb.mamtim;
        case MEMMAP:
            return scb.memmap;
        case PLLCON:
            return scb.pllcon;
        case PLLCFG:
            return scb.pllcfg;
        case PLLSTAT:
            return pllstat ();
        case PCON:
            // scb_write acts on the PCON bits at once and stores none of them.
            return 0;
        case PCONP:
            return scb.pconp;
        case VPBDIV:
            return scb.vpbdiv;
        case EXTINT:
            return scb.extint;
        case INTWAKE:
            return scb.intwake;
        case EXTMODE:
            return scb.extmode;
        case EXTPOLAR:
            return scb.extpolar;
        case RSID:
            return 1; // power-on reset
        case SCS:
            return scb.scs;
        default:
            break;
    }
    bad_access ("system control", address, false, 0, "no such register (or not modelled: the USB PLL, ...)");
    return 0;
}

void scb_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    const char *const name = "system control";
    // The two feed words must follow each other: a write to another register of this block between
    // 0xAA and 0x55 cancels the sequence.
    if (scb.feed_aa && reg != PLLFEED)
        scb.feed_aa = false;
    switch (reg)
    {
        case MAMCR:
            if (value > 2)
                bad_access (name, address, true, value, "MAMCR: reserved value");
            scb.mamcr = value;
            return;
        case MAMTIM:
            if (value == 0 || value > 7)
                bad_access (name, address, true, value, "MAMTIM: reserved value");
            // The fetch timing may change only while the MAM is off, so firmware has to write
            // MAMCR 0, then MAMTIM, then MAMCR again.
            if (scb.mamcr != 0)
                bad_access (name, address, true, value, "MAMTIM changed while the MAM is on (MAMCR not 0)");
            scb.mamtim = value;
            return;
        case MEMMAP:
            if (value != 1)
                bad_access (name, address, true, value,
                            "MEMMAP: the model maps only the user flash's vectors (1)");
            scb.memmap = value;
            return;
        case PLLCON:
            if (value & ~3U)
                bad_access (name, address, true, value, "PLLCON: reserved bits");
            scb.pllcon = value;
            return;
        case PLLCFG:
            if (value & ~0x7FU)
                bad_access (name, address, true, value, "PLLCFG: reserved bits");
            scb.pllcfg = value;
            return;
        case PLLFEED:
            if (value == 0xAA)
            {
                // Checked at the first word, since an interrupt handler's own register writes
                // could come between the two. Either IRQ masked in the CPSR or no source enabled
                // in the VIC will do.
                if (!sim_irq_masked () && vic.enable != 0)
                    bad_access (
                        name, address, true, value,
                        "a PLL feed with interrupts enabled (the manual wants them off for the feed)");
                scb.feed_aa = true;
                return;
            }
            // A 0x55 without 0xAA before it has no effect. Whatever was written, the sequence then
            // starts afresh.
            if (value == 0x55 && scb.feed_aa)
                pll_feed (address);
            scb.feed_aa = false;
            return;
        case PCON:
            if (value & ~3U)
                bad_access (name, address, true, value, "PCON: brown-out bits are not modelled");
            // Power-down is tested before idle, so a write with both bits set ends the run.
            if (value & 2U)
            {
                sim_end (SIM_STATUS_DOWN);
                return;
            }
            if (value & 1U)
                sim_request_idle ();
            return;
        case PCONP:
            scb.pconp = value;
            return;
        case VPBDIV:
            if ((value & 3U) == 3U || (value & ~3U) != 0)
                bad_access (name, address, true, value, "VPBDIV: reserved value");
            scb.vpbdiv = value;
            return;
        case EXTINT:
            // Writing 1 clears a flag: with EXTINT at 5, writing 1 leaves 4. The interrupt state
            // is then worked out again from what remains.
            scb.extint &= ~(value & 15U);
            eint_update ();
            return;
        case INTWAKE:
            scb.intwake = value;
            return;
        case EXTMODE:
        case EXTPOLAR:
        {
            std::uint32_t &field = reg == EXTMODE ? scb.extmode : scb.extpolar;
            // Only channels whose bit really changes are checked, so writing the same value again
            // is accepted even with the interrupt enabled.
            const std::uint32_t changed = (field ^ value) & 15U;
            // Changed only with the channel's interrupt disabled (UM10139).
            for (unsigned int i = 0; i < 4; i++)
                if ((changed & (1U << i)) && (vic.enable & (1U << (VIC_EINT0 + i))))
                    bad_access (name, address, true, value,
                                "EXTMODE/EXTPOLAR changed with the external interrupt enabled in the VIC");
            field = value & 15U;
            return;
        }
        case SCS:
            if (value != 0)
                bad_access (name, address, true, value, "SCS: the fast GPIO ports are not modelled");
            scb.scs = value;
            return;
        default:
            break;
    }
    bad_access (name, address, true, value, "no such register (or read-only, or not modelled)");
}

} // namespace chip

using namespace chip;

std::uint64_t sim_cycle_cost ()
{
    // Read at each code block, hence the stored value instead of a division every time.
    return scb.cost;
}
