// The real-time clock: clocked by its own 32.768 kHz oscillator (CCR
// CLKSRC), so that the prescaler registers play no part; switched on and
// off with CCR CLKEN, its calendar in the time registers (YEAR is the year
// itself: 1980 + the firmware's years). No alarm, no counter-increment
// interrupt.
#include "hal/lpc2148/mod_lpc21XXlpc2148_int.h"
#include "hal/mod_lpc21XXhal_contract.h"

namespace
{
constexpr std::uint32_t LPC2148_RTC_EPOCH_YEAR = 1980;
// 1980-01-01 was a Tuesday (day of week 2, Sunday 0).
constexpr std::uint32_t LPC2148_RTC_EPOCH_DOW = 2;
// Consolidated reads of the calendar before it gives up on two equal ones
// (a second may pass between the two registers' reads, never twice).
constexpr unsigned int LPC2148_RTC_READS = 4;

constexpr unsigned int lpc2148_days_before_month [12] = {0,   31,  59,  90,  120, 151,
                                                         181, 212, 243, 273, 304, 334};

// Day of the year (1-366) and day of the week (0 Sunday) of a date of
// 1980-2069.
void lpc2148_rtc_days (std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t &doy,
                       std::uint32_t &dow)
{
    const boolean leap = (year % 4U) == 0;
    doy = lpc2148_days_before_month [(month - 1U) % 12U] + day + ((leap && month > 2U) ? 1U : 0U);
    const std::uint32_t years = year - LPC2148_RTC_EPOCH_YEAR;
    const std::uint32_t days = years * 365U + (years + 3U) / 4U + doy - 1U;
    dow = (LPC2148_RTC_EPOCH_DOW + days) % 7U;
}

// The calendar, with the clock stopped and its fraction counter reset.
void lpc2148_rtc_write (std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                        std::uint32_t minute, std::uint32_t second)
{
    const std::uint32_t running = CCR & CCR_CLKEN;
    CCR = CCR_CLKSRC | CCR_CTCRST;
    std::uint32_t doy = 1;
    std::uint32_t dow = LPC2148_RTC_EPOCH_DOW;
    lpc2148_rtc_days (year, month, day, doy, dow);
    YEAR = year;
    MONTH = month;
    DOM = day;
    DOY = doy;
    DOW = dow;
    HOUR = hour;
    MIN = minute;
    SEC = second;
    CCR = CCR_CLKSRC | running;
}
} // namespace

void lpc2148_rtc_setup ()
{
    PCONP.set_bits (PCONP_PCRTC);
    CIIR = CIIR_NONE;
    AMR = AMR_ALL_MASKED;
    ILR = ILR_RTCCIF | ILR_RTCALF;
    CCR = CCR_CLKSRC;
    lpc2148_rtc_write (LPC2148_RTC_EPOCH_YEAR, 1, 1, 0, 0, 0);
}

void lpc21XX_rtc_enable ()
{
    lpc21XX_contract_rtc_enable ();
    CCR = CCR_CLKSRC | CCR_CLKEN;
}

void lpc21XX_rtc_disable ()
{
    lpc21XX_contract_rtc_disable ();
    CCR = CCR_CLKSRC;
}

boolean lpc21XX_rtc_enabled ()
{
    return lpc21XX_contract_rtc_enabled ();
}

void lpc21XX_rtc_set (const lpc21XX_rtc_t *c)
{
    lpc21XX_contract_rtc_set (c);
    lpc2148_rtc_write (LPC2148_RTC_EPOCH_YEAR + c->e [LPC21XX_RTC_ELEM_YY], c->e [LPC21XX_RTC_ELEM_MO],
                       c->e [LPC21XX_RTC_ELEM_DD], c->e [LPC21XX_RTC_ELEM_HH], c->e [LPC21XX_RTC_ELEM_MM],
                       c->e [LPC21XX_RTC_ELEM_SS]);
}

// The consolidated registers CTIME0 (time) and CTIME1 (date), read until two
// reads in a row agree, so that a second's carry between the two registers
// cannot mix two dates; after the bound the last read stands.
void lpc21XX_rtc_get (lpc21XX_rtc_t *c)
{
    if (!lpc21XX_contract_rtc_get (c))
        return;
    std::uint32_t time = CTIME0;
    std::uint32_t date = CTIME1;
    for (unsigned int read = 0; read < LPC2148_RTC_READS; read++)
    {
        const std::uint32_t time_again = CTIME0;
        const std::uint32_t date_again = CTIME1;
        if (time_again == time && date_again == date)
            break;
        time = time_again;
        date = date_again;
    }
    const std::uint32_t year = (date >> CTIME1_YEAR_SHIFT) & CTIME1_YEAR_MASK;
    c->e [LPC21XX_RTC_ELEM_YY] =
        static_cast<unsigned char> (year >= LPC2148_RTC_EPOCH_YEAR ? year - LPC2148_RTC_EPOCH_YEAR : 0U);
    c->e [LPC21XX_RTC_ELEM_MO] =
        static_cast<unsigned char> ((date >> CTIME1_MONTH_SHIFT) & CTIME1_MONTH_MASK);
    c->e [LPC21XX_RTC_ELEM_DD] = static_cast<unsigned char> ((date >> CTIME1_DOM_SHIFT) & CTIME1_DOM_MASK);
    c->e [LPC21XX_RTC_ELEM_HH] = static_cast<unsigned char> ((time >> CTIME0_HOUR_SHIFT) & CTIME0_HOUR_MASK);
    c->e [LPC21XX_RTC_ELEM_MM] = static_cast<unsigned char> ((time >> CTIME0_MIN_SHIFT) & CTIME0_MIN_MASK);
    c->e [LPC21XX_RTC_ELEM_SS] = static_cast<unsigned char> ((time >> CTIME0_SEC_SHIFT) & CTIME0_SEC_MASK);
}
