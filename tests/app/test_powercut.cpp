// The card after power cuts, kills and card faults, for the whole program as
// a user runs it. The emulator's card-fault hook (ZENDREL_EMU_CARD_FAULT)
// freezes the image after the n-th block write (a power cut: the program
// carries on, the card keeps nothing more) or makes the card fail; kill -9
// stops the program at any moment. After each, fsck.fat -n finds nothing
// worse than lost clusters or a size to correct, every byte that reached the
// card by the time of the cut reads back with mtools and is the start of the
// run's output, and the next run logs into the next file cleanly.
//
// "Reached the card" is the size in the file's directory entry on the card
// as the cut left it: the cache writes the data, then brings the FAT and the
// entry up to date, then notifies (LED 1); no card write comes between the
// entry and the notification. The emulator counts the notifications before
// the cut, so that without time-outs the size must be exactly the cache's
// size times that count.
//
// ZENDREL_POWERCUT_FULL=1 (scripts/powercut-sweep) cuts at every write;
// otherwise at about 12 points per setting.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "app/logger_fixture.h"

namespace
{
struct cut_setting
{
    std::string legend;
    std::vector<std::string> cfg;
    gps_config_format_t format;
    bool compress;
    unsigned int buffer;
    bool timeouts;
};

// Test names show the legend only.
void PrintTo (const cut_setting &setting, std::ostream *out)
{
    *out << setting.legend;
}

// CSV text, binary CSV and compressed KML; the cache at 512 bytes and at its
// largest (24 576 bytes; 18 792 with compression, which leaves the
// compressor its state); without time-outs and with a normal time-out of 5 s
// and a quiet one of 2 s. Every run is at -s 0, where emulated time follows
// the lines: the normal time-out strikes every five lines while the replay
// goes on, and each run of a setting makes the same writes, so that a cut or
// a fault at write N lands at the same point every time.
std::vector<cut_setting> cut_settings ()
{
    struct format_row
    {
        const char *legend;
        std::vector<std::string> cfg;
        gps_config_format_t format;
        bool compress;
    };
    const format_row formats [] = {
        {"csv text",
         {"--cfg_format=csv"},
         {gps_config_format_csv, "gga,zda", "lon,lat,alt,tim", FALSE},
         false},
        {"csv binary",
         {"--cfg_format=csv", "--cfg_format_csv_encoding=binary"},
         {gps_config_format_csv, "gga,zda", "lon,lat,alt,tim", TRUE},
         false},
        {"kml compressed",
         {"--cfg_format=kml", "--cfg_compress=true"},
         {gps_config_format_kml, "gga,zda", "lon,lat,alt,tim", FALSE},
         true},
    };
    std::vector<cut_setting> all;
    for (const format_row &f : formats)
        for (const bool large : {false, true})
            for (const bool timeouts : {false, true})
            {
                const unsigned int buffer = !large ? 512U : f.compress ? 18792U : 24576U;
                cut_setting s{std::string (f.legend) + ", cache " + std::to_string (buffer) +
                                  (timeouts ? ", time-outs 5/2" : ", no time-outs"),
                              f.cfg,
                              f.format,
                              f.compress,
                              buffer,
                              timeouts};
                s.cfg.push_back ("--cfg_mode_file_buffer_size=" + std::to_string (buffer));
                if (timeouts)
                {
                    s.cfg.push_back ("--cfg_mode_file_buffer_timeout_normal=5");
                    s.cfg.push_back ("--cfg_mode_file_buffer_timeout_quiet=2");
                }
                s.cfg.push_back ("--cfg_debug=none");
                all.push_back (s);
            }
    return all;
}

std::string readable (const std::string &file, bool compress)
{
    return compress ? decompressed (file) : file;
}

// The kinds of fsck.fat lines seen on cut cards (digits dropped), for the
// record of a test.
std::string fsck_kinds (const std::string &report)
{
    std::istringstream lines (report);
    std::string line, kinds;
    while (std::getline (lines, line))
    {
        if (line.rfind ("fsck.fat ", 0) == 0 || line.find (" files, ") != std::string::npos || line.empty ())
            continue;
        std::string kind;
        for (const char ch : line)
            if (!std::isdigit (static_cast<unsigned char> (ch)))
                kind += ch;
        kinds += kind + "\n";
    }
    return kinds;
}

bool is_prefix (const std::string &part, const std::string &whole)
{
    return part.size () <= whole.size () && whole.compare (0, part.size (), part) == 0;
}

// A card's state after a cut, a kill or a fault, and a second run on it.
class CardAfter : public Logger
{
  protected:
    std::set<std::string> seen_; // fsck.fat findings on the cut cards

    void TearDown () override
    {
        std::string all;
        for (const std::string &kind : seen_)
            all += (all.empty () ? "" : " | ") + kind;
        RecordProperty ("fsck_findings", all);
        Logger::TearDown ();
    }

    // fsck.fat -n finds no damage; the first output file, if any, is the
    // start of full; returns it.
    std::optional<std::string> check_cut_card (const card &c, const std::string &full)
    {
        std::string report;
        c.img.fsck_clean (&report);
        EXPECT_EQ (power_cut_damage (report), "") << report;
        std::istringstream kinds (fsck_kinds (report));
        for (std::string kind; std::getline (kinds, kind);)
            seen_.insert (kind);
        const std::optional<std::string> first = c.read ("GPS00000.TXT");
        if (first.has_value ())
        {
            EXPECT_TRUE (is_prefix (*first, full))
                << first->size () << " bytes on the card are not the start of the run's " << full.size ();
        }
        return first;
    }

    // The next run logs text into the next file, leaves the first as it was
    // and the card repairable as before.
    void check_next_run (const card &c, const std::vector<std::string> &cfg, const std::string &path,
                         const std::string &expected, const std::optional<std::string> &first)
    {
        const process_result r = run_process (logger_args (c, path, cfg));
        expect_down (r);
        const std::optional<std::string> next = c.read (numbered (first.has_value () ? 1 : 0));
        ASSERT_TRUE (next.has_value ());
        EXPECT_TRUE (*next == expected)
            << "next file " << next->size () << " bytes, expected " << expected.size ();
        if (first.has_value ())
        {
            EXPECT_EQ (c.read ("GPS00000.TXT"), first) << "the next run leaves the cut file alone";
        }
        EXPECT_TRUE (c.read ("GPSCONFG.TXT").has_value ());
        std::string report;
        c.img.fsck_clean (&report);
        EXPECT_EQ (power_cut_damage (report), "") << report;
    }
};

class PowerCut : public CardAfter, public testing::WithParamInterface<cut_setting>
{
};

TEST_P (PowerCut, AtEveryKthWriteOfARun)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    const cut_setting &setting = GetParam ();
    // Enough lines for a few flushes of the large cache.
    const std::string text = track (setting.buffer > 512 ? 1500 : 400);
    const std::string path = source ("track.nmea", text);
    const std::string expected = formatted (received_lines (text), setting.format);

    // The whole run, the hook set but never striking: how many writes it
    // makes, and its file.
    std::string full;
    unsigned long total = 0;
    {
        card c (true);
        const process_result r = run_process (logger_args (c, path, setting.cfg), "",
                                              {card_fault_env ("freeze-after=2147483647")});
        expect_down (r);
        const card_fault_report stat = card_fault_stat (r.err);
        ASSERT_TRUE (stat.found) << r.err;
        EXPECT_FALSE (stat.struck);
        total = stat.stored;
        const std::optional<std::string> file = c.read ("GPS00000.TXT");
        ASSERT_TRUE (file.has_value ());
        full = *file;
        ASSERT_TRUE (readable (full, setting.compress) == expected);
        c.expect_clean ();
    }
    ASSERT_GT (total, 10U);
    const char *full_sweep = std::getenv ("ZENDREL_POWERCUT_FULL");
    const unsigned long step =
        (full_sweep != nullptr && std::string (full_sweep) == "1") ? 1 : std::max (1UL, total / 12);

    unsigned long cuts = 0, struck = 0;
    for (unsigned long cut = step / 2; cut < total; cut += step, cuts++)
    {
        SCOPED_TRACE ("power cut after " + std::to_string (cut) + " of " + std::to_string (total) +
                      " writes");
        card c (true);
        const process_result r = run_process (logger_args (c, path, setting.cfg), "",
                                              {card_fault_env ("freeze-after=" + std::to_string (cut))});
        // Nothing tells the program: it ends as usual.
        expect_down (r);
        const card_fault_report stat = card_fault_stat (r.err);
        ASSERT_TRUE (stat.found) << r.err;
        struck += stat.struck ? 1 : 0;

        const std::optional<std::string> first = check_cut_card (c, full);
        if (!first.has_value ())
        {
            EXPECT_EQ (stat.led1, 0U) << "data was reported on the card, and there is no file";
        }
        else if (!stat.struck)
        {
            EXPECT_TRUE (*first == full);
        }
        else if (!setting.timeouts)
        {
            EXPECT_EQ (first->size (), static_cast<std::size_t> (setting.buffer) * stat.led1)
                << "every flush the cache reported is on the card, and nothing more";
        }
        else if (stat.led1 > 0)
        {
            EXPECT_GT (first->size (), 0U);
        }
        check_next_run (c, setting.cfg, path, full, first);
        if (HasFatalFailure ())
            return;
    }
    // Every run makes the same writes: each cut before the last write
    // strikes.
    EXPECT_EQ (struck, cuts) << "a cut did not come in the middle of the run";
    RecordProperty ("struck", static_cast<int> (struck));
    RecordProperty ("cuts", static_cast<int> (cuts));
    RecordProperty ("writes", static_cast<int> (total));
}

INSTANTIATE_TEST_SUITE_P (Settings, PowerCut, testing::ValuesIn (cut_settings ()),
                          [] (const testing::TestParamInfo<cut_setting> &param)
                          {
                              std::string name;
                              for (const char ch : param.param.legend)
                                  if (std::isalnum (static_cast<unsigned char> (ch)))
                                      name += ch;
                              return name;
                          });

// kill -9 at random moments of replays at -s 0 and at real-time pace. The
// moment is a line the run has taken: the trace echoes each line, and the
// kill goes as soon as the echo of the chosen one is read. At -s 0 the
// program runs on after it, but not to the end: the echoes of the lines
// still to come are far more than the pipe of its standard output holds,
// and the test reads no more of them.
TEST_F (CardAfter, KillAtRandomMomentsOfAReplay)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    std::mt19937 random (20261216);
    const std::vector<cut_setting> settings = cut_settings ();
    const std::string next_text = track (50);
    const std::string next_path = source ("next.nmea", next_text);
    struct kill_row
    {
        const char *legend;
        std::string scale;
        unsigned int lines;
        unsigned int kills;
        unsigned int first, last; // the line taken before the kill, drawn from these
        bool short_timeouts;
    };
    const kill_row rows [] = {
        {"-s 0", "0", 10000, 8, 500, 6000, false},
        {"real time", "1000000", 600, 1, 2, 4, true},
    };
    unsigned int killed = 0, partial = 0; // partial: the card held part of the run
    for (const kill_row &row : rows)
        for (const std::size_t pick : {std::size_t{0}, std::size_t{7}, std::size_t{9}})
        {
            cut_setting setting = settings [pick];
            if (row.short_timeouts)
                for (const char *extra :
                     {"--cfg_mode_file_buffer_timeout_normal=2", "--cfg_mode_file_buffer_timeout_quiet=1"})
                    setting.cfg.push_back (extra);
            std::vector<std::string> traced = setting.cfg;
            traced.push_back ("--cfg_debug=trace");
            SCOPED_TRACE (std::string (row.legend) + ", " + setting.legend);
            const std::string text = track (row.lines);
            const std::vector<std::string> lines = received_lines (text);
            const std::string path = source ("track.nmea", text);
            // The whole run at -s 0: its file, of which what a killed run
            // wrote is the start (the bytes depend neither on the trace nor
            // on when the cache is written).
            std::string full;
            {
                card c (true);
                expect_down (run_process (logger_args (c, path, setting.cfg)));
                full = c.read ("GPS00000.TXT").value_or ("");
                ASSERT_TRUE (readable (full, setting.compress) ==
                             formatted (received_lines (text), setting.format));
            }
            const std::string next_expected = [&]
            {
                if (!setting.compress)
                    return formatted (received_lines (next_text), setting.format);
                card c (true);
                expect_down (run_process (logger_args (c, next_path, setting.cfg)));
                return c.read ("GPS00000.TXT").value_or ("");
            }();
            for (unsigned int k = 0; k < row.kills; k++)
            {
                // A GGA line: its text is the track's only one.
                std::size_t line = row.first + random () % (row.last - row.first + 1);
                while (lines [line].rfind ("$GPGGA,", 0) != 0)
                    line++;
                SCOPED_TRACE ("killed after line " + std::to_string (line));
                card c (true);
                process p (logger_args (c, path, traced, row.scale));
                ASSERT_TRUE (
                    p.wait_for_output ("--GPS--> " + lines [line] + " <----", std::chrono::seconds (120)));
                p.send_signal (SIGKILL);
                const process_result r = p.finish ();
                ASSERT_FALSE (r.exited) << "the run ended before its kill";
                EXPECT_EQ (r.signal, SIGKILL);
                killed++;
                const std::optional<std::string> first = check_cut_card (c, full);
                if (first.has_value () && !first->empty () && first->size () < full.size ())
                    partial++;
                check_next_run (c, setting.cfg, next_path, next_expected, first);
                if (HasFatalFailure ())
                    return;
            }
        }
    EXPECT_EQ (killed, 27U);
    RecordProperty ("kills", static_cast<int> (killed));
    RecordProperty ("kills_with_part_of_the_run_on_the_card", static_cast<int> (partial));
}

// The card stops answering, answers commands with an R1 error, or reports
// write errors, at points through the run: the program ends with a message
// and a halt, never with DOWN, and the card is as after a power cut there.
// Every run of a setting makes the same writes, so that each fault lands
// where it is meant to.
TEST_F (CardAfter, CardFaultsInTheMiddleOfARunEndInAHalt)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    const std::vector<cut_setting> settings = cut_settings ();
    const char *const faults [] = {"no-answer-after=", "r1-error-at=", "write-error-at="};
    const char *const messages [] = {"gps_exec: gps_output_write failed\n", "app_term: failed - gps_term\n",
                                     "app_term: failed - fat_term, error="};
    unsigned int injected = 0;
    for (const std::size_t pick : {std::size_t{0}, std::size_t{6}, std::size_t{10}, std::size_t{11}})
    {
        const cut_setting &setting = settings [pick];
        SCOPED_TRACE (setting.legend);
        const std::string text = track (setting.buffer > 512 ? 1500 : 400);
        const std::string path = source ("track.nmea", text);
        card reference (true);
        const process_result whole = run_process (logger_args (reference, path, setting.cfg), "",
                                                  {card_fault_env ("freeze-after=2147483647")});
        expect_down (whole);
        const unsigned long total = card_fault_stat (whole.err).stored;
        const std::string full = reference.read ("GPS00000.TXT").value_or ("");
        ASSERT_GT (total, 20U);
        // Start-up (the mount, GPSCONFG.TXT) takes the first few writes;
        // these points lie in the logging, the last in the shut-down.
        const std::vector<unsigned long> points{total / 3, total / 2, total * 4 / 5, total - 1};
        for (const unsigned long ok : points)
            for (const char *fault : faults)
            {
                // The card takes ok writes, then fails.
                const unsigned long at = (fault == faults [0]) ? ok : ok + 1;
                const std::string hook = fault + std::to_string (at);
                SCOPED_TRACE (hook);
                card c (true);
                const process_result r =
                    run_process (logger_args (c, path, setting.cfg), "", {card_fault_env (hook)});
                injected++;
                const card_fault_report stat = card_fault_stat (r.err);
                ASSERT_TRUE (stat.found) << r.err;
                EXPECT_TRUE (stat.struck) << r.err;
                expect_halt (r);
                EXPECT_EQ (r.err.find ("\nDOWN\n"), std::string::npos) << "a failure never ends as success";
                // Tracing is off by then; the messages are checked on a
                // traced run below.
                const std::optional<std::string> first = check_cut_card (c, full);
                if (first.has_value () && !setting.timeouts && stat.struck)
                {
                    EXPECT_EQ (first->size (), static_cast<std::size_t> (setting.buffer) * stat.led1);
                }
                check_next_run (c, setting.cfg, path, full, first);
                if (HasFatalFailure ())
                    return;
            }
        // With tracing: the message that says why the run ended.
        for (const char *fault : faults)
        {
            std::vector<std::string> cfg = setting.cfg;
            cfg.back () = "--cfg_debug=trace";
            card c (true);
            // Tracing changes nothing on the card: the run makes the same
            // writes.
            const std::string hook = fault + std::to_string (total / 2);
            SCOPED_TRACE (hook + ", traced");
            const process_result r = run_process (logger_args (c, path, cfg), "", {card_fault_env (hook)});
            EXPECT_TRUE (card_fault_stat (r.err).struck) << r.err;
            injected++;
            expect_halt (r);
            bool said = false;
            for (const char *message : messages)
                said = said || r.out.find (message) != std::string::npos;
            EXPECT_TRUE (said) << r.out.substr (r.out.size () > 1500 ? r.out.size () - 1500 : 0);
            EXPECT_NE (r.out.find ("app_term\n"), std::string::npos);
            check_cut_card (c, full);
        }
    }
    EXPECT_EQ (injected, 60U);
    RecordProperty ("faults", static_cast<int> (injected));
}

// The hook takes exactly its four forms; anything else stops the emulator
// before the card is touched.
TEST_F (CardAfter, TheHookIsParsedStrictly)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    const std::string path = source ("t.nmea", track (5));
    // The smallest FAT16 volume: the image is compared whole after each run.
    const fat_geometry small{"small", 1, 2, 16, 2300, 0};
    for (const char *bad :
         {"freeze-after", "freeze-after=", "freeze-after=-1", "freeze-after=1x", "freeze-after= 1",
          "freeze-after=2147483648", "freeze-after=99999999999", "write-error-at=0", "r1-error-at=0",
          "no-answer-after=+1", "FREEZE-AFTER=1", "freeze-after=1,no-answer-after=2", "power-cut=1"})
    {
        SCOPED_TRACE (bad);
        card c (true, small);
        const std::string before = read_whole_file (c.img.path);
        const process_result r = run_process (logger_args (c, path, {}), "", {card_fault_env (bad)});
        EXPECT_TRUE (r.exited);
        EXPECT_EQ (r.status, 1);
        EXPECT_NE (r.err.find ("fatal: ZENDREL_EMU_CARD_FAULT '" + std::string (bad) + "' is not one of "),
                   std::string::npos)
            << r.err;
        EXPECT_EQ (r.out, "");
        EXPECT_TRUE (read_whole_file (c.img.path) == before);
    }
    // Empty: no hook, and no statistics line.
    card c (true, small);
    const process_result r =
        run_process (logger_args (c, path, {"--cfg_debug=none"}), "", {card_fault_env ("")});
    expect_down (r);
    EXPECT_EQ (r.err.find ("emu_card_fault"), std::string::npos);
    // The largest count never strikes.
    const process_result most = run_process (logger_args (c, path, {"--cfg_debug=none"}), "",
                                             {card_fault_env ("freeze-after=2147483647")});
    expect_down (most);
    EXPECT_TRUE (card_fault_stat (most.err).found);
    EXPECT_FALSE (card_fault_stat (most.err).struck);
}
} // namespace
