// The module self-test runs its timers on the live timer thread.
#include <thread>

#include <gtest/gtest.h>

#include "support/emu_fixture.h"
#include "util/mod_util.h"

namespace
{
volatile boolean g_fired = FALSE;

void raise_flag (const void *)
{
    util_flag_set (g_fired, TRUE);
}

boolean nothing (const void *)
{
    return TRUE;
}

class UtilLive : public EmuLive
{
};

TEST_F (UtilLive, SelfTestPassesAndLeavesTheTaskTableEmpty)
{
    ASSERT_NE (util_scheduler_create (nothing, nullptr, nullptr), 255);
    testing::internal::CaptureStderr ();
    EXPECT_EQ (util_test (), 0);
    testing::internal::GetCapturedStderr ();
    EXPECT_EQ (util_scheduler_count (), 0);
}

TEST_F (UtilLive, TimersCreatedAndDestroyedWhileTheThreadTicks)
{
    // Create, restart and destroy from the main thread while expiries run on
    // the timer thread; the suspension keeps the list consistent.
    for (int round = 0; round < 200; round++)
    {
        util_flag_set (g_fired, FALSE);
        const util_timer_handle_t a = util_timer_create (raise_flag, nullptr, 1);
        const util_timer_handle_t b = util_timer_create (raise_flag, nullptr, 2);
        ASSERT_NE (a, 255);
        ASSERT_NE (b, 255);
        util_timer_restart (b);
        while (!util_flag_get (g_fired))
            std::this_thread::yield ();
        util_timer_destroy (a);
        util_timer_destroy (b);
    }
}
} // namespace
