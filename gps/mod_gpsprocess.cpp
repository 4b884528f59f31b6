// Clock update from GPS date and time.
#include "gps/mod_gpsprocess.h"

#include "gps/mod_gpsformat_def.h"

#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

namespace
{
gps_config_process_t gps_process_config{FALSE};

// Value of count decimal digits, or -1 when one of them is not a digit.
int gps_process_digits (const char *text, unsigned int count)
{
    int value = 0;
    for (unsigned int i = 0; i < count; i++)
    {
        if (text [i] < '0' || text [i] > '9')
            return -1;
        value = value * 10 + (text [i] - '0');
    }
    return value;
}

// Builds the clock record from a ZDA record; FALSE when a field is not made
// of digits or the date and time are outside what the clock can hold.
boolean gps_process_clock_from_zda (const gps_nmea_sentence_zda_t *zda, lpc21XX_rtc_t *clock)
{
    const int year = gps_process_digits (zda->yyyy, 4);
    const int month = gps_process_digits (zda->mm, 2);
    const int day = gps_process_digits (zda->dd, 2);
    const int hours = gps_process_digits (zda->utc, 2);
    const int minutes = gps_process_digits (zda->utc + 2, 2);
    const int seconds = gps_process_digits (zda->utc + 4, 2);
    if (year < 1980 || year > 2069 || month < 1 || month > 12 || day < 1 ||
        day > gps_calendar_days_in_month (year, month) || hours < 0 || hours > 23 || minutes < 0 ||
        minutes > 59 || seconds < 0 || seconds > 59)
        return FALSE;
    clock->e [LPC21XX_RTC_ELEM_YY] = static_cast<unsigned char> (year - 1980);
    clock->e [LPC21XX_RTC_ELEM_MO] = static_cast<unsigned char> (month);
    clock->e [LPC21XX_RTC_ELEM_DD] = static_cast<unsigned char> (day);
    clock->e [LPC21XX_RTC_ELEM_HH] = static_cast<unsigned char> (hours);
    clock->e [LPC21XX_RTC_ELEM_MM] = static_cast<unsigned char> (minutes);
    clock->e [LPC21XX_RTC_ELEM_SS] = static_cast<unsigned char> (seconds);
    return TRUE;
}
} // namespace

boolean gps_process_init (const gps_config_process_t *config)
{
    UTIL_ASSERT (config != NULL);
    gps_process_config = *config;
    if (gps_process_config.update_rtc)
        lpc21XX_rtc_enable ();
    return TRUE;
}

boolean gps_process_handle (const gps_nmea_sentence_t *content)
{
    UTIL_ASSERT (content != NULL);
    if (!gps_process_config.update_rtc)
        return TRUE;
    if (content->type != gps_nmea_sentence_type_zda)
        return TRUE;
    lpc21XX_rtc_t clock;
    if (gps_process_clock_from_zda (&content->stru.zda, &clock))
        lpc21XX_rtc_set (&clock);
    return TRUE;
}

boolean gps_process_term ()
{
    if (gps_process_config.update_rtc)
    {
        lpc21XX_rtc_disable ();
        gps_process_config.update_rtc = FALSE;
    }
    return TRUE;
}

test_result_t gps_process_test ()
{
    return 0;
}
