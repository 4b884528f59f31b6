// Timer 0: TC counts PR + 1 PCLK periods; matches per MCR.
#include <algorithm>

#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// Timer 0: TC counts PR + 1 PCLK periods; matches per MCR.
//
// A match is the increment that brings TC to a match value: it raises the
// interrupt flag (MRxI) and stops the counter (MRxS: TC and PC stop, TCR's
// enable bit clears). A reset on match (MRxR) takes effect at the increment
// after: TC holds the match value for a whole prescaled count, then goes to
// 0 instead of on (the user manual's timing figure: PR 2, MR 6, TC 4, 5, 6,
// 0, 1), so a period of (MR + 1) * (PR + 1) PCLK periods.
//
// Reset and stop both on the same match: MCR's description stops TC and PC
// when the match register matches TC, and the reset waits for an increment
// that a stopped counter does not make, so the stop wins: TC holds the
// match value and TCR's enable bit clears. Enabled again without a counter
// reset, the first increment then resets TC to 0.

static bool timer_running ()
{
    return (timer0.tcr & 3U) == 1U;
}

static std::uint32_t timer_action (unsigned int i)
{
    return (timer0.mcr >> (3 * i)) & 7U;
}

// TC after one increment from TC: 0 at a match value with reset on.
static std::uint32_t timer_next (std::uint32_t tc)
{
    for (unsigned int i = 0; i < 4; i++)
        if ((timer_action (i) & 2U) && timer0.mr [i] == tc)
            return 0;
    return tc + 1;
}

// Whether TC arriving at TC raises an interrupt flag or stops the counter.
static bool timer_match_seen (std::uint32_t tc)
{
    for (unsigned int i = 0; i < 4; i++)
        if ((timer_action (i) & 5U) && timer0.mr [i] == tc)
            return true;
    return false;
}

// Increments from TC up to the next one that arrives at a match MCR acts on
// or resets TC (0: none). The increments before it only add 1.
static std::uint64_t timer_match_distance (std::uint32_t tc)
{
    std::uint64_t best = 0;
    for (unsigned int i = 0; i < 4; i++)
    {
        const std::uint32_t action = timer_action (i);
        if (action == 0)
            continue;
        std::uint64_t d = static_cast<std::uint32_t> (timer0.mr [i] - tc);
        if (d == 0)
            d = (action & 2U) ? 1 : 0x100000000ULL;
        if (best == 0 || d < best)
            best = d;
    }
    return best;
}

void timer_advance (std::uint64_t count)
{
    while (count > 0 && timer_running ())
    {
        const std::uint64_t period = static_cast<std::uint64_t> (timer0.pr) + 1;
        const std::uint64_t to_increment = period - timer0.pc;
        if (count < to_increment)
        {
            timer0.pc += static_cast<std::uint32_t> (count);
            return;
        }
        count -= to_increment;
        timer0.pc = 0;
        // Whole increments that reach no match and reset nothing go at once;
        // the last one may reset TC.
        const std::uint64_t distance = timer_match_distance (timer0.tc);
        std::uint64_t steps = 1 + count / period;
        if (distance != 0 && steps >= distance)
            steps = distance;
        count -= (steps - 1) * period;
        timer0.tc = timer_next (timer0.tc + static_cast<std::uint32_t> (steps - 1));
        for (unsigned int i = 0; i < 4; i++)
        {
            if (timer0.tc != timer0.mr [i])
                continue;
            const std::uint32_t action = timer_action (i);
            if (action & 1U)
                timer0.ir |= 1U << i;
            if (action & 4U)
                timer0.tcr &= ~1U;
        }
    }
}

void timer_sync ()
{
    if (!sim_real_time)
        return;
    if (sim_now > timer0.synced)
    {
        const std::uint64_t units = (sim_now - timer0.synced) * pclk () + timer0.fraction;
        timer0.fraction = units % SIM_CYCLE_HZ;
        timer_advance (units / SIM_CYCLE_HZ);
    }
    timer0.synced = sim_now;
}

// When the next match raises a flag or stops the counter. A reset alone
// changes nothing until TC is read, which syncs: the walk passes over it.
// TC after a match or a reset is 0 or a match value, so within 9 of them a
// flag or a stop comes, or never does.
std::uint64_t timer_due ()
{
    if (!sim_real_time || !timer_running ())
        return SIM_NEVER;
    std::uint32_t tc = timer0.tc;
    std::uint64_t increments = 0;
    bool seen = false;
    for (unsigned int n = 0; n < 9 && !seen; n++)
    {
        const std::uint64_t distance = timer_match_distance (tc);
        if (distance == 0)
            return SIM_NEVER;
        increments += distance;
        tc = timer_next (tc + static_cast<std::uint32_t> (distance - 1));
        seen = timer_match_seen (tc);
    }
    if (!seen)
        return SIM_NEVER;
    const std::uint64_t period = static_cast<std::uint64_t> (timer0.pr) + 1;
    // Far matches are due at a nearer time, then again (no overflow below).
    const std::uint64_t horizon = 0x80000000ULL;
    const std::uint64_t ticks =
        std::min (2 * horizon, (std::min (increments, horizon) - 1) * period + (period - timer0.pc));
    const std::uint64_t units = ticks * SIM_CYCLE_HZ - std::min (ticks * SIM_CYCLE_HZ, timer0.fraction);
    const std::uint64_t hz = pclk ();
    return timer0.synced + (units + hz - 1) / hz;
}

// ---------------------------------------------------------------------------
// Timer 0 registers.

std::uint32_t timer_read (std::uint32_t reg, std::uint32_t address)
{
    need_power ("timer 0", PCTIM0, address, false, 0);
    timer_sync ();
    switch (reg)
    {
        case TIR:
            return timer0.ir;
        case TTCR:
            return timer0.tcr;
        case TTC:
            return timer0.tc;
        case TPR:
            return timer0.pr;
        case TPC:
            return timer0.pc;
        case TMCR:
            return timer0.mcr;
        case TCCR:
            return 0;
        case TEMR:
            return timer0.emr;
        case TCTCR:
            return 0;
        default:
            if (reg >= TMR0 && reg < TMR0 + 16)
                return timer0.mr [(reg - TMR0) / 4];
            if (reg >= TCR0 && reg < TCR0 + 16)
                return 0;
            break;
    }
    bad_access ("timer 0", address, false, 0, "no such register");
    return 0;
}

void timer_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    need_power ("timer 0", PCTIM0, address, true, value);
    timer_sync ();
    switch (reg)
    {
        case TIR:
            timer0.ir &= ~value;
            return;
        case TTCR:
            if (value & ~3U)
                bad_access ("timer 0", address, true, value, "TCR: reserved bits");
            timer0.tcr = value;
            if (value & 2U)
            {
                timer0.tc = 0;
                timer0.pc = 0;
            }
            return;
        case TTC:
            timer0.tc = value;
            return;
        case TPR:
            timer0.pr = value;
            return;
        case TPC:
            timer0.pc = value;
            return;
        case TMCR:
            if (value & ~0xFFFU)
                bad_access ("timer 0", address, true, value, "MCR: reserved bits");
            timer0.mcr = value;
            return;
        case TCCR:
        case TEMR:
        case TCTCR:
            if (value != 0)
                bad_access ("timer 0", address, true, value,
                            "capture, external match and counter mode are not modelled");
            return;
        default:
            if (reg >= TMR0 && reg < TMR0 + 16)
            {
                timer0.mr [(reg - TMR0) / 4] = value;
                return;
            }
            break;
    }
    bad_access ("timer 0", address, true, value, "no such register (or read-only)");
}

} // namespace chip
