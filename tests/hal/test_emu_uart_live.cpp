// The GPS receiver with the real timer thread: the producer ticking at full
// speed against a reader on the main thread, through the lock-free buffer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gps_sentences.h"
#include "support/emu_fixture.h"

namespace
{
// Holds the reader back until the producer has found the buffer too full for
// its next line (or the source has ended).
void wait_for_a_refusal ()
{
    const std::uint32_t before = emu_gps_buffer_refusals ();
    while (emu_gps_buffer_refusals () == before && !emu_gps_buffer_ended ())
        std::this_thread::yield ();
}

// Emulated time follows the lines: the producer runs as fast as the buffer
// takes its lines, and a read at the start of a line that is not yet due
// runs the tick and gives nothing.
class GpsLive : public EmuLive
{
  protected:
    std::uint32_t pace () const override { return 0; }

    void SetUp () override
    {
        EmuLive::SetUp ();
        g_shutdowns = 0;
        lpc21XX_shutdown_enable (count_shutdown);
        dir_ = std::filesystem::temp_directory_path () /
               ("zendrel-uart-" + std::to_string (::getpid ()) + "-" +
                testing::UnitTest::GetInstance ()->current_test_info ()->name ());
        std::filesystem::create_directories (dir_);
    }

    void TearDown () override
    {
        EmuLive::TearDown ();
        if (emu_gps_source_file != NULL)
            std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
        std::filesystem::remove_all (dir_);
    }

    std::filesystem::path dir_;
};

// 100 000 lines of varied length (some longer than a piece, some with NUL
// bytes, LF and CR LF ends) replayed at full speed to a reader that keeps
// falling behind: every byte arrives, in order.
TEST_F (GpsLive, FullSpeedReplayWithASlowReaderLosesNothing)
{
    std::string content;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 100000; i++)
    {
        seed = seed * 1103515245U + 12345U;
        std::string line = "$GPGGA," + std::to_string (i) + ",";
        line += std::string ((seed >> 16) % 90, static_cast<char> ('A' + i % 26));
        if (i % 9973 == 0)
            line += std::string (1100, 'L');
        if (i % 7919 == 0)
            line += std::string ("\0nul", 4);
        line += (i % 3 == 0) ? "\n" : "\r\n";
        content += line;
    }
    const std::filesystem::path path = dir_ / "replay.nmea";
    {
        std::FILE *f = std::fopen (path.c_str (), "w");
        ASSERT_NE (f, nullptr);
        ASSERT_EQ (std::fwrite (content.data (), 1, content.size (), f), content.size ());
        std::fclose (f);
    }
    emu_gps_source_file = std::fopen (path.c_str (), "r");
    ASSERT_NE (emu_gps_source_file, nullptr);

    lpc21XX_uart1_init (4800, FALSE);
    std::string got;
    got.reserve (content.size ());
    unsigned char line [97];
    unsigned int lines = 0;
    for (;;)
    {
        const unsigned int n = lpc21XX_uart1_gets (line, sizeof (line));
        if (n == 0 && g_shutdowns > 0)
            break;
        if (n == 0)
            continue;
        got.append (reinterpret_cast<const char *> (line), n);
        if (line [n - 1] == '\n' && ++lines % 1000 == 0)
            wait_for_a_refusal ();
    }
    EXPECT_TRUE (got == content) << first_difference (got, content);
    EXPECT_GT (emu_gps_buffer_refusals (), 50U) << "the reader never fell behind";
    EXPECT_EQ (emu_timer_ticks (), lines + 1U) << "a second a line, and one for the end";
    EXPECT_EQ (lpc21XX_uart1_getc (), '\n');
    lpc21XX_uart1_term ();
}

// The generator at full speed against a reader that falls behind: lines are
// dropped whole, and every line read is a whole, valid sentence.
TEST_F (GpsLive, GeneratorAtFullSpeedDropsOnlyWholeLines)
{
    lpc21XX_uart1_init (4800, FALSE);
    unsigned char line [128];
    for (int i = 0; i < 3000; i++)
    {
        if (i % 300 == 0)
            wait_for_a_refusal ();
        unsigned int n = 0;
        while (n == 0)
            n = lpc21XX_uart1_gets (line, sizeof (line));
        ASSERT_TRUE (gps_sentences::well_formed (std::string (reinterpret_cast<const char *> (line), n)))
            << "line " << i;
    }
    lpc21XX_uart1_term ();
    EXPECT_GT (emu_gps_buffer_refusals (), 0U);
    EXPECT_EQ (g_shutdowns, 0);
}

// The board with ticks 2 ms apart.
class GpsPaced : public testing::Test
{
  protected:
    void SetUp () override
    {
        debug_trace = FALSE;
        emu_test_reset ();
        emu_timer_scale = 2000;
        ASSERT_TRUE (emu_test_start (TRUE));
    }

    void TearDown () override
    {
        emu_test_reset ();
        emu_timer_scale = 0;
        debug_trace = TRUE;
    }
};

// The reader waits for each line and is woken for it: with the ticks held
// and nothing buffered, a read does not return, however long it is left;
// once the ticks go on it returns with one whole line that a later tick
// brought.
TEST_F (GpsPaced, ReaderWaitsForEachLine)
{
    lpc21XX_uart1_init (4800, FALSE);
    unsigned char line [128];
    for (int i = 0; i < 10; i++)
    {
        SCOPED_TRACE ("line " + std::to_string (i));
        emu_timer_suspend ();
        while (emu_gps_buffer_fill () > 0)
        {
            const unsigned int n = lpc21XX_uart1_gets (line, sizeof (line));
            ASSERT_TRUE (gps_sentences::well_formed (std::string (reinterpret_cast<const char *> (line), n)));
        }
        const std::uint64_t held = emu_timer_ticks ();
        std::atomic<bool> returned{false};
        unsigned int n = 0;
        std::uint64_t ticks_then = 0;
        std::thread reader (
            [&]
            {
                n = lpc21XX_uart1_gets (line, sizeof (line));
                ticks_then = emu_timer_ticks ();
                returned = true;
            });
        for (int k = 0; k < 2000 && !returned.load (); k++)
            std::this_thread::yield ();
        EXPECT_FALSE (returned.load ()) << "the read returned while no line could come";
        emu_timer_resume ();
        reader.join ();
        EXPECT_GT (ticks_then, held) << "the line came with a tick after the read began";
        EXPECT_TRUE (gps_sentences::well_formed (std::string (reinterpret_cast<const char *> (line), n)));
    }
    lpc21XX_uart1_term ();
}

// Opening and closing the port while the thread ticks: the producer is
// never freed under a running tick, and what it left behind is whole lines.
TEST_F (EmuLive, OpenAndCloseTheGpsPortWhileTicking)
{
    for (int round = 0; round < 300; round++)
    {
        lpc21XX_uart1_init (4800, FALSE);
        std::this_thread::yield ();
        lpc21XX_uart1_term ();
    }
    // Lines are published whole, so what is buffered at any moment ends at a
    // line end; reading never more than that keeps a cut line from blocking.
    lpc21XX_uart1_init (4800, FALSE);
    unsigned char line [128];
    const auto give_up = std::chrono::steady_clock::now () + std::chrono::seconds (60);
    int lines = 0;
    while (lines < 200 && std::chrono::steady_clock::now () < give_up)
    {
        const std::uint32_t fill = emu_gps_buffer_fill ();
        if (fill == 0)
        {
            std::this_thread::yield ();
            continue;
        }
        const unsigned int n = lpc21XX_uart1_gets (line, std::min<std::uint32_t> (fill, sizeof (line)));
        ASSERT_TRUE (gps_sentences::well_formed (std::string (reinterpret_cast<const char *> (line), n)));
        lines++;
    }
    EXPECT_EQ (lines, 200) << "the reopened port gave too few lines";
    lpc21XX_uart1_term ();
}
} // namespace
