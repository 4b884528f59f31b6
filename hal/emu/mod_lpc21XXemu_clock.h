// The emulated real-time clock's calendar: its count is the seconds since
// 1980-01-01 00:00:00, the value of a clock that was never set and the
// earliest date a file's entry can hold, and a date and time become a count
// and back by the calendar alone, as the board's clock chip counts: no time
// zone and no daylight saving, so that a value read back is the value set
// plus the seconds counted since, on every host. Portable: the host's
// emulation and the board layer that runs the firmware on its own processor
// both count with it.
#ifndef ZENDREL_HAL_EMU_MOD_LPC21XXEMU_CLOCK_H
#define ZENDREL_HAL_EMU_MOD_LPC21XXEMU_CLOCK_H

#include <cstdint>

#include "gps/mod_gpsformat_def.h"
#include "hal/mod_lpc21XXhal.h"

constexpr std::int64_t EMU_CLOCK_DAY = 86400;

constexpr std::int64_t emu_clock_year_days (int year)
{
    return gps_calendar_leap (year) ? 366 : 365;
}

// The count of a date and time. An element beyond its month or day carries
// over as the C library's calendar conversion does: day 31 of a 30-day
// month is the first of the next, day 0 the last of the month before, and
// month 0 the December before.
constexpr std::int64_t emu_clock_count (const lpc21XX_rtc_t &c)
{
    int year = 1980 + c.e [LPC21XX_RTC_ELEM_YY];
    int month = c.e [LPC21XX_RTC_ELEM_MO];
    if (month == 0)
    {
        year--;
        month = 12;
    }
    std::int64_t days = 0;
    for (int y = 1980; y < year; y++)
        days += emu_clock_year_days (y);
    for (int y = year; y < 1980; y++)
        days -= emu_clock_year_days (y);
    for (int m = 1; m < month; m++)
        days += gps_calendar_days_in_month (year, m);
    days += static_cast<std::int64_t> (c.e [LPC21XX_RTC_ELEM_DD]) - 1;
    return days * EMU_CLOCK_DAY + c.e [LPC21XX_RTC_ELEM_HH] * 3600 + c.e [LPC21XX_RTC_ELEM_MM] * 60 +
           c.e [LPC21XX_RTC_ELEM_SS];
}

// The date and time of a count; the year element is the year - 1980 as a
// byte (a count before 1980 reads as year 255).
constexpr void emu_clock_elements (std::int64_t count, lpc21XX_rtc_t &c)
{
    std::int64_t days = count / EMU_CLOCK_DAY;
    std::int64_t second = count % EMU_CLOCK_DAY;
    if (second < 0)
    {
        second += EMU_CLOCK_DAY;
        days--;
    }
    int year = 1980;
    while (days < 0)
        days += emu_clock_year_days (--year);
    while (days >= emu_clock_year_days (year))
        days -= emu_clock_year_days (year++);
    int month = 1;
    while (days >= gps_calendar_days_in_month (year, month))
        days -= gps_calendar_days_in_month (year, month++);
    c.e [LPC21XX_RTC_ELEM_YY] = static_cast<unsigned char> (year - 1980);
    c.e [LPC21XX_RTC_ELEM_MO] = static_cast<unsigned char> (month);
    c.e [LPC21XX_RTC_ELEM_DD] = static_cast<unsigned char> (days + 1);
    c.e [LPC21XX_RTC_ELEM_HH] = static_cast<unsigned char> (second / 3600);
    c.e [LPC21XX_RTC_ELEM_MM] = static_cast<unsigned char> (second / 60 % 60);
    c.e [LPC21XX_RTC_ELEM_SS] = static_cast<unsigned char> (second % 60);
}

#endif
