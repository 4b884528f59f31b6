// Emulated serial ports: the console on the standard streams, and the GPS
// receiver fed one line per tick from a file or the generator. Ticks are
// driven by hand; the readers only ever read what is already buffered.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gps_sentences.h"
#include "support/emu_fixture.h"
#include "support/recordings.h"

namespace
{
// The GPS port open at 4800 baud on a source given by the test (none: the
// generator), with the shutdown input counted.
class GpsPort : public EmuManual
{
  protected:
    // No source is set here. A test that wants a file or pipe puts it in emu_gps_source_file
    // before opening the port; otherwise the generator supplies the lines.
    void SetUp () override
    {
        EmuManual::SetUp ();
        g_shutdowns = 0;
        lpc21XX_shutdown_enable (count_shutdown);
    }

    void TearDown () override
    {
        EmuManual::TearDown ();
        // Closed after the base class's clean-up and then set to NULL, so the next test cannot
        // start with a pointer to a closed stream.
        if (emu_gps_source_file != NULL)
            std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }

    // Replaces emu_gps_source_file without closing the stream it held, so a test that calls this
    // in a loop has to close and clear the old one itself. A failed ASSERT leaves this helper, not
    // the calling test.
    static void source (const std::string &content)
    {
        std::FILE *f = std::tmpfile ();
        ASSERT_NE (f, nullptr);
        ASSERT_EQ (std::fwrite (content.data (), 1, content.size (), f), content.size ());
        // Pushes the written bytes out and puts the position back to the start; a stream needs
        // this between writing and reading.
        std::rewind (f);
        emu_gps_source_file = f;
    }

    // Returns the bytes read, cut to the count the port reports, so NUL bytes inside a line
    // survive. A length of 0 still passes a valid pointer, because an empty string has storage for
    // its terminator.
    static std::string gets (unsigned int length)
    {
        std::string text (length, '\0');
        const unsigned int n = lpc21XX_uart1_gets (reinterpret_cast<unsigned char *> (text.data ()), length);
        EXPECT_LE (n, length);
        text.resize (n);
        return text;
    }

    // Takes every byte buffered now, a line at a time, never waiting.
    static std::string drain ()
    {
        std::string out;
        // Bounding each read by the fill keeps a piece without a line feed from being waited on:
        // with 511 bytes buffered, 511 are asked for and the read ends by length.
        while (emu_gps_buffer_fill () > 0)
            out += next_line ();
        return out;
    }

    // The next line, or as much of it as is buffered: never waits.
    static std::string next_line () { return gets (std::min<std::uint32_t> (emu_gps_buffer_fill (), 600)); }

    // Ticks and reads until the source has ended; what was read.
    static std::string replay (std::uint64_t max_ticks = 1000000)
    {
        // Draining after each tick keeps the buffer from filling, and because the drain follows
        // the tick, bytes that arrive together with the end are still collected. The tick limit
        // turns a source that does not end into a failure rather than a hang.
        std::string out;
        for (std::uint64_t i = 0; i < max_ticks && !emu_gps_buffer_ended (); i++)
        {
            ticks (1);
            out += drain ();
        }
        EXPECT_TRUE (emu_gps_buffer_ended ());
        return out;
    }
};

TEST_F (GpsPort, SupportedSpeeds)
{
    for (unsigned int baud : {1200U, 2400U, 4800U, 9600U, 19200U, 38400U, 57600U, 115200U})
        EXPECT_TRUE (lpc21XX_uart_baud_supported (baud)) << baud;
    // Besides common speeds outside the list, this tries the neighbours of listed ones (1199,
    // 4801), zero and the largest 32-bit value.
    for (unsigned int baud : {0U, 300U, 1199U, 4801U, 14400U, 230400U, 4294967295U})
        EXPECT_FALSE (lpc21XX_uart_baud_supported (baud)) << baud;
}

TEST_F (GpsPort, FileLinesArriveOnePerTickThenTheEndRaisesShutdown)
{
    const std::vector<std::string> lines = {
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,*47\r\n",
        "$GPZDA,201530.00,04,07,2002,00,00*60\r\n", "plain text line\n"};
    source (lines [0] + lines [1] + lines [2]);
    lpc21XX_uart1_init (4800, FALSE);
    // Opening the port reads nothing by itself; the first line needs the first tick.
    EXPECT_EQ (emu_gps_buffer_fill (), 0U);
    for (std::size_t i = 0; i < lines.size (); i++)
    {
        ticks (1);
        const bool last = (i + 1 == lines.size ());
        // The end of the source comes with its last line, not a tick later.
        EXPECT_EQ (emu_gps_buffer_ended (), last ? TRUE : FALSE);
        EXPECT_EQ (emu_gps_buffer_fill (), lines [i].size ());
        // The length of 200 exceeds each of the lines, so it is the line feed that ends the read.
        EXPECT_EQ (gets (200), lines [i]);
        EXPECT_EQ (g_shutdowns, last ? 1 : 0) << "raised when the last byte is taken";
    }
    EXPECT_EQ (emu_gps_buffer_fill (), 0U);
    // Every read of the drained port raises the input again.
    EXPECT_EQ (lpc21XX_uart1_getc (), '\n');
    EXPECT_EQ (g_shutdowns, 2);
    EXPECT_EQ (lpc21XX_uart1_getc (), '\n');
    EXPECT_EQ (g_shutdowns, 3);
    EXPECT_EQ (gets (200), "");
    EXPECT_EQ (g_shutdowns, 4);
    // The producer has gone: further ticks add nothing.
    ticks (5);
    EXPECT_EQ (emu_gps_buffer_fill (), 0U);
}

// Reads the same seven bytes once by character and once by line. The count must still be 0 before
// each read, so neither the end of the source nor the last byte but one may raise the input: seven
// getc calls or two gets calls give exactly one shutdown.
TEST_F (GpsPort, ShutdownComesWithTheLastByteTakenAfterTheEnd)
{
    const std::string content = "$A\n$BB\n";
    struct
    {
        const char *legend;
        bool by_line;
    } const rows [] = {{"getc", false}, {"gets", true}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // Puts the port's state back between rows, so that the end reached by one row is not still
        // in force for the next.
        emu_uart_reset ();
        g_shutdowns = 0;
        source (content);
        lpc21XX_uart1_init (4800, FALSE);
        for (int i = 0; i < 10 && !emu_gps_buffer_ended (); i++)
            ticks (1);
        ASSERT_TRUE (emu_gps_buffer_ended ());
        std::string got;
        while (got.size () < content.size ())
        {
            EXPECT_EQ (g_shutdowns, 0) << "after " << got.size () << " bytes";
            got += row.by_line ? gets (100) : std::string (1, static_cast<char> (lpc21XX_uart1_getc ()));
        }
        EXPECT_EQ (got, content);
        EXPECT_EQ (g_shutdowns, 1);
        lpc21XX_uart1_term ();
        std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }
}

TEST_F (GpsPort, LastLineWithoutLineFeedArrivesAsALine)
{
    // Longer than one piece: 700 characters arrive as 511, then the other 189 with the added line
    // feed, 190 bytes.
    const std::string long_tail (700, 'x');
    // Fills a piece exactly. The reader cannot tell yet that the source is finished, so the added
    // line feed comes alone on the following tick.
    const std::string exact_piece (511, 'y');
    struct
    {
        const char *legend;
        std::string content;
        std::vector<std::string> per_tick; // what each tick delivers
    } const rows [] = {
        {"short last line", "$A*00\r\n$B", {"$A*00\r\n", "$B\n"}},
        {"only line", "$GPGGA,1", {"$GPGGA,1\n"}},
        {"last line longer than a piece",
         "$A\n" + long_tail,
         {"$A\n", long_tail.substr (0, 511), long_tail.substr (511) + "\n"}},
        {"last piece exactly 511 bytes", exact_piece, {exact_piece, "\n"}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        emu_uart_reset ();
        g_shutdowns = 0;
        source (row.content);
        lpc21XX_uart1_init (4800, FALSE);
        for (const std::string &piece : row.per_tick)
        {
            // Checked before each tick: the pieces drained so far, even a full one of 511 bytes,
            // were not the last of the source.
            EXPECT_EQ (g_shutdowns, 0);
            ticks (1);
            EXPECT_EQ (drain (), piece);
        }
        EXPECT_TRUE (emu_gps_buffer_ended ()) << "the end comes with the last piece";
        EXPECT_EQ (emu_gps_buffer_fill (), 0U);
        EXPECT_EQ (g_shutdowns, 1) << "taking the added line feed raised the input";
        EXPECT_EQ (gets (100), "");
        EXPECT_EQ (g_shutdowns, 2);
        lpc21XX_uart1_term ();
        std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }
}

TEST_F (GpsPort, SourceBytesPassUnchanged)
{
    struct
    {
        const char *legend;
        // Each row that has content ends in a line feed, since one would be added otherwise and
        // the comparison would fail. The NUL row states its length, 21, because a string built
        // from the bare literal would stop at the first NUL.
        std::string content;
    } const rows [] = {
        {"empty file", ""},
        {"blank lines", "\n\n\r\n\n"},
        {"NUL bytes inside and at the start of a line", std::string ("$GP\0GGA,1*00\r\n\0\0tail\n", 21)},
        {"bytes above 127 and control bytes", "\xff\xfe\x80$\x01\x1b[0m\t\r\n"},
        {"a 511-byte line, then a 512-byte one",
         std::string (510, 'a') + "\n" + std::string (511, 'b') + "\n"},
        {"mixed line ends", "$A\r\n$B\n$C\r\r\n"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        emu_uart_reset ();
        g_shutdowns = 0;
        source (row.content);
        lpc21XX_uart1_init (4800, FALSE);
        const std::string got = replay ();
        // The difference is added to the message because control bytes and long runs are hard to
        // compare by eye.
        EXPECT_EQ (got, row.content) << first_difference (got, row.content);
        lpc21XX_uart1_term ();
        std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }
}

TEST_F (GpsPort, RecordedFilesReplayByteForByte)
{
    const auto files = recorded_nmea_files ();
    if (files.empty ())
        GTEST_SKIP () << "no recorded NMEA data at " << recordings_dir ().string ();
    for (const auto &path : files)
    {
        SCOPED_TRACE (path.filename ().string ());
        const std::string want = read_whole_file (path);
        emu_uart_reset ();
        emu_gps_source_file = std::fopen (path.c_str (), "r");
        ASSERT_NE (emu_gps_source_file, nullptr);
        lpc21XX_uart1_init (4800, FALSE);
        const std::string got = replay ();
        // Compared inside EXPECT_TRUE, so a mismatch prints the first difference instead of two
        // whole recordings.
        EXPECT_TRUE (got == want) << first_difference (got, want);
        lpc21XX_uart1_term ();
        std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }
}

// A reader that falls behind: lines wait for room instead of being cut, so
// the buffer only ever holds whole lines and nothing is lost.
TEST_F (GpsPort, FileLinesWaitForRoomWhenTheReaderLags)
{
    std::string content;
    std::vector<std::size_t> line_ends;
    for (int i = 0; i < 2000; i++)
    {
        // The filler runs from 0 to 279 characters (i = 1 gives 37, i = 8 gives 296 % 280 = 16),
        // so lines of very different sizes meet the end of the buffer. The longest possible line
        // is 293 bytes: 7 for the prefix, 4 digits, a comma, 279 filler and 2 for the line end.
        content += "$GPTXT," + std::to_string (i) + "," +
                   std::string (static_cast<std::size_t> (i * 37 % 280), 'z') + "\r\n";
        // Offsets of the line ends in the whole text, ascending by construction, which the binary
        // search further down needs.
        line_ends.push_back (content.size ());
    }
    source (content);
    lpc21XX_uart1_init (4800, FALSE);
    // Far more ticks than needed: at roughly 150 bytes a line the buffer is full after little more
    // than a hundred, and the remaining ticks find no room.
    ticks (1000);
    const std::uint32_t held = emu_gps_buffer_fill ();
    // A line that waits needs more room than is left, and no line reaches 300 bytes, so less than
    // that can be free.
    EXPECT_GT (held, 16383U - 300U);
    EXPECT_LE (held, 16383U);
    EXPECT_GT (emu_gps_buffer_refusals (), 0U);
    // Nothing has been read yet, so the fill is also an offset into the content and must be one of
    // the recorded line ends.
    EXPECT_TRUE (std::binary_search (line_ends.begin (), line_ends.end (), held))
        << "the buffer ends inside a line";
    std::string got = drain ();
    // Now a little at a time: read 3 lines per 10 ticks for a while.
    for (int round = 0; round < 100; round++)
    {
        // Ten ticks offer more than the three lines then read can make room for, so the producer
        // keeps running into a nearly full buffer.
        ticks (10);
        for (int i = 0; i < 3 && emu_gps_buffer_fill () > 0; i++)
            got += next_line ();
    }
    got += replay ();
    EXPECT_TRUE (got == content) << first_difference (got, content);
}

TEST_F (GpsPort, LongLinesArriveInPiecesOfAtMost511Bytes)
{
    const std::string line = std::string (1200, 'L') + "\r\n";
    source (line);
    lpc21XX_uart1_init (4800, FALSE);
    std::size_t offset = 0;
    // The line has 1202 bytes with its ending: 511 + 511 + 180. The line feed comes with the last
    // piece, and the first two go out without one.
    for (std::size_t piece : {511U, 511U, 180U})
    {
        ticks (1);
        EXPECT_EQ (drain (), line.substr (offset, piece));
        offset += piece;
    }
}

TEST_F (GpsPort, GetsStopsAtTheLengthGivenAndTheNextReadContinues)
{
    const std::string line = "0123456789abcdefghi\n"; // 20 characters
    source (line + "$next\n");
    lpc21XX_uart1_init (4800, FALSE);
    // One tick for each line, so that both are buffered before the first read.
    ticks (2);
    // A length of 0 takes nothing from a full buffer either; the next read still starts at the
    // first character.
    EXPECT_EQ (gets (0), "");
    // This read fills all ten bytes with data: the GPS port keeps no room for a terminating NUL,
    // unlike the console's gets.
    EXPECT_EQ (gets (10), line.substr (0, 10));
    EXPECT_EQ (lpc21XX_uart1_getc (), 'a');
    // The read continues after the eleven characters taken so far and stops at the line feed,
    // leaving the next sentence alone.
    EXPECT_EQ (gets (100), line.substr (11));
    EXPECT_EQ (gets (3), "$ne");
    EXPECT_EQ (gets (3), "xt\n");
    EXPECT_EQ (emu_gps_buffer_fill (), 0U);
    EXPECT_EQ (g_shutdowns, 1) << "the last byte of the source was taken";
    // Length 0 returns at once, even with nothing buffered.
    EXPECT_EQ (gets (0), "");
    EXPECT_EQ (g_shutdowns, 1);
}

// Sends each byte value to the GPS port while a 13-byte sentence is waiting. The bytes must not
// appear on the standard streams, nor disturb the buffered sentence or the one still in the
// source.
TEST_F (GpsPort, WritingToTheReceiverChangesNothing)
{
    source ("$GPGGA,1*00\r\n$GPGGA,2*00\r\n");
    lpc21XX_uart1_init (4800, FALSE);
    ticks (1);
    testing::internal::CaptureStdout ();
    testing::internal::CaptureStderr ();
    for (int ch = 0; ch < 256; ch++)
        lpc21XX_uart1_putc (static_cast<unsigned char> (ch));
    lpc21XX_uart1_set_fifo_level (14);
    EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
    EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
    EXPECT_EQ (emu_gps_buffer_fill (), 13U);
    EXPECT_EQ (gets (100), "$GPGGA,1*00\r\n");
    ticks (1);
    EXPECT_EQ (gets (100), "$GPGGA,2*00\r\n");
}

TEST_F (GpsPort, CloseStopsTheProducerAndKeepsWhatWasReceived)
{
    source ("$1\n$2\n$3\n");
    // Counted before opening, because other timers may be queued; the producer shows as exactly
    // one more.
    const unsigned int timers = emu_timer_queued ();
    lpc21XX_uart1_init (4800, FALSE);
    EXPECT_EQ (emu_timer_queued (), timers + 1);
    ticks (1);
    lpc21XX_uart1_term ();
    EXPECT_EQ (emu_timer_queued (), timers);
    ticks (5);
    // Only the first line, three bytes, is there: the five ticks after closing did not read on,
    // and closing did not empty the buffer.
    EXPECT_EQ (emu_gps_buffer_fill (), 3U);
    // Opened again, it goes on where the source stood.
    lpc21XX_uart1_init (4800, FALSE);
    ticks (1);
    EXPECT_EQ (drain (), "$1\n$2\n");
    EXPECT_EQ (replay (), "$3\n");
    EXPECT_EQ (g_shutdowns, 1) << "the last byte of the source was taken";
    // Back to the old count before the port is closed: the producer removes its own timer when it
    // reaches the end, and the close that follows must cope with that.
    EXPECT_EQ (emu_timer_queued (), timers);
    lpc21XX_uart1_term ();
    // Opened again after the end: the producer stops on its first tick.
    lpc21XX_uart1_init (4800, FALSE);
    EXPECT_EQ (emu_timer_queued (), timers + 1);
    ticks (1);
    EXPECT_EQ (emu_timer_queued (), timers);
    EXPECT_EQ (gets (10), "");
    // The tick alone did not raise the input; it was the read of the ended source that took the
    // count from 1 to 2.
    EXPECT_EQ (g_shutdowns, 2);
}

TEST_F (GpsPort, ASourceThatCannotBeReadEnds)
{
    // Opening a directory for reading succeeds; reading it fails.
    const std::filesystem::path dir = std::filesystem::temp_directory_path ();
    emu_gps_source_file = std::fopen (dir.c_str (), "r");
    ASSERT_NE (emu_gps_source_file, nullptr);
    lpc21XX_uart1_init (4800, FALSE);
    testing::internal::CaptureStderr ();
    // Ten ticks are plenty, because the read error counts as the end on the first attempt. A small
    // limit makes a producer that retries forever fail quickly.
    const std::string got = replay (10);
    const std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_EQ (got, "");
    EXPECT_EQ (err, "warning: cannot read source file (Is a directory), taken as its end\n");
    EXPECT_EQ (gets (100), "");
    // The replay found nothing to read, so the one raise comes from the gets just above.
    EXPECT_EQ (g_shutdowns, 1);
}

TEST_F (GpsPort, ASilentLiveSourceNeverHoldsATick)
{
    // A pipe, as from a receiver on a serial line: a tick takes what has
    // come, hands over a line once its line feed is there, and never waits.
    int ends [2];
    ASSERT_EQ (::pipe (ends), 0);
    emu_gps_source_file = ::fdopen (ends [0], "r");
    ASSERT_NE (emu_gps_source_file, nullptr);
    // Writes to the pipe as a receiver would, in arbitrary pieces. Such short writes go in whole,
    // which the assertion confirms.
    const auto say = [&] (const std::string &text)
    { ASSERT_EQ (::write (ends [1], text.data (), text.size ()), static_cast<ssize_t> (text.size ())); };
    lpc21XX_uart1_init (4800, FALSE);
    ticks (3);
    EXPECT_EQ (emu_gps_buffer_fill (), 0U);
    say ("$GPGGA,1");
    ticks (2);
    EXPECT_EQ (emu_gps_buffer_fill (), 0U) << "half a line waits in the receiver";
    say ("23519*00\r\n$GPZ");
    // One tick completes the first sentence from two writes and keeps back the start of the
    // second, which must not show up in the buffer.
    ticks (1);
    EXPECT_EQ (gets (200), "$GPGGA,123519*00\r\n");
    EXPECT_EQ (emu_gps_buffer_ended (), FALSE);
    say ("DA*60\r\n");
    ::close (ends [1]);
    // This tick meets both the rest of the sentence and the end of the pipe, the write end having
    // been closed before it.
    ticks (1);
    // The end that came with the line goes out with it.
    EXPECT_EQ (emu_gps_buffer_ended (), TRUE);
    // The source has ended, but its last sentence is still unread, so the input is not raised yet.
    EXPECT_EQ (g_shutdowns, 0);
    EXPECT_EQ (gets (200), "$GPZDA*60\r\n");
    EXPECT_EQ (g_shutdowns, 1);
}

TEST_F (GpsPort, AnInterruptEndsOnlyAWaitForTheNextLine)
{
    source ("$GPRMC*11\r\n");
    lpc21XX_uart1_init (4800, FALSE);
    ticks (1);
    // Takes one character to put the reader inside a line before the interrupt is asked for.
    EXPECT_EQ (gets (1), "$");
    emu_gps_interrupt ();
    // Inside a line, the rest of it is still read.
    EXPECT_EQ (gets (200), "GPRMC*11\r\n");
    EXPECT_EQ (g_shutdowns, 1) << "the last byte of the source was taken";

    lpc21XX_uart1_term ();
    // Clears the end reached by the first half. The shutdown count is left alone, so the later
    // checks still expect 1.
    emu_uart_reset ();
    std::fclose (emu_gps_source_file);
    int ends [2];
    // The write end stays open until the last check: the source is silent but not ended, which is
    // the case where a read would wait.
    ASSERT_EQ (::pipe (ends), 0);
    emu_gps_source_file = ::fdopen (ends [0], "r");
    ASSERT_NE (emu_gps_source_file, nullptr);
    lpc21XX_uart1_init (4800, FALSE);
    ticks (1);
    // At the start of a line a silent source is not waited for: no line,
    // as at the end of the data, without raising the input again.
    emu_gps_interrupt ();
    EXPECT_EQ (gets (1), "");
    // The interrupt holds beyond a single read: this second one does not wait either, and getc
    // reports the missing line as a line feed.
    EXPECT_EQ (lpc21XX_uart1_getc (), '\n');
    EXPECT_EQ (g_shutdowns, 1);
    EXPECT_EQ (emu_gps_buffer_ended (), FALSE);
    ::close (ends [1]);
}

TEST_F (GpsPort, PreconditionsHalt)
{
    // A real buffer, so that the calls on a closed port halt for the closed port and not for a
    // null pointer.
    unsigned char byte;
    EXPECT_HALT (lpc21XX_uart1_getc (), "lpc21XX_uart1_init_flag");
    EXPECT_HALT (lpc21XX_uart1_gets (&byte, 1), "lpc21XX_uart1_init_flag");
    EXPECT_HALT (lpc21XX_uart1_putc ('x'), "lpc21XX_uart1_init_flag");
    EXPECT_HALT (lpc21XX_uart1_set_fifo_level (1), "lpc21XX_uart1_init_flag");
    EXPECT_HALT (lpc21XX_uart1_term (), "lpc21XX_uart1_init_flag");
    EXPECT_HALT (lpc21XX_uart1_init (300, FALSE), "- okay\n");
    EXPECT_HALT (lpc21XX_uart1_init (0, FALSE), "- okay\n");
    // What a statement does inside EXPECT_HALT must not last beyond it. This block opens the port,
    // and the null buffer check further down opens it again and expects to get past the init flag.
    EXPECT_HALT (
        {
            lpc21XX_uart1_init (4800, FALSE);
            lpc21XX_uart1_init (4800, FALSE);
        },
        "!lpc21XX_uart1_init_flag");
    EXPECT_HALT (lpc21XX_uart0_putc ('x'), "lpc21XX_uart0_init_flag");
    EXPECT_HALT (lpc21XX_uart0_getc (), "lpc21XX_uart0_init_flag");
    EXPECT_HALT (lpc21XX_uart0_gets (&byte, 1), "lpc21XX_uart0_init_flag");
    EXPECT_HALT (lpc21XX_uart0_set_fifo_level (1), "lpc21XX_uart0_init_flag");
    EXPECT_HALT (lpc21XX_uart0_term (), "lpc21XX_uart0_init_flag");
    EXPECT_HALT (lpc21XX_uart0_init (230400, FALSE), "- okay\n");
    EXPECT_HALT (
        {
            lpc21XX_uart0_init (9600, FALSE);
            lpc21XX_uart0_init (9600, FALSE);
        },
        "!lpc21XX_uart0_init_flag");
    // The port is opened first, because on a closed one the init flag would halt the call before
    // the buffer is looked at.
    EXPECT_HALT (
        {
            lpc21XX_uart0_init (9600, FALSE);
            static_cast<void> (lpc21XX_uart0_gets (NULL, 4));
        },
        "buffer != NULL");
    EXPECT_HALT (
        {
            lpc21XX_uart1_init (4800, FALSE);
            static_cast<void> (lpc21XX_uart1_gets (NULL, 4));
        },
        "buffer != NULL");
}

// ---------------------------------------------------------------------------
// The built-in generator.

using GpsGenerator = GpsPort;

TEST_F (GpsGenerator, LinesAreGgaSentencesWithTheirChecksumAndNoFixRuns)
{
    // A fixed seed for the C library's random numbers.
    std::srand (20070615);
    lpc21XX_uart1_init (4800, FALSE);
    std::vector<int> runs;
    int run = 0;
    for (int i = 0; i < 20000; i++)
    {
        // The host's clock is read on both sides of the tick, because the second may change in
        // between; a time field matching either end, or a second between them, is accepted.
        const std::time_t before = std::time (nullptr);
        ticks (1);
        const std::time_t after = std::time (nullptr);
        const std::string line = gets (200);
        bool is_fix = false;
        gps_sentences::fix time{};
        ASSERT_TRUE (gps_sentences::well_formed (line, is_fix, time)) << "line " << i;
        ASSERT_EQ (emu_gps_buffer_fill (), 0U);
        if (!is_fix)
        {
            run++;
            continue;
        }
        // A run is recorded when a fix ends it. One still going after the last sentence is left
        // out, since its full length is not known.
        if (run > 0)
            runs.push_back (run);
        run = 0;
        bool time_seen = false;
        for (std::time_t t = before; t <= after; t++)
        {
            struct tm utc;
            ::gmtime_r (&t, &utc);
            // Compares hour, minute and second only; the sentence's time field carries no date.
            time_seen |= utc.tm_hour == time.hh && utc.tm_min == time.mm && utc.tm_sec == time.ss;
        }
        EXPECT_TRUE (time_seen) << "the time field is not the host's UTC time: " << line;
    }
    ASSERT_FALSE (runs.empty ()) << "no no-fix run in 20000 sentences";
    for (int length : runs)
    {
        EXPECT_GE (length, 1);
        EXPECT_LE (length, 750);
    }
    // Each sentence is read on the tick that brought it, so the buffer has no reason to refuse
    // one.
    EXPECT_EQ (emu_gps_buffer_refusals (), 0U);
    EXPECT_EQ (g_shutdowns, 0);
}

TEST_F (GpsGenerator, NoFixSentenceIsExact)
{
    lpc21XX_uart1_init (4800, FALSE);
    // Forces three sentences without a fix, so the test does not have to wait for a random run.
    emu_gps_zero_run_set (3);
    for (int i = 0; i < 3; i++)
    {
        ticks (1);
        // The checksum is the XOR of the characters between $ and *. In hexadecimal, GPGGA gives
        // 56; of the fifteen commas one remains, 2C, making 7A; the digits 0 and 1 together flip
        // the lowest bit, giving 7B.
        EXPECT_EQ (gets (100), "$GPGGA,,,,,,,01,,,,,,,,*7B\r\n");
    }
}

TEST_F (GpsGenerator, ALineThatDoesNotFitIsDroppedWhole)
{
    lpc21XX_uart1_init (4800, FALSE);
    // Enough to overfill the buffer whatever the mix: even the 28-byte sentence without a fix
    // would come to 28000 bytes.
    ticks (1000);
    const std::uint32_t fill = emu_gps_buffer_fill ();
    EXPECT_LE (fill, 16383U);
    // Less than one line may be left free, as a sentence is refused only when it does not fit.
    EXPECT_GT (fill, 16383U - 100U);
    EXPECT_GT (emu_gps_buffer_refusals (), 0U);
    std::uint32_t taken = 0;
    while (emu_gps_buffer_fill () > 0)
    {
        const std::string line = next_line ();
        // Added up to show that the lines read account for the whole fill, with no stray bytes
        // between them.
        taken += static_cast<std::uint32_t> (line.size ());
        ASSERT_TRUE (gps_sentences::well_formed (line));
    }
    EXPECT_EQ (taken, fill);
    // Room again: the next tick delivers a whole line.
    ticks (1);
    EXPECT_TRUE (gps_sentences::well_formed (gets (200)));
}

// ---------------------------------------------------------------------------
// UART0: the console on the standard streams.

class Console : public EmuManual
{
  protected:
    void SetUp () override
    {
        EmuManual::SetUp ();
        // The tests start with the console open, so one that calls emu_uart_reset has to open it
        // again before writing.
        lpc21XX_uart0_init (9600, FALSE);
    }
};

TEST_F (Console, WritesGoToStandardOutputUnchanged)
{
    std::string all;
    // Covers all 256 values, so a port that translated line ends or stopped at NUL would be
    // caught.
    for (int ch = 0; ch < 256; ch++)
        all += static_cast<char> (ch);
    testing::internal::CaptureStdout ();
    for (char ch : all)
        lpc21XX_uart0_putc (static_cast<unsigned char> (ch));
    lpc21XX_uart0_set_fifo_level (8);
    // Closing sends out what the port has gathered; it has to come before the captured output is
    // collected.
    lpc21XX_uart0_term ();
    EXPECT_EQ (testing::internal::GetCapturedStdout (), all);
}

// The port's bytes are gathered while the firmware works; they go out
// before any trace text, whenever the firmware waits (idle, or the GPS port
// with nothing more to give) and at the end, so that standard output carries
// the same bytes in the same order, and a line written while the next
// sentence is already waiting goes out with those that follow it.
TEST_F (Console, BytesGoOutBeforeEveryTraceAndWhenTheFirmwareWaits)
{
    const auto put = [] (const std::string &text)
    {
        for (const char ch : text)
            lpc21XX_uart0_putc (static_cast<unsigned char> (ch));
    };
    // Each row is one occasion that must release the gathered bytes. The captureless lambdas
    // convert to plain function pointers.
    const struct
    {
        const char *legend;
        void (*flush) ();
    } rows [] = {
        {"a trace line", [] { util_printf ("trace\n"); }},
        {"a console check", [] { emu_console_check (); }},
        {"the idle pass", [] { lpc21XX_idle (); }},
        {"the port closed", [] { lpc21XX_uart0_term (); }},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        emu_uart_reset ();
        lpc21XX_uart0_init (9600, FALSE);
        testing::internal::CaptureStdout ();
        // A finished line and the start of another: neither the line end nor the missing one may
        // decide when the bytes go out.
        put ("one\r\ntw");
        // Empties the C library's own buffer, so an empty capture shows that the port still holds
        // the bytes, not that stdout does.
        std::fflush (stdout);
        EXPECT_EQ (testing::internal::GetCapturedStdout (), "")
            << "nothing goes out while the firmware works";
        testing::internal::CaptureStdout ();
        testing::internal::CaptureStderr ();
        row.flush ();
        // The trace row adds text of its own, and it must come after the port's bytes; the other
        // rows print nothing more.
        const std::string tail = row.flush == rows [0].flush ? "trace\n" : "";
        EXPECT_EQ (testing::internal::GetCapturedStdout (), "one\r\ntw" + tail);
        static_cast<void> (testing::internal::GetCapturedStderr ());
    }

    // A source of two sentences, the first of them handed over.
    std::FILE *const sentences = std::tmpfile ();
    ASSERT_NE (sentences, nullptr);
    std::fputs ("$GPRMC*11\r\n$GPZDA*60\r\n", sentences);
    std::rewind (sentences);
    emu_uart_reset ();
    lpc21XX_uart0_init (9600, FALSE);
    emu_gps_source_file = sentences;
    lpc21XX_uart1_init (4800, FALSE);
    // A single tick brings the first sentence over and leaves the second in the source, so the
    // next read finds data and the one after that does not.
    ticks (1);
    const auto gps_read = []
    {
        std::string line (200, '\0');
        line.resize (lpc21XX_uart1_gets (reinterpret_cast<unsigned char *> (line.data ()), 200));
        return line;
    };
    testing::internal::CaptureStdout ();
    put ("one\r\n");
    EXPECT_EQ (gps_read (), "$GPRMC*11\r\n");
    EXPECT_EQ (testing::internal::GetCapturedStdout (), "") << "a sentence was waiting: no wait, no write";
    testing::internal::CaptureStdout ();
    put ("two\r\n");
    // Nothing more has come: the reader waits (here cut short at once).
    emu_gps_interrupt ();
    EXPECT_EQ (gps_read (), "");
    // The bytes kept back during the first read come out together with the later ones, in the
    // order written.
    EXPECT_EQ (testing::internal::GetCapturedStdout (), "one\r\ntwo\r\n");
    lpc21XX_uart1_term ();
    // Cleared before the stream is closed, so the fixture's clean-up does not find a pointer to a
    // closed file.
    emu_gps_source_file = NULL;
    std::fclose (sentences);

    emu_uart_reset ();
    lpc21XX_uart0_init (9600, FALSE);
    // Longer than the buffer, without a line end: nothing is held back for
    // long or lost.
    const std::string run (10000, 'r');
    testing::internal::CaptureStdout ();
    put (run);
    lpc21XX_uart0_term ();
    EXPECT_EQ (testing::internal::GetCapturedStdout (), run);
}

TEST_F (Console, AClosedConsoleIsDroppedAndSaidOnce)
{
    // Standard output is a pipe whose reader has gone, as after head -n 3.
    const std::string gone = "zendrel: console output closed; logging goes on\n";
    // Without this, writing to a pipe that has no reader would end the whole test process;
    // ignored, the write fails with an error the console can notice.
    const auto old_pipe = std::signal (SIGPIPE, SIG_IGN);
    // Text already waiting in stdout belongs to the real output and must leave before the
    // descriptor is replaced.
    std::fflush (stdout);
    const int saved = ::dup (STDOUT_FILENO);
    ASSERT_GE (saved, 0);
    // The loss can be noticed on two paths, the port's own writes and the trace printer. Each pass
    // gets a new broken pipe and a reset, and must report the loss once.
    for (const bool through_the_port : {true, false})
    {
        SCOPED_TRACE (through_the_port ? "pass-through data, by the port"
                                       : "the trace, by the trace printer");
        emu_uart_reset ();
        lpc21XX_uart0_init (9600, FALSE);
        int ends [2];
        ASSERT_EQ (::pipe (ends), 0);
        ::close (ends [0]);
        ASSERT_EQ (::dup2 (ends [1], STDOUT_FILENO), STDOUT_FILENO);
        ::close (ends [1]);
        testing::internal::CaptureStderr ();
        // Three rounds, because the message must appear for the first failure and not again for
        // the writes after it.
        for (int round = 0; round < 3; round++)
        {
            if (through_the_port)
            {
                for (const unsigned char ch : {'x', '\n'})
                    lpc21XX_uart0_putc (ch);
                emu_console_check ();
            }
            else
            {
                util_printf ("trace line\n");
                emu_console_check ();
            }
        }
        EXPECT_EQ (testing::internal::GetCapturedStderr (), gone);
        // A lasting error flag on the stream would make later output look failed although the
        // descriptor works again.
        EXPECT_FALSE (std::ferror (stdout));
        // The null device stands in for the console: writes succeed.
        EXPECT_EQ (::write (STDOUT_FILENO, "x", 1), 1);
        lpc21XX_uart0_term ();
    }
    ::dup2 (saved, STDOUT_FILENO);
    ::close (saved);
    // The descriptor is the real output again; clearing the flags keeps a failure on the pipe from
    // following the stream into later tests.
    std::clearerr (stdout);
    std::signal (SIGPIPE, old_pipe);
}

TEST_F (Console, ReadsComeFromStandardInput)
{
    std::FILE *input = std::tmpfile ();
    ASSERT_NE (input, nullptr);
    std::fputs ("hello world\nX", input);
    std::fflush (input);
    // The duplicated descriptor shares its file position with this one, so standard input starts
    // reading where the rewind leaves it.
    std::rewind (input);
    const int saved = ::dup (STDIN_FILENO);
    ASSERT_GE (saved, 0);
    ASSERT_EQ (::dup2 (::fileno (input), STDIN_FILENO), STDIN_FILENO);
    // Drops an end-of-file state left on stdin from earlier, which could make the first read
    // return nothing.
    std::clearerr (stdin);

    unsigned char buffer [16];
    // Filled with a value other than zero, so the terminating NUL found below must have been
    // written by the read.
    std::fill (std::begin (buffer), std::end (buffer), 0xAA);
    // Of the ten bytes one is kept for the terminating NUL, so nine characters are returned:
    // "hello wor".
    EXPECT_EQ (lpc21XX_uart0_gets (buffer, 10), 9U);
    EXPECT_EQ (std::string (reinterpret_cast<char *> (buffer), 10), std::string ("hello wor\0", 10));
    EXPECT_EQ (lpc21XX_uart0_gets (buffer, 0), 0U);
    // Continues where the last read stopped and ends at the line feed, leaving the X for getc.
    EXPECT_EQ (lpc21XX_uart0_gets (buffer, 16), 3U);
    EXPECT_STREQ (reinterpret_cast<char *> (buffer), "ld\n");
    EXPECT_EQ (lpc21XX_uart0_getc (), 'X');
    // At the end of the input getc gives 255, the same value as a real byte 255 would; gets shows
    // the end as a length of 0.
    EXPECT_EQ (lpc21XX_uart0_getc (), 255);
    EXPECT_EQ (lpc21XX_uart0_gets (buffer, 16), 0U);

    ::dup2 (saved, STDIN_FILENO);
    ::close (saved);
    // The end of the temporary file was reached through stdin, so its end-of-file flag is cleared
    // once the real input is back.
    std::clearerr (stdin);
    std::fclose (input);
    lpc21XX_uart0_term ();
}
} // namespace
