// The logger on a receiver: the built program reads a pseudo-terminal as its
// GPS port while the test sends a track through the master side in bursts,
// as a receiver sends its set of sentences once a second. What reaches the
// card is read back with mtools (or from the directory) and compared with
// what the format stage gives for the same lines.
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

#include <gtest/gtest.h>

#include "app/logger_fixture.h"
#include "support/pseudo_terminal.h"

namespace
{
// The trace line of a received line as the logger echoes it.
std::string trace_of (const std::string &line)
{
    return "--GPS--> " + line + " <----";
}

// The track's text split into what a receiver sends at once.
std::vector<std::string> bursts_of (const std::string &text, std::size_t lines_each)
{
    std::vector<std::string> bursts (1);
    std::size_t in_burst = 0;
    for (std::size_t at = 0; at < text.size ();)
    {
        const std::size_t end = text.find ('\n', at);
        bursts.back () += text.substr (at, end + 1 - at);
        at = end + 1;
        if (++in_burst == lines_each && at < text.size ())
        {
            bursts.emplace_back ();
            in_burst = 0;
        }
    }
    return bursts;
}

std::vector<std::string> receiver_args (const card &c, const pseudo_terminal &pty,
                                        const std::vector<std::string> &cfg)
{
    // The pace asked for is the fastest: with a receiver it is real time all
    // the same.
    return logger_args (c, pty.device (), cfg, "0");
}

class Receiver : public Logger
{
};

TEST_F (Receiver, EveryLineOfEveryBurstReachesTheCardInEveryFormat)
{
    const std::string text = track (90);
    const std::vector<std::string> lines = received_lines (text);
    const std::vector<std::string> bursts = bursts_of (text, 25);
    bool image = true;
    for (const logger_setting &setting : logger_settings ())
    {
        SCOPED_TRACE (legend (setting) + (image ? " on an image" : " in a directory"));
        pseudo_terminal pty;
        ASSERT_TRUE (pty.ok ());
        card c (image);
        image = !image;
        process p (receiver_args (c, pty, setting.cfg));
        ASSERT_TRUE (pty.wait_for_raw ());
        std::size_t sent = 0;
        for (const std::string &burst : bursts)
        {
            ASSERT_TRUE (pty.send (burst));
            sent += received_lines (burst).size ();
            // A burst of 25 lines is taken whole long before 25 seconds.
            ASSERT_TRUE (p.wait_for_output (trace_of (lines [sent - 1]), std::chrono::seconds (12)))
                << "burst ending at line " << sent;
        }
        p.send_signal (SIGINT);
        const process_result r = p.finish ();
        expect_down (r);
        EXPECT_EQ (r.err.find ("lost"), std::string::npos) << r.err;
        EXPECT_EQ (lines_taken (r.out), lines.size ());
        const std::optional<std::string> written = c.read ("GPS00000.TXT");
        ASSERT_TRUE (written.has_value ());
        EXPECT_TRUE (logged (*written, setting) == formatted (lines, setting.format))
            << "written " << written->size () << " bytes";
        c.expect_clean ();
    }
}

TEST_F (Receiver, AHangUpInTheMiddleOfABurstEndsTheRunWithEveryLineTaken)
{
    const std::string text = track (30);
    const std::vector<std::string> lines = received_lines (text);
    const std::string cut = "$GPGGA,000030,4800.0030,N,01100.0";
    std::vector<std::string> with_cut = lines;
    with_cut.push_back (cut);
    for (const logger_setting &setting : {logger_settings () [0], logger_settings () [7]})
    {
        SCOPED_TRACE (legend (setting));
        pseudo_terminal pty;
        ASSERT_TRUE (pty.ok ());
        card c (true);
        process p (receiver_args (c, pty, setting.cfg));
        ASSERT_TRUE (pty.wait_for_raw ());
        ASSERT_TRUE (pty.send (text + cut));
        ASSERT_TRUE (p.wait_for_output (trace_of (lines.back ())));
        // Unplugged in the middle of a sentence.
        pty.hang_up ();
        const process_result r = p.finish ();
        expect_down (r);
        EXPECT_NE (r.err.find ("zendrel: the GPS receiver went away"), std::string::npos) << r.err;
        // The cut sentence goes out as the last line of a file does, when it
        // was read before the line went; the kernel may drop it with the line.
        const std::size_t taken = lines_taken (r.out);
        ASSERT_TRUE (taken == lines.size () || taken == with_cut.size ()) << taken << " lines taken";
        const std::optional<std::string> written = c.read ("GPS00000.TXT");
        ASSERT_TRUE (written.has_value ());
        EXPECT_TRUE (logged (*written, setting) == formatted (with_cut, setting.format, taken));
        c.expect_clean ();
    }
}

// The receiver sends a few lines and falls silent: the quiet time-out
// writes them to the card while the run goes on, not only at its end. The
// normal time-out is an hour, far beyond the wait: only the quiet one can
// have written them.
TEST_F (Receiver, TimeOutsWriteTheCacheWhileTheReceiverIsSilent)
{
    const std::string text = track (5);
    const std::vector<std::string> lines = received_lines (text);
    const logger_setting raw = logger_settings () [0];
    std::vector<std::string> cfg = raw.cfg;
    cfg.insert (cfg.end (),
                {"--cfg_mode_file_buffer_timeout_normal=1h", "--cfg_mode_file_buffer_timeout_quiet=2"});
    pseudo_terminal pty;
    ASSERT_TRUE (pty.ok ());
    card c (false);
    process p (receiver_args (c, pty, cfg));
    ASSERT_TRUE (pty.wait_for_raw ());
    ASSERT_TRUE (pty.send (text));
    ASSERT_TRUE (p.wait_for_output (trace_of (lines.back ())));
    // Real seconds: the quiet time-out is 2 of them; the wait allows many
    // more before it gives up.
    const std::string expected = formatted (lines, raw.format);
    std::optional<std::string> written;
    for (int look = 0; look < 200 && written.value_or ("") != expected; look++)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        written = c.read ("GPS00000.TXT");
    }
    EXPECT_TRUE (written.value_or ("") == expected)
        << "written while silent: " << written.value_or ("(no file)");
    p.send_signal (SIGINT);
    expect_down (p.finish ());
}

TEST_F (Receiver, TheDeviceIsRaw8N1At4800WhileTheRunLastsAndGivenBackAtItsEnd)
{
    const struct
    {
        const char *legend;
        int sig; // 0: a card that fails its first write halts the run
    } rows [] = {{"Ctrl-C", SIGINT},
                 {"SIGTERM", SIGTERM},
                 {"a hangup of the logger's terminal", SIGHUP},
                 {"HALT after a failed write", 0}};
    const std::string text = track (40);
    const std::vector<std::string> lines = received_lines (text);
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        pseudo_terminal pty;
        ASSERT_TRUE (pty.ok ());
        ASSERT_TRUE (pty.set (pseudo_terminal::cooked ()));
        const termios before = pty.settings ();
        card c (true);
        std::vector<std::string> env;
        std::vector<std::string> cfg{"--cfg_format=raw"};
        if (row.sig == 0)
        {
            env.push_back (card_fault_env ("write-error-at=1"));
            cfg.push_back ("--cfg-nowrite"); // the first write is the log's
        }
        process p (receiver_args (c, pty, cfg), env);
        ASSERT_TRUE (pty.wait_for_raw ());
        EXPECT_TRUE (raw_8n1 (pty.settings (), B4800));
        ASSERT_TRUE (pty.send (text));
        process_result r;
        if (row.sig != 0)
        {
            ASSERT_TRUE (p.wait_for_output (trace_of (lines.back ())));
            p.send_signal (row.sig);
            r = p.finish ();
            expect_down (r);
        }
        else
        {
            r = p.finish ();
            expect_halt (r);
        }
        EXPECT_TRUE (same_settings (pty.settings (), before)) << "the device's own settings given back";
    }
}

TEST_F (Receiver, ABurstLargerThanTheReceiveBufferIsReportedAndTheRunGoesOn)
{
    // Nobody reads the console while the burst comes: the firmware stops at
    // its trace output once the pipe is full, and the receive buffer fills
    // up behind it, as it does behind a card that takes its time.
    pseudo_terminal pty;
    ASSERT_TRUE (pty.ok ());
    card c (true);
    process p (receiver_args (c, pty, {"--cfg_format=raw"}));
    ASSERT_TRUE (pty.wait_for_raw ());
    const std::string first = track (1);
    ASSERT_TRUE (pty.send (first));
    ASSERT_TRUE (p.wait_for_output (trace_of (received_lines (first).back ())));

    const std::string burst = track (3000);
    ASSERT_TRUE (pty.send (burst));
    // Once the console is read again, lines sent from then on are taken.
    std::size_t late = 0;
    std::string sent = first + burst;
    for (; late < 50; late++)
    {
        const std::string line = nmea_sentence ("GPTXT,01,01,02,late " + std::to_string (late)) + "\r\n";
        ASSERT_TRUE (pty.send (line));
        sent += line;
        if (p.wait_for_output (trace_of (received_lines (line).back ()), std::chrono::seconds (2)))
            break;
    }
    ASSERT_LT (late, 50U) << "the run went on taking lines";
    p.send_signal (SIGINT);
    const process_result r = p.finish ();
    expect_down (r);

    const std::size_t at = r.err.find (" sentences from the receiver were lost: the receive buffer was full");
    ASSERT_NE (at, std::string::npos) << r.err;
    const std::size_t from = r.err.rfind ("zendrel: ", at);
    ASSERT_NE (from, std::string::npos);
    const unsigned long lost = std::stoul (r.err.substr (from + 9, at - from - 9));
    const std::vector<std::string> all = received_lines (sent);
    const std::size_t taken = lines_taken (r.out);
    EXPECT_GT (lost, 0U);
    EXPECT_EQ (taken + lost, all.size ()) << "every line sent either taken or counted as lost";

    // What reached the card is whole lines as sent, in order.
    const std::optional<std::string> written = c.read ("GPS00000.TXT");
    ASSERT_TRUE (written.has_value ());
    const std::vector<std::string> kept = received_lines (*written);
    EXPECT_EQ (kept.size (), taken);
    std::size_t next = 0;
    for (const std::string &line : kept)
    {
        while (next < all.size () && all [next] != line)
            next++;
        ASSERT_LT (next, all.size ()) << "a line on the card that was not sent in this order: " << line;
        next++;
    }
    c.expect_clean ();
}
} // namespace
