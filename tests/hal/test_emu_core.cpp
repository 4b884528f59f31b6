// Emulator core: the delta queue of emulated timers, timer 0 and the ways the
// program ends. Time is advanced by hand.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/emu_fixture.h"

namespace
{
struct firing
{
    std::uint64_t tick;
    std::string name;
    bool operator== (const firing &) const = default;
};

std::vector<firing> g_fired;
std::vector<std::pair<emu_timer_t *, std::string>> g_names;

std::string name_of (emu_timer_t *t)
{
    for (const auto &[timer, name] : g_names)
        if (timer == t)
            return name;
    return "?";
}

void record (emu_timer_t *t, std::int32_t)
{
    g_fired.push_back ({emu_timer_ticks (), name_of (t)});
}

void record_and_destroy (emu_timer_t *t, std::int32_t s)
{
    record (t, s);
    emu_timer_destroy (t);
}

class EmuTimers : public EmuManual
{
  protected:
    void SetUp () override
    {
        EmuManual::SetUp ();
        g_fired.clear ();
        g_names.clear ();
    }

    emu_timer_t *make (const char *name, std::int32_t secs, boolean repeat, emu_callback_t cb = record)
    {
        emu_timer_t *t = emu_timer_create (cb, secs, repeat);
        g_names.emplace_back (t, name);
        return t;
    }
};

TEST_F (EmuTimers, DeltaQueueOrder)
{
    // Created in the same tick: 2 s and 3 s fire after the 2nd and 3rd tick;
    // equal expiries fire in one tick, the later-created first.
    make ("two", 2, FALSE);
    make ("three", 3, FALSE);
    make ("three-later", 3, FALSE);
    ticks (5);
    EXPECT_EQ (g_fired, (std::vector<firing>{{2, "two"}, {3, "three-later"}, {3, "three"}}));
}

TEST_F (EmuTimers, DestroyingTheMiddleKeepsTheOthersOnTime)
{
    make ("a", 2, FALSE);
    emu_timer_t *b = make ("b", 4, FALSE);
    make ("c", 6, FALSE);
    ticks (1);
    emu_timer_destroy (b);
    ticks (6);
    EXPECT_EQ (g_fired, (std::vector<firing>{{2, "a"}, {6, "c"}}));
}

TEST_F (EmuTimers, RepeatingTimerFiresEveryPeriodAndMayDestroyItself)
{
    make ("every", 1, TRUE);
    make ("third", 3, TRUE);
    ticks (6);
    EXPECT_EQ (g_fired, (std::vector<firing>{{1, "every"},
                                             {2, "every"},
                                             {3, "every"},
                                             {3, "third"},
                                             {4, "every"},
                                             {5, "every"},
                                             {6, "every"},
                                             {6, "third"}}));
    g_fired.clear ();
    g_names.clear ();
    emu_test_reset ();
    ASSERT_TRUE (emu_test_start (FALSE));
    make ("once", 1, TRUE, record_and_destroy);
    ticks (3);
    EXPECT_EQ (g_fired, (std::vector<firing>{{1, "once"}}));
    EXPECT_EQ (emu_timer_queued (), 0U);
}

TEST_F (EmuTimers, OneShotLeavesTheQueueAfterFiring)
{
    emu_timer_t *t = make ("once", 2, FALSE);
    ticks (2);
    EXPECT_EQ (emu_timer_queued (), 0U);
    emu_timer_destroy (t); // a fired one-shot is simply freed
    ticks (3);
    EXPECT_EQ (g_fired.size (), 1U);
}

int g_timer0_calls = 0;
std::vector<std::uint64_t> g_timer0_ticks;
void timer0_callback ()
{
    g_timer0_calls++;
    g_timer0_ticks.push_back (emu_timer_ticks ());
}

TEST_F (EmuTimers, Timer0StartReplacesTheRunningInterval)
{
    g_timer0_calls = 0;
    g_timer0_ticks.clear ();
    lpc21XX_timer0_init (timer0_callback);
    lpc21XX_timer0_start (5);
    ticks (3);
    lpc21XX_timer0_start (4); // replaces: fires 4 ticks after this start
    EXPECT_EQ (emu_timer_queued (), 1U);
    ticks (10);
    EXPECT_EQ (g_timer0_ticks, (std::vector<std::uint64_t>{7}));
    lpc21XX_timer0_start (2);
    lpc21XX_timer0_stop ();
    ticks (5);
    EXPECT_EQ (g_timer0_calls, 1);
    lpc21XX_timer0_term ();
}

using EmuTimersDeathTest = EmuTimers;

TEST_F (EmuTimersDeathTest, Timer0Preconditions)
{
    EXPECT_HALT (lpc21XX_timer0_start (1), "lpc21XX_timer0_init_flag");
    EXPECT_HALT (lpc21XX_timer0_init (nullptr), "callback != NULL");
    EXPECT_HALT (
        {
            lpc21XX_timer0_init (timer0_callback);
            lpc21XX_timer0_init (timer0_callback);
        },
        "!lpc21XX_timer0_init_flag");
    EXPECT_HALT (
        {
            lpc21XX_timer0_init (timer0_callback);
            lpc21XX_timer0_start (0);
        },
        "secs > 0");
}

using EmuEndDeathTest = EmuManual;

TEST_F (EmuEndDeathTest, HaltAndDownWorkInEveryState)
{
    EXPECT_DEATH (lpc21XX_halt (), "^\nHALT\n$");
    EXPECT_EXIT (lpc21XX_down (), testing::ExitedWithCode (0), "^\nDOWN\n$");
    EXPECT_EXIT (
        {
            lpc21XX_term ();
            lpc21XX_down ();
        },
        testing::ExitedWithCode (0), "DOWN");
    EXPECT_DEATH (
        {
            emu_test_reset ();
            lpc21XX_halt ();
        },
        "HALT");
    EXPECT_HALT (lpc21XX_shutdown_disable (), "lpc21XX_shutdown_init_flag");
}

void down_from_timer (emu_timer_t *, std::int32_t)
{
    lpc21XX_down ();
}

void halt_from_timer (emu_timer_t *, std::int32_t)
{
    lpc21XX_halt ();
}

using EmuLiveEndDeathTest = EmuLive;

TEST_F (EmuLiveEndDeathTest, HaltAndDownWorkOnTheTimerThread)
{
    EXPECT_EXIT (
        {
            emu_timer_create (down_from_timer, 1, FALSE);
            for (;;)
                ::pause ();
        },
        testing::ExitedWithCode (0), "^\nDOWN\n$");
    EXPECT_DEATH (
        {
            emu_timer_create (halt_from_timer, 2, FALSE);
            for (;;)
                ::pause ();
        },
        "^\nHALT\n$");
}

TEST_F (EmuEndDeathTest, TermPrintsWhenTracing)
{
    EXPECT_EXIT (
        {
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
            debug_trace = TRUE;
            lpc21XX_down ();
        },
        testing::ExitedWithCode (0), "^lpc21XX_term\n\nDOWN\n$");
}

TEST (EmuTest, SelfTestPasses)
{
    EXPECT_EQ (lpc21XX_test (), 0);
    lpc21XX_delay (1000);
}
} // namespace
