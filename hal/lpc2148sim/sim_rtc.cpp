// The RTC: the calendar counts seconds.

#include "hal/lpc2148sim/sim_int.h"

namespace chip
{
// ---------------------------------------------------------------------------
// RTC: the calendar counts seconds.

constexpr unsigned int R_SEC = 0, R_MIN = 1, R_HOUR = 2, R_DOM = 3, R_DOW = 4, R_DOY = 5, R_MONTH = 6,
                       R_YEAR = 7;

// Advances the calendar by one second if the clock is enabled, then raises the interrupt flags:
// bit 0 of ILR for a counter increment, bit 1 for an alarm. It does not look at the model's time;
// rtc_sync does that.
void rtc_second ()
{
    if ((rtc.ccr & 1U) == 0)
        return;
    auto &t = rtc.time;
    std::uint32_t changed = 1; // CIIR's bits: SEC MIN HOUR DOM DOW DOY MON YEAR
    // The masks are the register widths, which are wider than the calendar's ranges. A written 61
    // becomes 62, is reset to 0 and carries into the minutes; a written 63 wraps to 0 without a
    // carry.
    t [R_SEC] = (t [R_SEC] + 1) & 63U;
    if (t [R_SEC] >= 60)
    {
        t [R_SEC] = 0;
        t [R_MIN] = (t [R_MIN] + 1) & 63U;
        changed |= 2;
        if (t [R_MIN] >= 60)
        {
            t [R_MIN] = 0;
            t [R_HOUR] = (t [R_HOUR] + 1) & 31U;
            changed |= 4;
            if (t [R_HOUR] >= 24)
            {
                t [R_HOUR] = 0;
                static constexpr std::array<std::uint32_t, 13> days{0,  31, 28, 31, 30, 31, 30,
                                                                    31, 31, 30, 31, 30, 31};
                // Software can write month 0 or 13 to 15; those use January's length, which keeps
                // the index inside the table.
                const std::uint32_t month = (t [R_MONTH] >= 1 && t [R_MONTH] <= 12) ? t [R_MONTH] : 1;
                // The leap year test is divisibility by four alone, so 2100 also gets a 29
                // February.
                const std::uint32_t length = days [month] + ((month == 2 && t [R_YEAR] % 4 == 0) ? 1 : 0);
                t [R_DOM] = (t [R_DOM] + 1) & 31U;
                t [R_DOW] = (t [R_DOW] + 1) % 7;
                t [R_DOY] = (t [R_DOY] + 1) & 511U;
                changed |= 8 | 16 | 32;
                if (t [R_DOM] > length)
                {
                    t [R_DOM] = 1;
                    t [R_MONTH] = (t [R_MONTH] + 1) & 15U;
                    changed |= 64;
                    if (t [R_MONTH] > 12)
                    {
                        t [R_MONTH] = 1;
                        t [R_DOY] = 1;
                        t [R_YEAR] = (t [R_YEAR] + 1) & 4095U;
                        changed |= 128;
                    }
                }
            }
        }
    }
    // changed holds each field that moved in this tick: 12:59:59 to 13:00:00 gives 1 | 2 | 4 = 7,
    // so a CIIR of 4 interrupts once an hour.
    if (rtc.ciir & changed)
        rtc.ilr |= 1U;
    // A set AMR bit takes its field out of the comparison, and with all eight set there is no
    // alarm. With 0xFE only the seconds must match, which gives one alarm a minute.
    bool alarm = (rtc.amr & 0xFFU) != 0xFFU;
    for (unsigned int i = 0; i < 8 && alarm; i++)
        if ((rtc.amr & (1U << i)) == 0 && rtc.alarm [i] != t [i])
            alarm = false;
    if (alarm)
        rtc.ilr |= 2U;
}

// Catches the calendar up with sim_now one second at a time, so that no increment or alarm in
// between is lost. In line time, or with the clock stopped, it does nothing.
void rtc_sync ()
{
    if (!sim_real_time || (rtc.ccr & 1U) == 0)
        return;
    // Each boundary is computed from origin, so late calls cause no drift: after 2 counted seconds
    // the next tick is due at origin + 3 * SIM_CYCLE_HZ, however late this runs.
    while (rtc.origin + (rtc.seconds + 1) * SIM_CYCLE_HZ <= sim_now)
    {
        rtc.seconds++;
        rtc_second ();
    }
}

// The moment of the next tick, by the same formula as in rtc_sync; the two must stay in step, or a
// sync at the due time would find nothing to count.
std::uint64_t rtc_due ()
{
    if (!sim_real_time || (rtc.ccr & 1U) == 0)
        return SIM_NEVER;
    return rtc.origin + (rtc.seconds + 1) * SIM_CYCLE_HZ;
}

// ---------------------------------------------------------------------------
// RTC registers.

std::uint32_t rtc_read (std::uint32_t reg, std::uint32_t address)
{
    need_power ("RTC", PCRTC, address, false, 0);
    // Registers are brought up to date only on demand, so a read without this would return an old
    // time.
    rtc_sync ();
    const auto &t = rtc.time;
    switch (reg)
    {
        case RILR:
            return rtc.ilr;
        case RCTC:
            return 0;
        case RCCR:
            return rtc.ccr;
        case RCIIR:
            return rtc.ciir;
        case RAMR:
            return rtc.amr;
        case RCTIME0:
            // One word for the whole time of day: 12:34:56 on day of week 3 reads as 0x030C2238.
            return t [R_SEC] | (t [R_MIN] << 8) | (t [R_HOUR] << 16) | (t [R_DOW] << 24);
        case RCTIME0 + 4:
            return t [R_DOM] | (t [R_MONTH] << 8) | (t [R_YEAR] << 16);
        case RCTIME2:
            return t [R_DOY];
        case RPREINT:
            return rtc.preint;
        case RPREFRAC:
            return rtc.prefrac;
        default:
            if (reg >= RSEC && reg <= RYEAR)
                return t [(reg - RSEC) / 4];
            if (reg >= RALSEC && reg <= RALYEAR)
                return rtc.alarm [(reg - RALSEC) / 4];
            break;
    }
    bad_access ("RTC", address, false, 0, "no such register");
    return 0;
}

void rtc_write (std::uint32_t reg, std::uint32_t value, std::uint32_t address)
{
    need_power ("RTC", PCRTC, address, true, value);
    // Seconds already due are counted under the old settings before the write takes effect.
    rtc_sync ();
    static constexpr std::array<std::uint32_t, 8> masks{63, 63, 31, 31, 7, 511, 15, 4095};
    switch (reg)
    {
        case RILR:
            rtc.ilr &= ~(value & 3U);
            return;
        case RCCR:
        {
            if (value & ~0x13U)
                bad_access ("RTC", address, true, value, "CCR: reserved or test bits (CTTEST)");
            if ((value & 0x10U) == 0 && (value & 1U))
            {
                // Clocked from PCLK: the prescaler must make 32 768 Hz.
                const std::uint64_t hz = pclk ();
                // PREINT is the whole ratio less one, PREFRAC the remainder: a PCLK of 60 000 000
                // needs 1830 and 1792. Both must therefore be written before the clock is enabled.
                if (rtc.preint != hz / 32768 - 1 || rtc.prefrac != hz - (hz / 32768) * 32768)
                    bad_access ("RTC", address, true, value,
                                "clocked from PCLK with PREINT/PREFRAC wrong for PCLK");
            }
            // Starting the clock, or writing bit 1, begins a full new second at sim_now. Rewriting
            // CCR on a running clock without bit 1 keeps the phase.
            const bool starting = (value & 1U) && !(rtc.ccr & 1U);
            if (starting || (value & 2U))
            {
                rtc.origin = sim_now;
                rtc.seconds = 0;
            }
            // Bit 1 is not stored, so CCR reads back with bits 0 and 4 only.
            rtc.ccr = value & 0x11U;
            return;
        }
        case RCIIR:
            rtc.ciir = value & 0xFFU;
            return;
        case RAMR:
            rtc.amr = value & 0xFFU;
            return;
        case RPREINT:
            rtc.preint = value & 0x1FFFU;
            return;
        case RPREFRAC:
            rtc.prefrac = value & 0x7FFFU;
            return;
        default:
            if (reg >= RSEC && reg <= RYEAR)
            {
                const std::uint32_t i = (reg - RSEC) / 4;
                // Only the width is checked, not the calendar range: 63 seconds is accepted, 64 is
                // reported. Alarm values below are cut to their width without a report.
                if (value & ~masks [i])
                    bad_access ("RTC", address, true, value, "a calendar value wider than its register");
                rtc.time [i] = value;
                return;
            }
            if (reg >= RALSEC && reg <= RALYEAR)
            {
                const std::uint32_t i = (reg - RALSEC) / 4;
                rtc.alarm [i] = value & masks [i];
                return;
            }
            break;
    }
    bad_access ("RTC", address, true, value, "no such register (or read-only)");
}

} // namespace chip
