// The timer thread itself: pacing, and the suspension that keeps ticks out of
// the main thread's critical sections; the shutdown input's own thread.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/emu_fixture.h"

namespace
{
// Written on the timer thread, read and written on the main thread only
// while the thread is suspended: any tick inside the critical section shows.
int g_shared = 0;
std::atomic<int> g_ticks_seen{0};

void bump (emu_timer_t *, std::int32_t)
{
    g_shared++;
    g_ticks_seen.fetch_add (1);
}

using EmuLiveThread = EmuLive;

TEST_F (EmuLiveThread, SuspendExcludesTicks)
{
    g_ticks_seen = 0;
    emu_timer_t *t = emu_timer_create (bump, 1, TRUE);
    for (int round = 0; round < 2000; round++)
    {
        lpc21XX_timer0_suspend ();
        const int before = g_shared;
        const std::uint64_t ticks_before = emu_timer_ticks ();
        std::this_thread::yield ();
        EXPECT_EQ (g_shared, before);
        EXPECT_EQ (emu_timer_ticks (), ticks_before);
        g_shared = before;
        lpc21XX_timer0_resume ();
    }
    while (g_ticks_seen.load () < 10)
        std::this_thread::yield ();
    emu_timer_destroy (t);
}

std::atomic<int> g_tick_stage{0}; // 1: in the tick, 2: a suspension is coming, 3: the tick ended

void slow_tick (emu_timer_t *, std::int32_t)
{
    if (g_tick_stage.load () != 0)
        return;
    g_tick_stage = 1;
    while (g_tick_stage.load () != 2)
        std::this_thread::yield ();
    // Long enough for the suspender to give up looking and sleep.
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    g_tick_stage = 3;
}

// Each side sleeps when the other takes long: a suspension waits for the
// tick under way to end, and the timer thread, held for long, ticks again
// once the suspension ends.
TEST_F (EmuLiveThread, ALongTickAndALongSuspensionWaitForEachOther)
{
    g_tick_stage = 0;
    emu_timer_t *t = emu_timer_create (slow_tick, 1, TRUE);
    while (g_tick_stage.load () != 1)
        std::this_thread::yield ();
    g_tick_stage = 2;
    lpc21XX_timer0_suspend ();
    EXPECT_EQ (g_tick_stage.load (), 3) << "the suspension began inside the tick";
    const std::uint64_t ticks_before = emu_timer_ticks ();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (emu_timer_ticks (), ticks_before);
    lpc21XX_timer0_resume ();
    while (emu_timer_ticks () < ticks_before + 3)
        std::this_thread::yield ();
    emu_timer_destroy (t);
}

std::atomic<int> g_signals_blocked{-1};

void look_at_signal_mask (emu_timer_t *, std::int32_t)
{
    sigset_t mask;
    ::pthread_sigmask (SIG_BLOCK, NULL, &mask);
    g_signals_blocked = (sigismember (&mask, SIGINT) == 1 && sigismember (&mask, SIGTERM) == 1 &&
                         sigismember (&mask, SIGHUP) == 1)
                            ? 1
                            : 0;
}

TEST_F (EmuLiveThread, ShutdownSignalsNeverReachTheTimerThread)
{
    // Otherwise a shutdown signal sent to the process could end it on this
    // thread, or be counted here as well as on the input's own thread.
    g_signals_blocked = -1;
    emu_timer_t *t = emu_timer_create (look_at_signal_mask, 1, FALSE);
    while (g_signals_blocked.load () < 0)
        std::this_thread::yield ();
    EXPECT_EQ (g_signals_blocked.load (), 1);
    emu_timer_destroy (t);
    sigset_t mask;
    ::pthread_sigmask (SIG_BLOCK, NULL, &mask);
    EXPECT_EQ (sigismember (&mask, SIGINT), 0) << "the timer thread's mask is its own";
}

// The shutdown input: SIGINT, SIGTERM and SIGHUP are taken on a thread of their own,
// so each test waits for the callback rather than for the signal's return.
volatile boolean g_shutdown = FALSE;
int g_shutdown_calls = 0; // read on the main thread once the input is disabled
void on_shutdown ()
{
    g_shutdown_calls++;
    util_flag_set (g_shutdown, TRUE);
}

class EmuShutdownSignal : public EmuLive
{
  protected:
    void SetUp () override
    {
        EmuLive::SetUp ();
        g_shutdown = FALSE;
        g_shutdown_calls = 0;
    }
};

TEST_F (EmuShutdownSignal, TriggerCallsTheCallbackWhileEnabled)
{
    lpc21XX_shutdown_trigger ();
    EXPECT_EQ (g_shutdown_calls, 0);
    lpc21XX_shutdown_enable (on_shutdown);
    lpc21XX_shutdown_trigger ();
    lpc21XX_shutdown_trigger ();
    EXPECT_EQ (g_shutdown_calls, 2);
    lpc21XX_shutdown_disable ();
    lpc21XX_shutdown_trigger ();
    EXPECT_EQ (g_shutdown_calls, 2);
}

bool shutdown_signals_blocked_here ()
{
    sigset_t mask;
    ::pthread_sigmask (SIG_BLOCK, NULL, &mask);
    return sigismember (&mask, SIGINT) == 1 && sigismember (&mask, SIGTERM) == 1 &&
           sigismember (&mask, SIGHUP) == 1;
}

TEST_F (EmuShutdownSignal, OnlyTheFirstSignalCounts)
{
    EXPECT_FALSE (shutdown_signals_blocked_here ());
    lpc21XX_shutdown_enable (on_shutdown);
    // Taken by a thread of their own: never handled on this one.
    EXPECT_TRUE (shutdown_signals_blocked_here ());
    testing::internal::CaptureStderr ();
    ::kill (::getpid (), SIGINT);
    ::kill (::getpid (), SIGTERM);
    ::kill (::getpid (), SIGHUP);
    while (!util_flag_get (g_shutdown))
        std::this_thread::yield ();
    ::kill (::getpid (), SIGHUP);
    // The waiting thread has ended once disable returns: every signal it
    // took is counted by now.
    lpc21XX_shutdown_disable ();
    EXPECT_EQ (testing::internal::GetCapturedStderr (), "\nInterrupted\n");
    EXPECT_EQ (g_shutdown_calls, 1);
    EXPECT_FALSE (shutdown_signals_blocked_here ());
    ::kill (::getpid (), SIGINT); // ignored after disable
    ::kill (::getpid (), SIGHUP);
    EXPECT_EQ (g_shutdown_calls, 1);
}

TEST_F (EmuShutdownSignal, EnabledAgainAfterASignal)
{
    const int signals [] = {SIGTERM, SIGINT, SIGHUP, SIGTERM};
    for (int round = 1; round <= 4; round++)
    {
        util_flag_set (g_shutdown, FALSE);
        lpc21XX_shutdown_enable (on_shutdown);
        testing::internal::CaptureStderr ();
        ::kill (::getpid (), signals [round - 1]);
        while (!util_flag_get (g_shutdown))
            std::this_thread::yield ();
        lpc21XX_shutdown_disable ();
        EXPECT_EQ (testing::internal::GetCapturedStderr (), "\nInterrupted\n");
        EXPECT_EQ (g_shutdown_calls, round);
    }
}

std::atomic<int> g_expiries{0};

void count_expiry (emu_timer_t *, std::int32_t)
{
    g_expiries.fetch_add (1);
}

// Waits until the timer thread has run ticks more ticks; false when it has
// not within a time-out far beyond any load.
[[nodiscard]] bool ticks_pass (std::uint64_t ticks)
{
    const std::uint64_t target = emu_timer_ticks () + ticks;
    const auto give_up = std::chrono::steady_clock::now () + std::chrono::seconds (60);
    while (emu_timer_ticks () < target)
    {
        if (std::chrono::steady_clock::now () > give_up)
            return false;
        std::this_thread::yield ();
    }
    return true;
}

// A destroyed timer's callback never comes again, however the destruction
// falls between the ticks: once one that has been expiring, then many made
// and destroyed at once while the thread ticks.
TEST_F (EmuLiveThread, TimersComeAndGoWhileTicking)
{
    const unsigned int queued = emu_timer_queued ();
    g_expiries = 0;
    emu_timer_t *const steady = emu_timer_create (count_expiry, 1, TRUE);
    ASSERT_TRUE (ticks_pass (5));
    EXPECT_GE (g_expiries.load (), 3) << "a timer of one tick expires at every tick";
    emu_timer_destroy (steady);
    const int after_steady = g_expiries.load ();
    ASSERT_TRUE (ticks_pass (5));
    EXPECT_EQ (g_expiries.load (), after_steady) << "the destroyed timer still expires";
    EXPECT_EQ (emu_timer_queued (), queued);

    for (int round = 0; round < 500; round++)
    {
        emu_timer_t *a = emu_timer_create (count_expiry, 1, TRUE);
        emu_timer_t *b = emu_timer_create (count_expiry, 2, FALSE);
        std::this_thread::yield ();
        emu_timer_destroy (a);
        emu_timer_destroy (b);
    }
    EXPECT_EQ (emu_timer_queued (), queued);
    const int after_churn = g_expiries.load ();
    ASSERT_TRUE (ticks_pass (5));
    EXPECT_EQ (g_expiries.load (), after_churn) << "a destroyed timer still expires";
}
} // namespace
