// The GPS port wired to a receiver: a pseudo-terminal as the source, the
// test sending the receiver's bytes through its master side. The line's set-up
// and its return, whole lines handed over as they come, a burst too large for
// the buffer, the receiver going away; by hand-driven ticks, then with the
// timer thread at real time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gps_sentences.h"
#include "support/emu_fixture.h"
#include "support/pseudo_terminal.h"

namespace
{
// The number n stands in the sentence's time field, so a lost, repeated or swapped line shows in a
// plain comparison. The rest of the text is fixed and the checksum field does not follow n: the
// tests here compare bytes, not meaning. A line is 61 bytes plus the digits of n, 64 for n = 600.
std::string sentence (unsigned int n)
{
    return "$GPGGA," + std::to_string (n) + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
}

// Opens the device as the emulator's command line does.
std::FILE *open_device (const std::string &device)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // With O_NONBLOCK, a read that finds no data returns at once, so a tick cannot hang on a
    // silent device.
    const int fd = ::open (device.c_str (), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // The stream takes over the descriptor, so the fclose in TearDown closes both. A failed open
    // comes back as nullptr, which SetUp turns into a test failure.
    return fd < 0 ? nullptr : ::fdopen (fd, "r");
}

class Receiver : public EmuManual
{
  protected:
    void SetUp () override
    {
        EmuManual::SetUp ();
        g_shutdowns = 0;
        lpc21XX_shutdown_enable (count_shutdown);
        ASSERT_TRUE (pty_.ok ());
        // The device starts with cooked settings, which differ from raw 8N1, so both the switch on
        // opening and the return on closing can be observed.
        ASSERT_TRUE (pty_.set (pseudo_terminal::cooked ()));
        before_ = pty_.settings ();
        emu_gps_source_file = open_device (pty_.device ());
        ASSERT_NE (emu_gps_source_file, nullptr);
    }

    void TearDown () override
    {
        // The base class cleans up while the stream is still open; closed first,
        // emu_gps_source_file would point at a dead stream meanwhile.
        EmuManual::TearDown ();
        if (emu_gps_source_file != NULL)
            std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }

    // Waits until the device holds bytes that nobody has read (the kernel
    // passes what the master writes on a little later).
    bool wait_pending (int bytes)
    {
        // Gives up after 20000 sleeps of 500 microseconds, so at least ten seconds; the caller's
        // ASSERT_TRUE then reports the time-out.
        for (int round = 0; round < 20000 && pty_.pending () < bytes; round++)
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        return pty_.pending () >= bytes;
    }

    // What the buffer holds, line by line; never waits.
    static std::vector<std::string> buffered_lines ()
    {
        std::vector<std::string> lines;
        // An empty buffer is not read, since that read would wait. A begun line is not looked for,
        // so this relies on the buffer holding whole lines.
        while (emu_gps_buffer_fill () > 0)
        {
            unsigned char line [600];
            const unsigned int n = lpc21XX_uart1_gets (line, sizeof line);
            lines.emplace_back (reinterpret_cast<const char *> (line), n);
        }
        return lines;
    }

    pseudo_terminal pty_;
    termios before_{};
};

TEST_F (Receiver, TheLineIsRaw8N1AtTheAskedSpeedWhileOpenAndGivenBackAfter)
{
    const struct
    {
        unsigned int baud;
        speed_t speed;
    } rows [] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                 {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.baud);
        lpc21XX_uart1_init (row.baud, TRUE);
        EXPECT_TRUE (raw_8n1 (pty_.settings (), row.speed));
        lpc21XX_uart1_term ();
        // Checked inside the loop, so the next speed starts from the original settings again and
        // not from those of the row before.
        EXPECT_TRUE (same_settings (pty_.settings (), before_));
    }
}

TEST_F (Receiver, EveryWholeLineThatHasComeGoesOverInOneTickInOrder)
{
    lpc21XX_uart1_init (4800, TRUE);
    const std::string whole = sentence (1) + sentence (2) + sentence (3);
    const std::string half = "$GPGGA,4,4807.038,N";
    ASSERT_TRUE (pty_.send (whole + half));
    // The half line is waited for as well: a tick run before the kernel has passed everything on
    // would see fewer lines, and the counts below would vary.
    ASSERT_TRUE (wait_pending (static_cast<int> (whole.size () + half.size ())));
    ticks (1);
    // The device is empty although the buffer lacks the half line: the tick has taken those bytes
    // and keeps them aside until their line feed comes.
    EXPECT_EQ (pty_.pending (), 0);
    EXPECT_EQ (emu_gps_buffer_fill (), whole.size ()) << "the three whole lines, not the half one";
    EXPECT_EQ (buffered_lines (), (std::vector<std::string>{sentence (1), sentence (2), sentence (3)}));

    const std::string rest = ",01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    ASSERT_TRUE (pty_.send (rest));
    ASSERT_TRUE (wait_pending (static_cast<int> (rest.size ())));
    ticks (1);
    EXPECT_EQ (buffered_lines (), std::vector<std::string>{half + rest});
    EXPECT_EQ (emu_gps_receiver_lost (), 0U);
    EXPECT_EQ (g_shutdowns, 0);
    lpc21XX_uart1_term ();
}

TEST_F (Receiver, ABurstLargerThanTheBufferLosesWholeLinesCountedAndTheLineGoesOn)
{
    lpc21XX_uart1_init (4800, TRUE);
    constexpr unsigned int count = 600; // about 48 KB, three buffers
    std::string burst;
    // Ten lines of 62 bytes, ninety of 63 and five hundred of 64 make 38290 bytes, against the
    // 16383 the buffer may hold.
    for (unsigned int n = 0; n < count; n++)
        burst += sentence (n);
    std::atomic<bool> sent{false};
    // Sent from a second thread because a pseudo-terminal queues far less than the burst: the
    // sender may have to wait until ticks have made room.
    std::thread receiver (
        [&]
        {
            EXPECT_TRUE (pty_.send (burst));
            sent = true;
        });
    // Nobody reads the buffer: ticks take what comes until all has come.
    for (int round = 0; round < 20000 && !(sent && pty_.pending () == 0); round++)
    {
        ticks (1);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    receiver.join ();
    // Takes whatever arrived between the loop's last look and the end of the sending thread.
    ticks (1);
    ASSERT_EQ (pty_.pending (), 0);
    EXPECT_LE (emu_gps_buffer_fill (), 16383U);
    const std::vector<std::string> kept = buffered_lines ();
    EXPECT_GT (emu_gps_receiver_lost (), 0U);
    EXPECT_EQ (kept.size () + emu_gps_receiver_lost (), count) << "every line either kept whole or counted";
    for (std::size_t i = 0; i < kept.size (); i++)
        ASSERT_EQ (kept [i], sentence (static_cast<unsigned int> (i))) << "the first lines, whole, in order";

    // The line goes on once there is room again.
    const std::uint32_t lost = emu_gps_receiver_lost ();
    ASSERT_TRUE (pty_.send (sentence (count)));
    ASSERT_TRUE (wait_pending (static_cast<int> (sentence (count).size ())));
    ticks (1);
    EXPECT_EQ (buffered_lines (), std::vector<std::string>{sentence (count)});
    EXPECT_EQ (emu_gps_receiver_lost (), lost);
    lpc21XX_uart1_term ();
}

TEST_F (Receiver, AHangUpHandsOverTheRestAndEndsTheSource)
{
    lpc21XX_uart1_init (4800, TRUE);
    const std::string sent = sentence (1) + sentence (2) + "$GPGGA,3,48";
    ASSERT_TRUE (pty_.send (sent));
    ASSERT_TRUE (wait_pending (static_cast<int> (sent.size ())));
    ticks (1);
    // The tick must have emptied the device before the hang-up, or the test would depend on what
    // becomes of unread bytes.
    ASSERT_EQ (pty_.pending (), 0);
    pty_.hang_up ();
    testing::internal::CaptureStderr ();
    ticks (1);
    const std::string err = testing::internal::GetCapturedStderr ();
    EXPECT_NE (err.find ("zendrel: the GPS receiver went away"), std::string::npos) << err;
    EXPECT_TRUE (emu_gps_buffer_ended ());
    EXPECT_EQ (buffered_lines (), (std::vector<std::string>{sentence (1), sentence (2), "$GPGGA,3,48\n"}))
        << "the last line cut short still goes out, as at the end of a file";
    // At least one, because taking the last byte raises the input; the exact number is left open.
    EXPECT_GE (g_shutdowns, 1);
    EXPECT_EQ (lpc21XX_uart1_getc (), '\n');
    ticks (3);
    lpc21XX_uart1_term ();
}

// The timer thread with a receiver, the pace asked for as fast as possible:
// emulated seconds are real ones, and the lines come as they are sent.
class ReceiverLive : public testing::Test
{
  protected:
    // This fixture does not build on EmuManual: it starts the timer thread itself, after the
    // source is in place, so no tick has to be driven by hand.
    void SetUp () override
    {
        debug_trace = FALSE;
        emu_test_reset ();
        g_shutdowns = 0;
        ASSERT_TRUE (pty_.ok ());
        ASSERT_TRUE (pty_.set (pseudo_terminal::cooked ()));
        emu_gps_source_file = open_device (pty_.device ());
        ASSERT_NE (emu_gps_source_file, nullptr);
        emu_timer_scale = 0;
        ASSERT_TRUE (emu_test_start (TRUE));
        util_init ();
        lpc21XX_shutdown_enable (count_shutdown);
    }

    void TearDown () override
    {
        util_term ();
        emu_test_reset ();
        debug_trace = TRUE;
        if (emu_gps_source_file != NULL)
            std::fclose (emu_gps_source_file);
        emu_gps_source_file = NULL;
    }

    pseudo_terminal pty_;
};

TEST_F (ReceiverLive, LinesComeAsSentAndTheHangUpEndsTheSource)
{
    const std::uint64_t start = emu_timer_ticks ();
    lpc21XX_uart1_init (4800, TRUE);
    for (unsigned int burst = 0; burst < 3; burst++)
    {
        std::string lines;
        for (unsigned int n = 0; n < 10; n++)
            lines += sentence (burst * 10 + n);
        ASSERT_TRUE (pty_.send (lines));
        for (unsigned int n = 0; n < 10; n++)
        {
            unsigned char line [128];
            // No wait for pending bytes is needed here: the read itself blocks until the timer
            // thread has handed the line over.
            const unsigned int got = lpc21XX_uart1_gets (line, sizeof line);
            ASSERT_EQ (std::string (reinterpret_cast<const char *> (line), got), sentence (burst * 10 + n));
        }
    }
    EXPECT_LT (emu_timer_ticks () - start, 10U)
        << "thirty lines in far fewer emulated seconds, which pass no faster than real ones";
    pty_.hang_up ();
    unsigned char line [128];
    // The hang-up wakes or meets the waiting read, which returns no bytes instead of blocking for
    // good.
    EXPECT_EQ (lpc21XX_uart1_gets (line, sizeof line), 0U);
    EXPECT_GE (g_shutdowns, 1);
    EXPECT_EQ (emu_gps_receiver_lost (), 0U);
    lpc21XX_uart1_term ();
}
} // namespace
