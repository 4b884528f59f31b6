// Emulator core: the delta queue of emulated timers, timer 0 and the ways the
// program ends. Time is advanced by hand.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/emu_fixture.h"
#include "support/fat_image.h"

namespace
{
// One call of a timer's callback: the tick on which it came and the name the test gave the timer.
// The defaulted comparison lets a test compare whole lists, order included.
struct firing
{
    std::uint64_t tick;
    std::string name;
    bool operator== (const firing &) const = default;
};

std::vector<firing> g_fired;
// The callbacks are plain functions that get just the timer and a number, so names and results
// have to be kept outside the fixture.
std::vector<std::pair<emu_timer_t *, std::string>> g_names;

// The search goes by address and the first match wins. A freed timer's address may be given out
// again, so the list must be cleared before timers are made after a reset.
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

// The timer is recorded first, because it must not be used once it has been destroyed.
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
        // These lists outlive a test, so leftovers from the one before would count as firings of
        // this one.
        g_fired.clear ();
        g_names.clear ();
    }

    // Giving the name after the timer exists is early enough: time moves only through ticks, so
    // the timer cannot fire in between.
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
    // Two ticks more than the longest timer needs, to show that a one-shot does not fire again.
    ticks (5);
    EXPECT_EQ (g_fired, (std::vector<firing>{{2, "two"}, {3, "three-later"}, {3, "three"}}));
}

TEST_F (EmuTimers, DestroyingTheMiddleKeepsTheOthersOnTime)
{
    make ("a", 2, FALSE);
    emu_timer_t *b = make ("b", 4, FALSE);
    make ("c", 6, FALSE);
    ticks (1);
    // In a delta queue an entry holds its distance from the one before it. After one tick these
    // are 1 for a, 2 for b and 2 for c; b's 2 must be added to c when b goes, or c would fire on
    // tick 4 and not on tick 6.
    emu_timer_destroy (b);
    ticks (6);
    EXPECT_EQ (g_fired, (std::vector<firing>{{2, "a"}, {6, "c"}}));
}

TEST_F (EmuTimers, RepeatingTimerFiresEveryPeriodAndMayDestroyItself)
{
    make ("every", 1, TRUE);
    make ("third", 3, TRUE);
    ticks (6);
    // On ticks 3 and 6 both timers are due. "every" was queued again one tick earlier and "third"
    // three ticks earlier, so the later-queued one comes first, as in the order test.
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
    // The reset also starts the tick count again, which is why "once" is expected on tick 1 and
    // not on tick 7.
    emu_test_reset ();
    ASSERT_TRUE (emu_test_start (FALSE));
    // The callback destroys its own repeating timer while it is being served, so the timer must
    // not be put back: it fires once in three ticks and the queue ends empty.
    make ("once", 1, TRUE, record_and_destroy);
    ticks (3);
    EXPECT_EQ (g_fired, (std::vector<firing>{{1, "once"}}));
    EXPECT_EQ (emu_timer_queued (), 0U);
}

TEST_F (EmuTimers, OneShotLeavesTheQueueAfterFiring)
{
    emu_timer_t *t = make ("once", 2, FALSE);
    ticks (2);
    // The entry must have left the queue by itself, before the destroy below.
    EXPECT_EQ (emu_timer_queued (), 0U);
    emu_timer_destroy (t); // a fired one-shot is simply freed
    ticks (3);
    EXPECT_EQ (g_fired.size (), 1U);
}

int g_timer0_calls = 0;
std::vector<std::uint64_t> g_timer0_ticks;
// Timer 0 passes its callback no timer, so it cannot share record and keeps a count and a list of
// its own.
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
    // The first start would have fired on tick 5. One entry left in the queue shows that it was
    // replaced and that the two do not run side by side.
    EXPECT_EQ (emu_timer_queued (), 1U);
    ticks (10);
    // Started on tick 3 for 4 seconds, it fires on tick 7, and only once in the 10 ticks.
    EXPECT_EQ (g_timer0_ticks, (std::vector<std::uint64_t>{7}));
    lpc21XX_timer0_start (2);
    // Stopped before its 2 seconds are over, so the count of calls below must still be 1.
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
    // The two ends differ in more than their word: a halt ends the process abnormally, while a
    // shut-down exits with code 0. No reason was recorded, so nothing comes before "HALT".
    EXPECT_DEATH (lpc21XX_halt (), "^\nHALT\n$");
    EXPECT_EXIT (lpc21XX_down (), testing::ExitedWithCode (0), "^\nDOWN\n$");
    // Shutting down after lpc21XX_term must still work, although the emulator has already been
    // taken down by then.
    EXPECT_EXIT (
        {
            lpc21XX_term ();
            lpc21XX_down ();
        },
        testing::ExitedWithCode (0), "DOWN");
    // After a reset without a new start, nothing is initialised that the halt could rely on.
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

// The main thread only sleeps, so the process can end only through the callback. The loop is
// needed because pause returns after a handled signal.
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
    // Standard output is joined to standard error, which is all a death test matches, and so the
    // pattern also checks that the lpc21XX_term line comes before "DOWN".
    EXPECT_EXIT (
        {
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
            debug_trace = TRUE;
            lpc21XX_down ();
        },
        testing::ExitedWithCode (0), "^lpc21XX_term\n\nDOWN\n$");
}

// Why a halt comes: one line on standard error before "HALT", in the user's
// words, from one table.
using EmuHaltReasons = EmuManual;

TEST_F (EmuHaltReasons, EachReasonIsSaidInTheUsersWords)
{
    struct
    {
        lpc21XX_reason_t reason;
        // What the texts mean depends on the reason. For a refused setting the first names the
        // file, and NULL there means the command line; for a card file NULL gives "a file" instead
        // of a name.
        const char *text1, *text2, *text3;
        const char *line;
        // True for a fault of the program and also for no reason at all: a halt that nobody
        // explained counts as a fault.
        bool fault;
    } const rows [] = {
        {LPC21XX_REASON_NONE, NULL, NULL, NULL, "", true},
        {LPC21XX_REASON_FAULT, "mod_x.cpp", "12", "a != NULL",
         "zendrel: a fault of the program: its check 'a != NULL' failed at mod_x.cpp:12\n", true},
        {LPC21XX_REASON_BOARD, NULL, NULL, NULL, "zendrel: the board did not start\n", false},
        {LPC21XX_REASON_WATCHDOG, NULL, NULL, NULL,
         "zendrel: the watchdog expired: the firmware stopped answering\n", false},
        {LPC21XX_REASON_CARD_ANSWER, NULL, NULL, NULL,
         "zendrel: the card does not answer (no card, or not an SD card)\n", false},
        {LPC21XX_REASON_CARD_READ, NULL, NULL, NULL, "zendrel: the card could not be read\n", false},
        {LPC21XX_REASON_CARD_WRITE, NULL, NULL, NULL, "zendrel: a write to the card failed\n", false},
        {LPC21XX_REASON_CARD_VOLUME, "FAT32", NULL, NULL,
         "zendrel: the card is formatted FAT32; the logger needs FAT16\n", false},
        {LPC21XX_REASON_CARD_VOLUME, NULL, NULL, NULL,
         "zendrel: the card holds no FAT16 volume (it is unformatted or formatted with another file system); "
         "the "
         "logger "
         "needs FAT16\n",
         false},
        {LPC21XX_REASON_CARD_FULL, NULL, NULL, NULL, "zendrel: the card is full\n", false},
        {LPC21XX_REASON_CARD_DIRECTORY, NULL, NULL, NULL, "zendrel: the card's root directory is full\n",
         false},
        {LPC21XX_REASON_CARD_NAMES, NULL, NULL, NULL,
         "zendrel: the card holds every file name from GPS00000.TXT to GPS99999.TXT\n", false},
        {LPC21XX_REASON_CARD_FILE, "GPSCONFG.TXT", "-14", NULL,
         "zendrel: the card refused the file GPSCONFG.TXT (error -14)\n", false},
        {LPC21XX_REASON_CARD_FILE, NULL, "-11", NULL, "zendrel: the card refused a file (error -11)\n",
         false},
        {LPC21XX_REASON_SETTING_REFUSED, "GPSCONFG.TXT", "format", "kmz",
         "zendrel: GPSCONFG.TXT: 'format' refuses 'kmz'\n", false},
        {LPC21XX_REASON_SETTING_REFUSED, NULL, "format", "kmz",
         "zendrel: the command line: 'format' refuses 'kmz'\n", false},
        {LPC21XX_REASON_SETTING_UNKNOWN, "GPSCONFG.TXT", "intervall", NULL,
         "zendrel: GPSCONFG.TXT: there is no setting 'intervall'\n", false},
        {LPC21XX_REASON_SETTING_UNKNOWN, NULL, "intervall", NULL,
         "zendrel: the command line: there is no setting 'intervall'\n", false},
        {LPC21XX_REASON_SETTING_TEXT, "GPSCONFG.TXT", NULL, NULL,
         "zendrel: GPSCONFG.TXT holds a NUL byte: it is not a text file\n", false},
        {LPC21XX_REASON_SETTING_LONG, "--cfg_x=yyy", NULL, NULL,
         "zendrel: the command line: '--cfg_x=yyy' is longer than a setting can be\n", false},
        {LPC21XX_REASON_SETTING_MEMORY, "18792", NULL, NULL,
         "zendrel: with 'compress' on, 'mode_file_buffer_size' can be at most 18792\n", false},
        {LPC21XX_REASON_SETTINGS, NULL, NULL, NULL, "zendrel: the settings could not be applied\n", false},
        {LPC21XX_REASON_START, NULL, NULL, NULL, "zendrel: the GPS pipeline could not start\n", false},
        {LPC21XX_REASON_OUTPUT, NULL, NULL, NULL,
         "zendrel: not everything that was logged reached the card\n", false},
        {LPC21XX_REASON_SELFTEST, "fat_test", "123", NULL,
         "zendrel: the self-test fat_test failed at line 123\n", false},
        {LPC21XX_REASON_SETTING_LINE, "GPSCONFG.TXT", "format raw", NULL,
         "zendrel: GPSCONFG.TXT: 'format raw' is no setting (name = value)\n", false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.line);
        // A recorded reason is not replaced by a later ordinary one, so without the reset the
        // later rows would still see an earlier line.
        emu_test_reset ();
        lpc21XX_halt_reason (row.reason, row.text1, row.text2, row.text3);
        EXPECT_STREQ (emu_halt_reason_line (), row.line);
        EXPECT_EQ (emu_halt_reason_fault (), row.fault ? TRUE : FALSE);
    }
}

TEST_F (EmuHaltReasons, TheFirstReasonStandsAndAFaultReplacesIt)
{
    // A full card fails the output, then the output's shut-down: the first
    // reason is the one the user can act on. The texts are copies.
    std::string value = "kmz";
    lpc21XX_halt_reason (LPC21XX_REASON_SETTING_REFUSED, "GPSCONFG.TXT", "format", value.c_str ());
    // Changing the string after the call would spoil the stored line if only the pointer had been
    // kept.
    value = "xxx";
    lpc21XX_halt_reason (LPC21XX_REASON_SETTINGS, NULL, NULL, NULL);
    // Neither a later ordinary reason nor NONE may displace the first one; only the fault below
    // does.
    lpc21XX_halt_reason (LPC21XX_REASON_NONE, NULL, NULL, NULL);
    EXPECT_STREQ (emu_halt_reason_line (), "zendrel: GPSCONFG.TXT: 'format' refuses 'kmz'\n");
    EXPECT_FALSE (emu_halt_reason_fault ());
    lpc21XX_halt_reason (LPC21XX_REASON_FAULT, "f.cpp", "1", "x");
    EXPECT_STREQ (emu_halt_reason_line (),
                  "zendrel: a fault of the program: its check 'x' failed at f.cpp:1\n");
    EXPECT_TRUE (emu_halt_reason_fault ());
    lpc21XX_halt_reason (LPC21XX_REASON_CARD_FULL, NULL, NULL, NULL);
    EXPECT_TRUE (emu_halt_reason_fault ()) << "nothing replaces a fault";
    emu_test_reset ();
    EXPECT_STREQ (emu_halt_reason_line (), "");
}

TEST_F (EmuHaltReasons, TheLineComesOnceBeforeHalt)
{
    EXPECT_DEATH (
        {
            lpc21XX_halt_reason (LPC21XX_REASON_CARD_FULL, NULL, NULL, NULL);
            lpc21XX_halt ();
        },
        "^zendrel: the card is full\n\nHALT\n$");
    // A failed check records the fault and halts in one call. The line gives the file without its
    // directory: "dir/mod_y.cpp" becomes "mod_y.cpp".
    EXPECT_DEATH (__assert ("dir/mod_y.cpp", 7, "b > 0"),
                  "^zendrel: a fault of the program: its check 'b > 0' failed at mod_y.cpp:7\n\nHALT\n$");
}

TEST_F (EmuHaltReasons, ANoteIsSaidOnceAtEitherEnd)
{
    // Copied when told; a later note replaces it, NONE withdraws it.
    std::string talkers = "GN, GL";
    lpc21XX_note (LPC21XX_NOTE_TALKERS, talkers.c_str (), "5 sentences", NULL);
    // As with the reasons, the note must hold its own copy of the text.
    talkers = "xx";
    const std::string note =
        "zendrel: other GNSS talkers (GN, GL) sent 5 sentences that the logger left out; "
        "the setting format_talkers = any logs them\n";
    EXPECT_EQ (emu_note_text (), note);
    EXPECT_STREQ (emu_halt_reason_line (), "") << "a note is no reason for a halt";
    lpc21XX_note (LPC21XX_NOTE_NONE, NULL, NULL, NULL);
    EXPECT_EQ (emu_note_text (), "");
    // The note as a pattern: its parentheses taken as they stand.
    std::string pattern;
    // Unescaped parentheses would form a group in the regular expression and not match the ones in
    // the note.
    for (const char c : note)
        pattern += (c == '(' || c == ')') ? std::string ("\\") + c : std::string (1, c);
    EXPECT_EXIT (
        {
            lpc21XX_note (LPC21XX_NOTE_TALKERS, "GN, GL", "5 sentences", NULL);
            lpc21XX_down ();
        },
        testing::ExitedWithCode (0), "^" + pattern + "\nDOWN\n$");
    // At a halt the note comes first and the reason after it, next to "HALT".
    EXPECT_DEATH (
        {
            lpc21XX_note (LPC21XX_NOTE_TALKERS, "GN, GL", "5 sentences", NULL);
            lpc21XX_halt_reason (LPC21XX_REASON_CARD_FULL, NULL, NULL, NULL);
            lpc21XX_halt ();
        },
        "^" + pattern + "zendrel: the card is full\n\nHALT\n$");
    emu_test_reset ();
    EXPECT_EQ (emu_note_text (), "") << "forgotten at power-on";
}

// Whether a halt left a core dump (the wait status says so), in a child that
// may dump one into a directory of its own.
struct halt_end
{
    bool aborted = false;
    bool core = false;
};

// Marked as possibly unused because builds with a sanitizer leave out the one test that calls it.
[[maybe_unused]] halt_end halt_in_child (lpc21XX_reason_t reason, const std::filesystem::path &dir)
{
    // A plain fork is used and not a death test, because the caller needs the wait status, the
    // only place where the core dump flag is found.
    const pid_t pid = ::fork ();
    if (pid == 0)
    {
        rlimit limit{};
        ::getrlimit (RLIMIT_CORE, &limit);
        // The soft limit is often 0, which would suppress the dump; a process may raise it as far
        // as the hard limit without special rights.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit (RLIMIT_CORE, &limit);
        // The change of directory decides where a core file with a relative name lands. Failing
        // here ends the child with a normal exit, which the parent sees as not aborted.
        if (::chdir (dir.c_str ()) != 0)
            ::_exit (3);
        // The halt's message is expected in this child and would only clutter the test output.
        const int null = ::open ("/dev/null", O_WRONLY);
        ::dup2 (null, STDERR_FILENO);
        lpc21XX_halt_reason (reason, "f.cpp", "1", "x");
        lpc21XX_halt ();
    }
    int status = 0;
    ::waitpid (pid, &status, 0);
    // The signal number and the core flag mean something only when a signal ended the child, so
    // both fields ask for that first.
    return {WIFSIGNALED (status) && WTERMSIG (status) == SIGABRT, WIFSIGNALED (status) && WCOREDUMP (status)};
}

TEST_F (EmuHaltReasons, OnlyAFaultOfTheProgramLeavesACoreDump)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP () << "the sanitizers keep core dumps off";
#else
    if (std::string (ZENDREL_TEST_EMULATOR) != "")
        GTEST_SKIP () << "the emulator that runs the tests dumps cores of its own";
    rlimit limit{};
    ASSERT_EQ (::getrlimit (RLIMIT_CORE, &limit), 0);
    // The child can raise its limit no further than this one, so with 0 even a fault would leave
    // no core and the test could show nothing.
    if (limit.rlim_max == 0)
        GTEST_SKIP () << "core dumps are off for good here";
    // First a fault, which must dump: only where its core can be seen do
    // the halts that must not dump show anything. The children lift their
    // core limit and work in a directory of the test's own.
    temp_dir dir;
    std::ifstream pattern_file ("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline (pattern_file, pattern);
    // A pattern that begins with "|" hands the core to a program, and one with "/" names a
    // directory. Only a plain file name puts it in the child's working directory, where the test
    // can look for it. If the pattern could not be read it is empty and counts as elsewhere.
    const bool here = !pattern.empty () && pattern [0] != '|' && pattern.find ('/') == std::string::npos;
    emu_test_reset ();
    // If this child leaves no core where one should land in the directory, the test fails; where
    // cores go elsewhere, the test is skipped instead.
    const halt_end fault = halt_in_child (LPC21XX_REASON_FAULT, dir.path ());
    EXPECT_TRUE (fault.aborted);
    if (here)
    {
        EXPECT_TRUE (fault.core) << "a fault of the program keeps its core dump";
        EXPECT_FALSE (std::filesystem::is_empty (dir.path ())) << "the core file is in the working directory";
    }
    else if (!fault.core)
        GTEST_SKIP ()
            << "core dumps go to '" << pattern
            << "' and the system took none of a fault: that the other halts leave none cannot be seen";
    // The fault's core file has to go, or the check for an empty directory below would find it and
    // blame the next halt.
    std::filesystem::remove_all (dir.path ());
    std::filesystem::create_directories (dir.path ());
    for (const lpc21XX_reason_t reason : {LPC21XX_REASON_CARD_FULL, LPC21XX_REASON_SETTING_REFUSED})
    {
        SCOPED_TRACE (static_cast<int> (reason));
        emu_test_reset ();
        const halt_end end = halt_in_child (reason, dir.path ());
        // These halts must still end by abort, so that whoever started the program sees a failure;
        // only the dump is left out.
        EXPECT_TRUE (end.aborted) << "an abnormal end all the same";
        EXPECT_FALSE (end.core);
        if (here)
        {
            EXPECT_TRUE (std::filesystem::is_empty (dir.path ())) << "no core file";
        }
    }
#endif
}

// This one uses no fixture, so the self-test runs without the set-up the other tests get. It
// reports success as 0, and the delay after it only has to return.
TEST (EmuTest, SelfTestPasses)
{
    EXPECT_EQ (lpc21XX_test (), 0);
    lpc21XX_delay (1000);
}
} // namespace
