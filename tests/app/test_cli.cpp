// The emulator's command line and lifecycle, run as a user runs it.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"

namespace
{
// Runs the built emulator as a child process with different arguments and signals, then checks its
// exit status, its stderr and mostly its stdout too. The fixture gives a test its own scratch
// directory, which serves as the card or holds it. Most tests walk a table of rows: the row's
// arguments are appended to the program path, the child runs to its end, and the row's expected
// text is compared with the banner in front. The strings here are compared byte for byte, so a
// change of wording or version in the program has to be repeated here.
const std::string banner = "zendrel v0.94b: firmware emulator (linux_2.6.18-4-686_i686).\n";
// Starts with a space because usage () puts it straight behind the program path.
const std::string usage_tail = " [-v] [-h] [-i fat_image|-d file_dir] [-f gps_source] [-s timer_scale] [--] "
                               "[--cfg-nowrite] [--cfg_<name>=<value>]\n";
// The same string starts the child and appears in the expected usage line, so the program has to
// print its path exactly as it was invoked.
const std::string program = ZENDREL_BINARY;

std::string usage ()
{
    return "usage: " + program + usage_tail;
}

const std::string card_needed =
    "fatal: a card is needed: a FAT16 image (-i fat_image) or a directory (-d file_dir)\n";

// GoogleTest builds a new fixture object for each test, so files left on the card by one test are
// not seen by the next; rows within one test do share the directory.
class Cli : public testing::Test
{
  protected:
    void SetUp () override
    {
        // The process id keeps test programs running at the same time apart, and the test name
        // separates the tests of one process, as in
        // zendrel-cli-1234-CardPathsMustExistWithTheRightKind.
        dir_ = std::filesystem::temp_directory_path () /
               ("zendrel-cli-" + std::to_string (::getpid ()) + "-" +
                testing::UnitTest::GetInstance ()->current_test_info ()->name ());
        std::filesystem::create_directories (dir_);
        file_ = (dir_ / "plain.img").string ();
        // Opening for writing and closing at once leaves an existing regular file of length zero:
        // enough for a path of the wrong kind for -d, or for an -i that must be refused before the
        // image matters.
        std::FILE *f = std::fopen (file_.c_str (), "w");
        std::fclose (f);
    }
    void TearDown () override { std::filesystem::remove_all (dir_); }

    std::filesystem::path dir_;
    std::string file_;
};

// The rows also fix which message wins. With -v first, the unknown -x and the -i without its
// argument go unreported and the status is 0. The row with the missing source names no card
// either, yet only the source is reported, without the usage text.
TEST_F (Cli, OptionsAndTheirExitStatuses)
{
    struct
    {
        const char *legend;
        std::vector<std::string> args;
        int status;
        std::string err;
    } const rows [] = {
        {"no arguments", {}, 1, banner + card_needed + usage ()},
        {"version", {"-v"}, 0, banner},
        {"version before other options", {"-v", "-x", "-i"}, 0, banner},
        {"help", {"-h"}, 0, banner + usage ()},
        {"missing source",
         {"-f", "/nonexistent/gps.txt"},
         1,
         banner + "fatal: cannot open source file '/nonexistent/gps.txt'\n"},
        {"no card given", {"-s", "5"}, 1, banner + card_needed + usage ()},
        {"settings only after --", {"--", "--cfg_debug=none"}, 1, banner + card_needed + usage ()},
    };
    for (const auto &row : rows)
    {
        // Adds the legend to any failure in this pass of the loop, since the line number alone
        // would not tell which row failed.
        SCOPED_TRACE (row.legend);
        std::vector<std::string> args{program};
        args.insert (args.end (), row.args.begin (), row.args.end ());
        const process_result r = run_process (args);
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, row.status);
        EXPECT_EQ (r.err, row.err);
        EXPECT_EQ (r.out, "");
    }
}

TEST_F (Cli, UnknownOptionAndMissingArgumentShowTheParserDiagnosticAndFail)
{
    // Status 2, as for any command's wrong usage, and before anything starts:
    // a card that is given is not touched.
    const std::string directory = dir_.string ();
    // The element types are spelled out because the loop has to deduce one initializer list from
    // them. --cfg_format=raw fails here since it stands before --, where it is parsed as an
    // option; the next test passes the same text after -- and it is taken.
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{"-x"}, std::vector<std::string>{"-i"},
          std::vector<std::string>{"-d", directory, "-x"}, std::vector<std::string>{"-d", directory, "-f"},
          std::vector<std::string>{"-d", directory, "--cfg_format=raw"},
          std::vector<std::string>{"-d", directory, "-s"}})
    {
        SCOPED_TRACE (extra.back ());
        std::vector<std::string> args{program};
        args.insert (args.end (), extra.begin (), extra.end ());
        const process_result r = run_process (args);
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, 2);
        EXPECT_EQ (r.out, "");
        EXPECT_FALSE (std::filesystem::exists (dir_ / "GPSCONFG.TXT"));
        // rfind with position 0 can match only at the start, so 0 means that the output begins
        // with the banner. It is an ASSERT because the substr below throws if the output is
        // shorter than the banner.
        ASSERT_EQ (r.err.rfind (banner, 0), 0U);
        // What remains between the banner and the usage text. Its wording is left open; output of
        // just banner and usage gives a length of 0 and fails the check for a diagnostic.
        const std::string diagnostic =
            r.err.substr (banner.size (), r.err.size () - banner.size () - usage ().size ());
        EXPECT_NE (diagnostic, "");
        EXPECT_EQ (r.err.substr (r.err.size () - usage ().size ()), usage ());
    }
}

// Covers what stands after -- as well as operands among the options. Where several arguments are
// left over, the first unacceptable one is named: "-- -s 0" reports -s, not 0. The second -- is an
// ordinary argument, because the first has already ended the options.
TEST_F (Cli, ArgumentsThatAreNeitherOptionsNorSettingsStopTheStart)
{
    // Anything the emulator's parser passes over must be a setting for the
    // firmware; anything else would be ignored there, and a typing error
    // would log with other settings than the user asked for. The message
    // names the argument, and nothing starts: no GPSCONFG.TXT is written.
    const std::string directory = dir_.string ();
    const std::string empty = (dir_ / "empty.nmea").string ();
    std::fclose (std::fopen (empty.c_str (), "w"));
    struct
    {
        const char *legend;
        std::vector<std::string> args;
        const char *named; // nullptr: taken
    } const rows [] = {
        {"a setting", {"--", "--cfg_format=raw"}, nullptr},
        {"settings and nowrite in any case",
         {"--", "--cfg_format=raw", "--cfg-NoWrite", "--cfg_debug = none # c"},
         nullptr},
        {"a single dash", {"--", "-cfg_format=raw"}, "-cfg_format=raw"},
        {"a typing error", {"--", "--cfg_format=raw", "--nonsense"}, "--nonsense"},
        {"another --cfg- argument", {"--", "--cfg-write"}, "--cfg-write"},
        {"a setting without a value", {"--", "--cfg_format="}, "--cfg_format="},
        {"a setting with only a comment", {"--", "--cfg_format= # raw"}, "--cfg_format= # raw"},
        {"a setting without =", {"--", "--cfg_compress"}, "--cfg_compress"},
        {"a setting without a name", {"--", "--cfg_=raw"}, "--cfg_=raw"},
        {"the prefix alone", {"--", "--cfg_"}, "--cfg_"},
        {"an option after --", {"--", "-s", "0"}, "-s"},
        {"a second --", {"--", "--cfg_format=raw", "--"}, "--"},
        {"an operand before --", {"track.nmea", "--", "--cfg_format=raw"}, "track.nmea"},
        {"an operand between options", {"-s", "0", "stray", "-f", "-"}, "stray"},
        {"a lone dash", {"-"}, "-"},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // A file left by an earlier row would fail the absence check of a later one. Removing a
        // file that is not there is no error.
        std::filesystem::remove (dir_ / "GPSCONFG.TXT");
        // Rows that are taken get their source inserted right behind the program, not at the end,
        // where it would fall after the row's own --. The first row thus runs as: program -f
        // empty.nmea -s 0 -d directory -- --cfg_format=raw.
        std::vector<std::string> args{program, "-d", directory};
        args.insert (args.end (), row.args.begin (), row.args.end ());
        // Taken: the firmware starts, and an empty source ends the run.
        if (row.named == nullptr)
            args.insert (args.begin () + 1, {"-f", empty, "-s", "0"});
        const process_result r = run_process (args);
        ASSERT_TRUE (r.exited);
        if (row.named == nullptr)
        {
            EXPECT_EQ (r.status, 0) << r.err;
            EXPECT_TRUE (r.err.ends_with ("\nDOWN\n")) << r.err;
            continue;
        }
        // Status 1 and no usage text, unlike the status 2 with usage for errors of the option
        // parser.
        EXPECT_EQ (r.status, 1);
        EXPECT_EQ (r.err, banner + "fatal: '" + row.named +
                              "' is neither an option nor a setting (--cfg_<name>=<value>, --cfg-nowrite)\n");
        EXPECT_EQ (r.out, "");
        EXPECT_FALSE (std::filesystem::exists (dir_ / "GPSCONFG.TXT"));
    }
}

// The accepted range is that of an unsigned 32-bit number: 4294967295 is 2^32 - 1, and 4294967296
// must be refused, not wrapped to 0. Leading zeros show that the value counts, not the number of
// digits. The signs and the leading space are listed because strtoul and its relatives would
// accept them.
TEST_F (Cli, TheTimerScaleIsADecimalNumberOfMicroseconds)
{
    // -v after -s: a value that is taken ends in the banner alone.
    struct
    {
        const char *legend;
        std::string value;
        bool taken;
    } const rows [] = {
        {"zero", "0", true},
        {"real time", "1000000", true},
        {"the largest", "4294967295", true},
        {"leading zeros", "0004294967295", true},
        {"negative", "-1", false},
        {"empty", "", false},
        {"letters", "abc", false},
        {"trailing junk", "100ms", false},
        {"a trailing space", "5 ", false},
        {"a leading space", " 5", false},
        {"a plus sign", "+5", false},
        {"a minus zero", "-0", false},
        {"hexadecimal", "0x10", false},
        {"an exponent", "1e6", false},
        {"one past the largest", "4294967296", false},
        {"far too large", "99999999999999999999999", false},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        // No card is needed, as -v ends the run. A value such as "-1" must be consumed as the
        // argument of -s, not read as another option, so it fails with the scale message and
        // status 1.
        const process_result r = run_process ({program, "-s", row.value, "-v"});
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, row.taken ? 0 : 1);
        EXPECT_EQ (r.err, row.taken ? banner
                                    : banner + "fatal: timer scale '" + row.value +
                                          "' is not a number from 0 to 4294967295\n");
        EXPECT_EQ (r.out, "");
    }
}

// Swaps the two kinds of path, then tries missing ones. In the last row the first -d is valid, but
// the message must name the second, so a good directory does not hide a later bad one.
TEST_F (Cli, CardPathsMustExistWithTheRightKind)
{
    const std::string directory = dir_.string ();
    struct
    {
        std::vector<std::string> args;
        std::string err;
    } const rows [] = {
        {{"-i", directory}, "fatal: cannot open sd-fat16 image '" + directory + "'\n"},
        {{"-d", file_}, "fatal: cannot open sd-fat16 directory '" + file_ + "'\n"},
        {{"-i", "/nonexistent.img"}, "fatal: cannot open sd-fat16 image '/nonexistent.img'\n"},
        {{"-d", directory, "-d", "/nonexistent"}, "fatal: cannot open sd-fat16 directory '/nonexistent'\n"},
    };
    for (const auto &row : rows)
    {
        // The expected message doubles as the legend, since it differs from row to row.
        SCOPED_TRACE (row.err);
        std::vector<std::string> args{program};
        args.insert (args.end (), row.args.begin (), row.args.end ());
        const process_result r = run_process (args);
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, 1);
        EXPECT_EQ (r.err, banner + row.err);
    }
}

TEST_F (Cli, SlipsOfTheCommandLineSayWhatIsWrong)
{
    // Nothing starts after any of them: the card directory stays empty.
    const std::string directory = (dir_ / "card").string ();
    // A subdirectory of its own, because dir_ already holds plain.img and the source directory and
    // could never pass the check for emptiness.
    std::filesystem::create_directories (directory);
    const std::string source_dir = (dir_ / "track.nmea").string ();
    std::filesystem::create_directories (source_dir);
    // Formed as a usage error, with the program path in front and the usage text behind, and so
    // paired with status 2. The rows give the two options in both orders, once with another option
    // between them.
    const std::string both = program + ": -i and -d both name the card; give one of them\n" + usage ();
    struct
    {
        const char *legend;
        std::vector<std::string> args;
        int status;
        std::string err;
    } const rows [] = {
        {"an image and a directory", {"-i", file_, "-d", directory}, 2, both},
        {"a directory and an image", {"-d", directory, "-f", "-", "-i", file_}, 2, both},
        {"a source that is a directory",
         {"-d", directory, "-f", source_dir, "-s", "0"},
         1,
         "fatal: source file '" + source_dir + "' is a directory\n"},
        {"no card, with a source", {"-f", "-", "-s", "0"}, 1, card_needed + usage ()},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        std::vector<std::string> args{program};
        args.insert (args.end (), row.args.begin (), row.args.end ());
        const process_result r = run_process (args);
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, row.status);
        EXPECT_EQ (r.err, banner + row.err);
        EXPECT_EQ (r.out, "");
        EXPECT_TRUE (std::filesystem::is_empty (directory));
    }
}

TEST_F (Cli, ACardDirectoryThatCannotBeWrittenSaysSo)
{
    // Root writes anywhere: the program then runs as nobody.
    const bool as_nobody = ::geteuid () == 0;
    // A nonzero result means the shell did not find setpriv. The skip returns from the test before
    // any permission is changed.
    if (as_nobody && std::system ("command -v setpriv > /dev/null 2>&1") != 0)
        GTEST_SKIP () << "running as root, and setpriv, which would run the logger as nobody, is missing";
    const std::filesystem::path directory = dir_ / "card";
    std::filesystem::create_directories (directory);
    // Replaces the mode with read and execute for everybody (0555): the directory can be entered
    // and listed, but nothing can be created in it.
    std::filesystem::permissions (
        directory, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                       std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                       std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    // The user nobody must be able to pass through dir_ to reach the card; otherwise the run could
    // fail for that reason and not for the missing write permission.
    std::filesystem::permissions (dir_, std::filesystem::perms::others_exec,
                                  std::filesystem::perm_options::add);
    std::vector<std::string> args =
        emulated_command ({program, "-d", directory.string (), "-s", "0", "--", "--cfg_debug=none"});
    // The prefix goes in front of the complete command, so the user has changed before the
    // emulator starts. Clearing the supplementary groups keeps root's groups from being inherited.
    if (as_nobody)
        args.insert (args.begin (),
                     {"/usr/bin/env", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const process_result r = run_process (args, "$GPGGA,1*00\n");
    // Restored before the first ASSERT, which would leave the test at once, so that TearDown finds
    // a directory it can clear.
    std::filesystem::permissions (directory, std::filesystem::perms::owner_all);
    ASSERT_TRUE (r.exited);
    EXPECT_EQ (r.status, 1);
    EXPECT_EQ (r.err, banner + "fatal: cannot write to sd-fat16 directory '" + directory.string () + "'\n");
    EXPECT_EQ (r.out, "");
    EXPECT_TRUE (std::filesystem::is_empty (directory));
}

// Checks the order of the shutdown as well as the exit: the trace on stdout has to open with the
// initialisation and close with the four term lines in sequence, while stderr carries the
// interrupt notice. All three signals must give the same result and status 0, not death by signal.
TEST_F (Cli, InterruptEndsInAnOrderlyDown)
{
    // The second signal, sent right after the first, has no effect.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE (sig);
        process p ({program, "-d", dir_.string (), "-s", "1000", "--", "--cfg_debug=trace"});
        // Holds the signal back until the firmware reports app_exec; sent earlier, it could hit
        // the start-up, and the trace expected below would not be complete.
        ASSERT_TRUE (p.wait_for_output ("app_exec\n"));
        p.send_signal (sig);
        p.send_signal (sig);
        const process_result r = p.finish ();
        // Shows at most the last 200 characters. The condition keeps the unsigned subtraction from
        // wrapping: 500 characters start at 300, 150 start at 0.
        ASSERT_TRUE (r.exited) << r.err.substr (r.err.size () > 200 ? r.err.size () - 200 : 0);
        EXPECT_EQ (r.status, 0);
        EXPECT_EQ (r.err.rfind (banner, 0), 0U);
        // Only dots may stand between the banner and the notice. With three dots both sides are
        // banner.size () + 3; any other character makes the left side stop earlier.
        EXPECT_EQ (r.err.find_first_not_of (".", banner.size ()), r.err.find ("\nInterrupted\n"));
        EXPECT_TRUE (r.err.ends_with ("\nInterrupted\n\nDOWN\n"));
        EXPECT_TRUE (r.out.starts_with ("lpc21XX_init\n"
                                        "zendrel v0.94b: system firmware (hardware v2.4).\n"
                                        "app_init\n"))
            << r.out;
        // The newline in front makes this match a whole line, not the tail of a longer one.
        EXPECT_NE (r.out.find ("\napp_exec\n"), std::string::npos);
        EXPECT_TRUE (r.out.ends_with ("\napp_term\n"
                                      "gps_term\n"
                                      "gps_output_term\n"
                                      "lpc21XX_term\n"))
            << r.out;
    }
}
// Repeated ten times because the order and spacing of the two arrivals can differ from run to run,
// and one pass could miss a bad interleaving.
TEST_F (Cli, SignalsSentTogetherCountOnce)
{
    // A terminal's Ctrl-C, or timeout, signals the whole process group while
    // the signal may also come directly: however the two arrive, one
    // "Interrupted" and an orderly end.
    for (int round = 0; round < 10; round++)
    {
        SCOPED_TRACE (round);
        process p ({program, "-d", dir_.string ()}, {}, true);
        ASSERT_TRUE (p.wait_for_output ("app_exec\n"));
        p.send_signal (SIGINT);
        p.send_group_signal (SIGINT);
        const process_result r = p.finish ();
        ASSERT_TRUE (r.exited);
        EXPECT_EQ (r.status, 0);
        EXPECT_TRUE (r.err.ends_with ("\nInterrupted\n\nDOWN\n"));
        // The first and the last occurrence are the same, so the word appears no more than once;
        // the check above it requires that it appears at all.
        EXPECT_EQ (r.err.find ("Interrupted"), r.err.rfind ("Interrupted"));
    }
}
} // namespace
