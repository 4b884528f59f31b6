// Emulated clock, watchdog, LEDs, power-fail input and GPS power.
#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "hal/emu/mod_lpc21XXemu_clock.h"
#include "support/emu_fixture.h"

namespace
{
// Runs under one host time zone at a time; the clock reads the same in every
// one of them.
class Clock : public EmuManual, public testing::WithParamInterface<const char *>
{
  protected:
    // The zone has to be in force before the base class sets the emulator up, so that nothing in
    // it starts under the host's own zone.
    void SetUp () override
    {
        const char *old = std::getenv ("TZ");
        // The text is copied because the setenv below may overwrite or free what getenv returned.
        saved_ = old != nullptr ? old : "";
        // An unset TZ and an empty one are different settings, and saved_ is empty for both; this
        // flag tells TearDown which one to restore.
        had_tz_ = old != nullptr;
        ::setenv ("TZ", GetParam (), 1);
        ::tzset ();
        EmuManual::SetUp ();
    }
    // The order is the reverse of SetUp: the emulator goes down while the test's zone still holds,
    // then the host's zone comes back for the tests that follow.
    void TearDown () override
    {
        EmuManual::TearDown ();
        if (had_tz_)
            ::setenv ("TZ", saved_.c_str (), 1);
        else
            ::unsetenv ("TZ");
        ::tzset ();
    }

  private:
    std::string saved_;
    bool had_tz_ = false;
};

TEST_P (Clock, OffReadsNineteenEighty)
{
    EXPECT_FALSE (lpc21XX_rtc_enabled ());
    EXPECT_EQ (rtc_read (), (rtc_bytes{0, 1, 1, 0, 0, 0}));
    // The nines are no valid reading, so an element that util_clock_get failed to write would
    // stand out.
    rtc_bytes stamp{9, 9, 9, 9, 9, 9};
    util_clock_get (stamp.data (), 6);
    EXPECT_EQ (stamp, (rtc_bytes{0, 1, 1, 0, 0, 0}));
}

TEST_P (Clock, CountsTicksFromTheValueSet)
{
    // Expected values follow from one second per tick: 12:30:00 plus 90 ticks is 12:31:30. A row
    // with 0 ticks checks how the value set is read back, for example 31 April as 1 May.
    struct
    {
        const char *legend;
        rtc_bytes set;
        unsigned int ticks;
        rtc_bytes read;
    } const rows [] = {
        {"15 June 2007 plus 90 s", {27, 6, 15, 12, 30, 0}, 90, {27, 6, 15, 12, 31, 30}},
        {"year rollover", {27, 12, 31, 23, 59, 59}, 1, {28, 1, 1, 0, 0, 0}},
        {"leap day", {20, 2, 28, 23, 59, 59}, 1, {20, 2, 29, 0, 0, 0}},
        {"winter day", {45, 1, 10, 6, 0, 0}, 3600, {45, 1, 10, 7, 0, 0}},
        {"last year the clock takes", {89, 12, 31, 23, 59, 59}, 0, {89, 12, 31, 23, 59, 59}},
        {"first second", {0, 1, 1, 0, 0, 0}, 61, {0, 1, 1, 0, 1, 1}},
        // The clock knows no daylight saving: the hours that local time
        // skips or repeats in the zones below are counted like any other.
        {"spring forward in Europe", {35, 3, 29, 1, 59, 59}, 1, {35, 3, 29, 2, 0, 0}},
        {"spring forward in North America", {35, 3, 8, 1, 59, 59}, 3601, {35, 3, 8, 3, 0, 0}},
        {"fall back in Europe", {35, 10, 25, 2, 59, 59}, 1, {35, 10, 25, 3, 0, 0}},
        {"spring forward in New Zealand", {35, 9, 27, 1, 30, 0}, 1800, {35, 9, 27, 2, 0, 0}},
        {"2000 is a leap year", {20, 2, 28, 12, 0, 0}, 86400, {20, 2, 29, 12, 0, 0}},
        // What the range check lets through carries over into the next
        // larger element, as the C library's calendar conversion does.
        {"day 31 of a 30-day month", {27, 4, 31, 8, 0, 0}, 0, {27, 5, 1, 8, 0, 0}},
        {"day 0", {27, 3, 0, 8, 0, 0}, 0, {27, 2, 28, 8, 0, 0}},
        {"month 0", {27, 0, 15, 8, 0, 0}, 0, {26, 12, 15, 8, 0, 0}},
    };
    // The clock is enabled once for all the rows, so each rtc_write also has to replace the time
    // that the row before left running.
    lpc21XX_rtc_enable ();
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        rtc_write (row.set);
        ticks (row.ticks);
        EXPECT_EQ (rtc_read (), row.read);
        // util_clock_get is a second way to read the clock and must agree with rtc_read; it starts
        // from zeros here to show that it fills the elements.
        rtc_bytes stamp{};
        util_clock_get (stamp.data (), 6);
        EXPECT_EQ (stamp, row.read);
    }
    lpc21XX_rtc_disable ();
}

TEST_P (Clock, DisableFreezesAndEnableContinues)
{
    lpc21XX_rtc_enable ();
    rtc_write ({27, 6, 15, 12, 30, 0});
    ticks (10);
    lpc21XX_rtc_disable ();
    // While off, the clock shows the 1980 value and not the frozen one; the frozen 12:30:10 comes
    // back only when it is enabled again.
    EXPECT_EQ (rtc_read (), (rtc_bytes{0, 1, 1, 0, 0, 0}));
    // These 100 ticks must not be counted: after the enable the clock still reads 12:30:10, and 5
    // more ticks make it 12:30:15.
    ticks (100);
    lpc21XX_rtc_enable ();
    EXPECT_EQ (rtc_read (), (rtc_bytes{27, 6, 15, 12, 30, 10}));
    ticks (5);
    EXPECT_EQ (rtc_read (), (rtc_bytes{27, 6, 15, 12, 30, 15}));
    lpc21XX_rtc_disable ();
}

TEST_P (Clock, ANeverSetClockCountsFromNineteenEighty)
{
    // Switched on but not yet set (no GPS date so far): 1980-01-01 00:00:00
    // plus the seconds counted, in every host time zone; switched off and on
    // again, it goes on from where it stopped.
    lpc21XX_rtc_enable ();
    EXPECT_EQ (rtc_read (), (rtc_bytes{0, 1, 1, 0, 0, 0}));
    // 3661 seconds are one hour, one minute and one second, so a single reading checks the carry
    // into three elements.
    ticks (3661);
    EXPECT_EQ (rtc_read (), (rtc_bytes{0, 1, 1, 1, 1, 1}));
    rtc_bytes stamp{};
    util_clock_get (stamp.data (), 6);
    EXPECT_EQ (stamp, (rtc_bytes{0, 1, 1, 1, 1, 1}));
    lpc21XX_rtc_disable ();
    ticks (10);
    lpc21XX_rtc_enable ();
    // The rest of the first day: together with the 3661 ticks above it makes exactly 86400, which
    // reads as 2 January 00:00:00. Had the 10 ticks while off been counted, the reading would be
    // 00:00:10.
    ticks (86400 - 3661);
    EXPECT_EQ (rtc_read (), (rtc_bytes{0, 1, 2, 0, 0, 0}));
    // The first set replaces the count.
    rtc_write ({27, 6, 15, 12, 30, 0});
    ticks (1);
    EXPECT_EQ (rtc_read (), (rtc_bytes{27, 6, 15, 12, 30, 1}));
    lpc21XX_rtc_disable ();
}

INSTANTIATE_TEST_SUITE_P (TimeZones, Clock,
                          testing::Values ("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3"));

// The clock's calendar, which the board layer counts with too, against the
// C library's conversion of UTC: every day of the clock's years, each at
// another second of the day, and every element the range check lets
// through on a few days.
TEST (ClockCalendar, IsTheCLibrarysInUtc)
{
    constexpr std::time_t epoch = 315532800; // 1980-01-01 00:00:00 UTC
    // tm_year counts from 1900 and tm_mon from 0, while the clock counts years from 1980 and
    // months from 1: for June 2007, 107 and 5 become 27 and 6.
    const auto elements = [] (const std::tm &t)
    {
        return rtc_bytes{
            static_cast<unsigned char> (t.tm_year - 80), static_cast<unsigned char> (t.tm_mon + 1),
            static_cast<unsigned char> (t.tm_mday),      static_cast<unsigned char> (t.tm_hour),
            static_cast<unsigned char> (t.tm_min),       static_cast<unsigned char> (t.tm_sec)};
    };
    // The range starts before 1980, to try negative counts, and ends after 2069: the 90 years from
    // 1980 have 32873 days. Before 1980 the year element is -1, which both sides must wrap to 255
    // in an unsigned char.
    for (std::int64_t day = -31; day < 33000; day++)
    {
        // The second term moves the time of day along from one day to the next: day 1 gives 86400
        // + 7919, which is 1980-01-02 02:11:59. For a negative day the remainder is negative too,
        // so the count lies further back.
        const std::int64_t count = day * 86400 + (day * 7919) % 86400;
        const auto seconds = static_cast<std::time_t> (epoch + count);
        std::tm utc{};
        ASSERT_NE (::gmtime_r (&seconds, &utc), nullptr);
        lpc21XX_rtc_t clock{};
        emu_clock_elements (count, clock);
        const rtc_bytes read{clock.e [0], clock.e [1], clock.e [2], clock.e [3], clock.e [4], clock.e [5]};
        ASSERT_EQ (read, elements (utc)) << "count " << count;
        // Counting back is tried from 1980 on only, because a year element that wrapped to 255 no
        // longer says which year it came from.
        if (day >= 0)
        {
            ASSERT_EQ (emu_clock_count (clock), count) << "count " << count;
        }
    }
    // Leap years 1980 and 2000 and common years 2007 and 2069, the first and last years of the
    // clock's range among them.
    for (const int year : {0, 20, 27, 89})
    {
        // Month 0 and day 0 are included because the range check lets them through. Both
        // conversions must carry them back alike: year 0, month 0, day 0 is 30 November 1979 and
        // gives a negative count, -2678402 at 23:59:58.
        for (int month = 0; month <= 12; month++)
        {
            for (int day = 0; day <= 31; day++)
            {
                const lpc21XX_rtc_t clock{{static_cast<unsigned char> (year),
                                           static_cast<unsigned char> (month),
                                           static_cast<unsigned char> (day), 23, 59, 58}};
                std::tm utc{};
                utc.tm_year = 80 + year;
                utc.tm_mon = month - 1;
                utc.tm_mday = day;
                utc.tm_hour = 23;
                utc.tm_min = 59;
                utc.tm_sec = 58;
                // timegm brings elements outside the calendar into range by itself and takes the
                // fields as UTC. Subtracting epoch moves its result from 1970 to the clock's start
                // in 1980.
                ASSERT_EQ (emu_clock_count (clock), ::timegm (&utc) - epoch)
                    << "year " << year << " month " << month << " day " << day;
            }
        }
    }
}

using ClockDeathTest = EmuManual;

// What happens in one block does not reach the next: several of them enable the clock afresh, and
// the disable near the end still finds it off.
TEST_F (ClockDeathTest, Preconditions)
{
    EXPECT_HALT (rtc_write ({27, 6, 15, 12, 30, 0}), "lpc21XX_rtc_enabled_flag");
    // The pattern is the start of one check that covers all the elements, so month 13 and hour 24
    // below halt with the same text as year 90. Brackets and parentheses are escaped because it is
    // a regular expression.
    const char *range = "c->e \\[LPC21XX_RTC_ELEM_YY\\] < \\(unsigned char\\) 90 && ";
    EXPECT_HALT (
        {
            lpc21XX_rtc_enable ();
            rtc_write ({90, 1, 1, 0, 0, 0});
        },
        range);
    EXPECT_HALT (
        {
            lpc21XX_rtc_enable ();
            rtc_write ({27, 13, 1, 0, 0, 0});
        },
        range);
    EXPECT_HALT (
        {
            lpc21XX_rtc_enable ();
            rtc_write ({27, 1, 1, 24, 0, 0});
        },
        range);
    EXPECT_HALT (
        {
            lpc21XX_rtc_enable ();
            lpc21XX_rtc_enable ();
        },
        "!lpc21XX_rtc_enabled_flag");
    EXPECT_HALT (lpc21XX_rtc_disable (), "lpc21XX_rtc_enabled_flag");
    EXPECT_HALT (lpc21XX_rtc_get (nullptr), "c != NULL");
}

// ---------------------------------------------------------------------------
// Watchdog.

using Watchdog = EmuManual;

// A gap of 3 ticks stays below the limit, and 50 rounds make 150 ticks, so the kicks must really
// restart the count.
TEST_F (Watchdog, KickedEveryThreeTicksNeverExpires)
{
    lpc21XX_watchdog_enable (5);
    for (int round = 0; round < 50; round++)
    {
        ticks (3);
        lpc21XX_watchdog_kick ();
    }
    lpc21XX_watchdog_disable ();
    // 20 ticks are well past the point at which an enabled watchdog of 5 seconds halts, so this
    // shows that the disable holds.
    ticks (20);
}

using WatchdogDeathTest = EmuManual;

// A death test matches standard error only, so the first block sends standard output there as
// well; that lets one pattern check the order of the test's marks, the trace and the halt.
TEST_F (WatchdogDeathTest, UnkickedHaltsOnTheSeventhTick)
{
    // Six ticks pass; the seventh halts with the timer period in the message.
    EXPECT_DEATH (
        {
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
            debug_trace = TRUE;
            lpc21XX_watchdog_enable (5);
            ticks (6);
            ::write (STDERR_FILENO, "six\n", 4);
            ticks (1);
            ::write (STDERR_FILENO, "survived\n", 9);
        },
        "^six\nwatchdog: expired after 1 secs\nlpc21XX_term\nzendrel: the watchdog expired: the firmware "
        "stopped "
        "answering\n\nHALT\n$");
    // With 2 seconds the halt comes on the fourth tick without a kick. Three ticks pass, the kick
    // starts the count again, three more pass, and the next one halts. Tracing is off here, so the
    // expiry and lpc21XX_term lines are missing from the output.
    EXPECT_DEATH (
        {
            lpc21XX_watchdog_enable (2);
            ticks (3);
            lpc21XX_watchdog_kick ();
            ticks (3);
            ::write (STDERR_FILENO, "kicked\n", 7);
            ticks (1);
        },
        "^kicked\nzendrel: the watchdog expired: the firmware stopped answering\n\nHALT\n$");
    EXPECT_HALT (lpc21XX_watchdog_enable (0), "secs > \\(unsigned long\\) 0");
    EXPECT_HALT (lpc21XX_watchdog_kick (), "lpc21XX_watchdog_enable_flag");
    EXPECT_HALT (
        {
            lpc21XX_watchdog_enable (1);
            lpc21XX_watchdog_enable (1);
        },
        "!lpc21XX_watchdog_enable_flag");
}

// ---------------------------------------------------------------------------
// LEDs, power-fail input, GPS power.

using Board = EmuManual;

// It does nothing, but a real function is needed, because enabling the power-fail input with a
// null callback halts.
void on_powerfail () {}

TEST_F (Board, LedsKeepTheirState)
{
    EXPECT_EQ (lpc21XX_led_size (), 3);
    lpc21XX_led_enable (0);
    // LED 2 is toggled from off and LED 0 enabled, while LED 1 is left alone to show that neither
    // call touches a neighbour.
    lpc21XX_led_toggle (2);
    EXPECT_TRUE (emu_led_state (0));
    EXPECT_FALSE (emu_led_state (1));
    EXPECT_TRUE (emu_led_state (2));
    lpc21XX_led_toggle (2);
    lpc21XX_led_disable (0);
    EXPECT_FALSE (emu_led_state (0));
    EXPECT_FALSE (emu_led_state (2));
}

TEST_F (Board, PowerFailAndGpsPowerFollowTheirFlags)
{
    lpc21XX_powerfail_enable (on_powerfail);
    EXPECT_TRUE (emu_powerfail_enabled ());
    lpc21XX_powerfail_disable ();
    EXPECT_FALSE (emu_powerfail_enabled ());
    lpc21XX_gpshw_enable ();
    EXPECT_TRUE (emu_gpshw_state ());
    lpc21XX_gpshw_disable ();
    EXPECT_FALSE (emu_gpshw_state ());
}

// The test control's reset puts every group back to "never initialised":
// each can be started again, and none reports itself on.
TEST_F (Board, ResetForgetsEveryGroup)
{
    // All these groups are left on deliberately, so that only the reset can clear their flags.
    lpc21XX_rtc_enable ();
    lpc21XX_watchdog_enable (5);
    lpc21XX_powerfail_enable (on_powerfail);
    lpc21XX_gpshw_enable ();
    lpc21XX_timer0_init (on_powerfail);
    emu_test_reset ();
    EXPECT_FALSE (lpc21XX_rtc_enabled ());
    EXPECT_FALSE (emu_powerfail_enabled ());
    EXPECT_FALSE (emu_gpshw_state ());
    // The emulator has to be started again after a reset before its groups are used. The enables
    // that follow would halt on their own checks if a flag had survived.
    ASSERT_TRUE (emu_test_start (FALSE));
    lpc21XX_rtc_enable ();
    EXPECT_TRUE (lpc21XX_rtc_enabled ());
    lpc21XX_watchdog_enable (5);
    lpc21XX_watchdog_disable ();
    lpc21XX_powerfail_enable (on_powerfail);
    lpc21XX_gpshw_enable ();
    lpc21XX_timer0_init (on_powerfail);
    lpc21XX_timer0_term ();
    EXPECT_EQ (lpc21XX_led_size (), 3);
}

using BoardDeathTest = EmuManual;

TEST_F (BoardDeathTest, Preconditions)
{
    // There are three LEDs, numbered 0 to 2, so 3 is the first index out of range.
    EXPECT_HALT (lpc21XX_led_toggle (3), "led < LPC21XX_LED_SIZE");
    // The LEDs are already initialised when a test of this fixture begins, so even the first call
    // here is one too many.
    EXPECT_HALT (lpc21XX_led_init (), "!lpc21XX_led_enabled_flag");
    EXPECT_HALT (
        {
            lpc21XX_gpshw_enable ();
            lpc21XX_gpshw_enable ();
        },
        "!lpc21XX_gpshw_enable_flag");
    EXPECT_HALT (lpc21XX_gpshw_disable (), "lpc21XX_gpshw_enable_flag");
    EXPECT_HALT (lpc21XX_powerfail_enable (nullptr), "callback != NULL");
    EXPECT_HALT (lpc21XX_powerfail_disable (), "lpc21XX_powerfail_init_flag");
}
} // namespace
