// Fixtures for tests that need the emulated board: power-on state before
// every test, time advanced by hand.
#ifndef ZENDREL_TESTS_SUPPORT_EMU_FIXTURE_H
#define ZENDREL_TESTS_SUPPORT_EMU_FIXTURE_H

#include <array>

#include <unistd.h>

#include <gtest/gtest.h>

#include "hal/emu/mod_lpc21XXemu.h"
#include "util/mod_util.h"

// The board without its timer thread: emu_timer_step advances time.
class EmuManual : public testing::Test
{
  protected:
    void SetUp () override
    {
        debug_trace = FALSE;
        emu_test_reset ();
        ASSERT_TRUE (emu_test_start (FALSE));
        util_init ();
    }

    void TearDown () override
    {
        util_term ();
        emu_test_reset ();
        debug_trace = TRUE;
    }

    static void ticks (unsigned int count)
    {
        for (unsigned int i = 0; i < count; i++)
            emu_timer_step ();
    }
};

// The board with its timer thread: ticking on its own, a microsecond apart,
// or with pace 0 producing GPS lines while the reader's waits run the ticks
// (emulated time follows the lines, as in a replay at -s 0).
class EmuLive : public testing::Test
{
  protected:
    virtual std::uint32_t pace () const { return 1; }

    void SetUp () override
    {
        debug_trace = FALSE;
        emu_test_reset ();
        emu_timer_scale = pace ();
        ASSERT_TRUE (emu_test_start (TRUE));
        util_init ();
    }

    void TearDown () override
    {
        util_term ();
        emu_test_reset ();
        emu_timer_scale = 0;
        debug_trace = TRUE;
    }
};

// The board clock's six elements: years since 1980, month, day, hour,
// minute, second.
using rtc_bytes = std::array<unsigned char, 6>;

inline rtc_bytes rtc_read ()
{
    lpc21XX_rtc_t c;
    lpc21XX_rtc_get (&c);
    return {c.e [0], c.e [1], c.e [2], c.e [3], c.e [4], c.e [5]};
}

inline void rtc_write (const rtc_bytes &b)
{
    const lpc21XX_rtc_t c{{b [0], b [1], b [2], b [3], b [4], b [5]}};
    lpc21XX_rtc_set (&c);
}

// The statement halts the board; its assertion message (printed on the
// console, here sent to the error stream) must match text.
#define EXPECT_HALT(statement, text)                                                                         \
    EXPECT_DEATH (                                                                                           \
        {                                                                                                    \
            debug_trace = TRUE;                                                                              \
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);                                                           \
            statement;                                                                                       \
        },                                                                                                   \
        text)

#endif
