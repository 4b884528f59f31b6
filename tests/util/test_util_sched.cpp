// Scheduler and software timers, with emulated time advanced by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/emu_fixture.h"
#include "util/mod_util.h"

namespace
{
// Checks the task scheduler and the software timers by the order in which their callbacks run. The
// callbacks append their token, a C string, to this one log, which the fixture empties before a
// test and the tests compare with the expected names. Scheduler tests run passes by calling
// util_scheduler_process themselves. Timer tests hand a list of steps to Timers::run, which
// creates, restarts and destroys timers between emulated ticks and turns the log into "tick:name"
// entries.
std::vector<std::string> g_log;
boolean g_result = TRUE;

boolean task_logger (const void *token)
{
    g_log.emplace_back (static_cast<const char *> (token));
    return g_result;
}

// The token is logged before the failure is returned, so the log proves that the task ran and did
// not just get skipped.
boolean task_fails (const void *token)
{
    g_log.emplace_back (static_cast<const char *> (token));
    return FALSE;
}

void timer_logger (const void *token)
{
    g_log.emplace_back (static_cast<const char *> (token));
}

class Scheduler : public EmuManual
{
  protected:
    void SetUp () override
    {
        // The base sets up first; the log and the result are globals that would otherwise carry
        // over from the test before.
        EmuManual::SetUp ();
        g_log.clear ();
        g_result = TRUE;
    }
};

TEST_F (Scheduler, EmptyPassIdlesOnce)
{
    testing::internal::CaptureStderr ();
    EXPECT_TRUE (util_scheduler_process ());
    // A pass that runs no task writes a single dot to standard error, which other tests here use
    // as the sign of an idle pass.
    EXPECT_EQ (testing::internal::GetCapturedStderr (), ".");
}

TEST_F (Scheduler, TriggeredTaskRunsOnlyAfterItsFlagIsRaised)
{
    volatile boolean flag = FALSE;
    ASSERT_EQ (util_scheduler_create (task_logger, "T", &flag), 0);
    testing::internal::CaptureStderr ();
    EXPECT_TRUE (util_scheduler_process ());
    EXPECT_EQ (testing::internal::GetCapturedStderr (), ".");
    EXPECT_TRUE (g_log.empty ());
    EXPECT_FALSE (flag);

    flag = TRUE;
    EXPECT_TRUE (util_scheduler_process ());
    EXPECT_EQ (g_log, (std::vector<std::string>{"T"}));
    // The pass lowers the flag when it runs the task, so one raise gives one run: the next pass
    // idles again and the log stays at one entry.
    EXPECT_FALSE (flag);
    testing::internal::CaptureStderr ();
    EXPECT_TRUE (util_scheduler_process ());
    EXPECT_EQ (testing::internal::GetCapturedStderr (), ".");
    EXPECT_EQ (g_log.size (), 1U);
}

TEST_F (Scheduler, TableHoldsFiveTasks)
{
    const char *const names [] = {"0", "1", "2", "3", "4"};
    for (unsigned int i = 0; i < 5; i++)
        EXPECT_EQ (util_scheduler_create (task_logger, names [i], nullptr), i);
    // 255 is the handle that means no free place, so callers must compare with it before they keep
    // a handle.
    EXPECT_EQ (util_scheduler_create (task_logger, "5", nullptr), 255);
    EXPECT_EQ (util_scheduler_count (), 5);
    util_scheduler_destroy (4);
    // The freed last position is handed out again, and the new task runs in that place, after "3".
    EXPECT_EQ (util_scheduler_create (task_logger, "5", nullptr), 4);
    EXPECT_TRUE (util_scheduler_process ());
    EXPECT_EQ (g_log, (std::vector<std::string>{"0", "1", "2", "3", "5"}));
}

TEST_F (Scheduler, DestroyShiftsTheTasksBehind)
{
    // A handle is a position in the table, not a lasting name for a task. When A at 0 is
    // destroyed, B and C move to 0 and 1, so handles kept from before then point at other tasks.
    struct
    {
        const char *legend;
        std::vector<util_scheduler_handle_t> destroys;
        std::vector<std::string> remaining;
    } const rows [] = {
        {"first of three", {0}, {"B", "C"}},
        {"middle of three", {1}, {"A", "C"}},
        {"last of three", {2}, {"A", "B"}},
        // C moved to position 1, so the stale handle 2 now lies beyond the
        // end and removes the last task: C itself.
        {"middle then stale last", {1, 2}, {"A"}},
        {"beyond the end drops the last", {4}, {"A", "B"}},
        {"all from the front", {0, 0, 0}, {}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // Handle 0 stays valid while the table has tasks, because the others move up after each
        // removal.
        while (util_scheduler_count () > 0)
            util_scheduler_destroy (0);
        for (const char *name : {"A", "B", "C"})
            ASSERT_NE (util_scheduler_create (task_logger, name, nullptr), 255);
        for (util_scheduler_handle_t handle : row.destroys)
            util_scheduler_destroy (handle);
        g_log.clear ();
        testing::internal::CaptureStderr ();
        EXPECT_TRUE (util_scheduler_process ());
        testing::internal::GetCapturedStderr ();
        EXPECT_EQ (g_log, row.remaining);
    }
}

// A task that returns FALSE stops the pass, and the pass reports it: C, registered behind B, does
// not run.
TEST_F (Scheduler, FailingTaskEndsThePass)
{
    ASSERT_EQ (util_scheduler_create (task_logger, "A", nullptr), 0);
    ASSERT_EQ (util_scheduler_create (task_fails, "B", nullptr), 1);
    ASSERT_EQ (util_scheduler_create (task_logger, "C", nullptr), 2);
    EXPECT_FALSE (util_scheduler_process ());
    EXPECT_EQ (g_log, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ (util_scheduler_count (), 3); // the task stays registered
}

using SchedulerDeathTest = Scheduler;

// The calls to destroy meet an empty table, yet two of them expect a message about the handle. The
// handle must therefore be checked before the number of tasks.
TEST_F (SchedulerDeathTest, PreconditionsHalt)
{
    EXPECT_HALT (util_scheduler_destroy (0), "util_scheduler_size > \\(unsigned char\\) 0");
    EXPECT_HALT (util_scheduler_destroy (255), "UTIL_SCHEDULER_HANDLE_VALID \\(handle\\)");
    EXPECT_HALT (util_scheduler_destroy (5), "handle < \\(util_scheduler_handle_t\\) UTIL_SCHEDULER_SIZE");
    EXPECT_HALT (static_cast<void> (util_scheduler_create (nullptr, nullptr, nullptr)), "callback != NULL");
}

// ---------------------------------------------------------------------------
// Software timers: each row creates, restarts and destroys timers at given
// ticks and lists which timers fire in which tick.

class Timers : public Scheduler
{
  protected:
    // Steps for the same tick run in the order of the list. The seconds matter to 'c' only, as a
    // restart reuses the delay given at creation.
    struct step
    {
        unsigned int tick; // before this tick (1-based) ...
        char op;           // 'c' create, 'r' restart, 'd' destroy
        const char *name;  // timer name (also its token)
        std::uint32_t secs;
    };

    // Runs the steps over count ticks; returns "tick:name" per firing.
    std::vector<std::string> run (const std::vector<step> &steps, unsigned int count)
    {
        std::vector<std::string> fired;
        // Entries stay after a timer is destroyed and a lookup takes the first match, so a name
        // should be created once per run.
        std::vector<std::pair<std::string, util_timer_handle_t>> handles;
        auto handle_of = [&] (const char *name)
        {
            for (const auto &[n, h] : handles)
                if (n == name)
                    return h;
            ADD_FAILURE () << "no timer " << name;
            // 255 is no valid handle: the restart or destroy that receives it halts, after the
            // failure above has named the missing timer.
            return static_cast<util_timer_handle_t> (255);
        };
        // The loop goes one round beyond the last tick so that steps placed after it are still
        // carried out; the break below then leaves before another tick.
        for (unsigned int tick = 0; tick <= count; tick++)
        {
            for (const step &s : steps)
            {
                if (s.tick != tick)
                    continue;
                if (s.op == 'c')
                    handles.emplace_back (s.name, util_timer_create (timer_logger, s.name, s.secs));
                else if (s.op == 'r')
                    util_timer_restart (handle_of (s.name));
                else
                    util_timer_destroy (handle_of (s.name));
            }
            if (tick == count)
                break;
            // Emptied before the tick, so that what the log holds afterwards fired in this tick
            // alone.
            g_log.clear ();
            emu_timer_step ();
            // Steps at 0 come before tick 1, hence the + 1: a 2-second timer created at 0 is
            // listed as "2:a".
            for (const std::string &name : g_log)
                fired.push_back (std::to_string (tick + 1) + ":" + name);
        }
        return fired;
    }
};

TEST_F (Timers, FireAtTheirTicksInDeltaOrder)
{
    // A restart counts the full delay from that moment: a 3-second timer restarted after tick 2
    // fires at 5. In the row that destroys the head, b was to fire 3 seconds after a; it takes
    // over a's 2 seconds, and timer 0 starts anew with 5 after tick 1, so b fires at 6.
    struct
    {
        const char *legend;
        std::vector<step> steps;
        unsigned int ticks;
        std::vector<std::string> fired;
    } const rows [] = {
        {"2 s and 3 s fire once each", {{0, 'c', "a", 2}, {0, 'c', "b", 3}}, 8, {"2:a", "3:b"}},
        {"restart both after they fired",
         {{0, 'c', "a", 2}, {0, 'c', "b", 3}, {3, 'r', "a", 0}, {3, 'r', "b", 0}},
         8,
         {"2:a", "3:b", "5:a", "6:b"}},
        {"same delay as the head fires first", {{0, 'c', "a", 3}, {0, 'c', "b", 3}}, 4, {"3:b", "3:a"}},
        {"destroying the middle keeps the others",
         {{0, 'c', "a", 1}, {0, 'c', "b", 2}, {0, 'c', "c", 4}, {0, 'd', "b", 0}},
         5,
         {"1:a", "4:c"}},
        // Timer 0 restarts with 3 for the new head; the older timer keeps
        // its remaining delta of 7 and fires 16 s after it was started.
        {"10 s then 3 s after 6 s", {{0, 'c', "long", 10}, {6, 'c', "short", 3}}, 20, {"9:short", "16:long"}},
        {"restart of a running timer", {{0, 'c', "a", 3}, {2, 'r', "a", 0}}, 8, {"5:a"}},
        {"destroying the head restarts the next",
         {{0, 'c', "a", 2}, {0, 'c', "b", 5}, {1, 'd', "a", 0}},
         8,
         {"6:b"}},
        {"destroying the only timer stops timer 0", {{0, 'c', "a", 2}, {1, 'd', "a", 0}}, 5, {}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        EXPECT_EQ (run (row.steps, row.ticks), row.fired);
        // A timer that has fired keeps its slot, since it can be restarted. Without a fresh module
        // the rows would soon use up the five slots, and timers still running would fire in the
        // next row.
        util_term ();
        util_init ();
    }
}

TEST_F (Timers, SlotsAndTimer0)
{
    const char *const names [] = {"0", "1", "2", "3", "4"};
    for (unsigned int i = 0; i < 5; i++)
        EXPECT_EQ (util_timer_create (timer_logger, names [i], 10 + i), i);
    EXPECT_EQ (util_timer_create (timer_logger, "5", 1), 255);
    EXPECT_EQ (emu_timer_queued (), 1U); // one emulated timer behind timer 0
    // Unlike tasks, timers keep their handles when another is destroyed: slot 2 alone becomes free
    // and is the one given out next.
    util_timer_destroy (2);
    EXPECT_EQ (util_timer_create (timer_logger, "5", 1), 2);
    for (util_timer_handle_t h = 0; h < 5; h++)
        util_timer_destroy (h);
    // Once the last timer is gone, timer 0 must have been stopped as well, leaving nothing queued
    // in the emulator.
    EXPECT_EQ (emu_timer_queued (), 0U);
}

using TimersDeathTest = Timers;

// A delay of 0 is refused at creation, so a timer cannot be due in the tick it is created in. 255
// and a handle past the table fail different checks, hence the two messages.
TEST_F (TimersDeathTest, PreconditionsHalt)
{
    EXPECT_HALT (static_cast<void> (util_timer_create (timer_logger, nullptr, 0)), "secs > 0");
    EXPECT_HALT (static_cast<void> (util_timer_create (nullptr, nullptr, 1)), "callback != NULL");
    EXPECT_HALT (util_timer_restart (255), "UTIL_TIMER_HANDLE_VALID \\(handle\\)");
    EXPECT_HALT (util_timer_destroy (5), "handle < \\(util_timer_handle_t\\) UTIL_TIMER_SIZE");
}
} // namespace
