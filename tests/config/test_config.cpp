// Configuration file and command-line settings: decoding, the generated
// file, the command line, and outside input that must never crash.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "storage/fat_helpers.h"
#include "util/mod_util.h"

namespace
{
// ---------------------------------------------------------------------------
// The descriptor of these tests.

cfg_data_string_t data_name;
// The unit letters a value may carry follow from the item's flags, not from these variables: time
// letters for data_time, size letters for data_size, both kinds for data_both, none for
// data_plain.
cfg_data_integer_t data_time;
cfg_data_integer_t data_size;
cfg_data_integer_t data_both;
cfg_data_integer_t data_plain;
cfg_data_integer_t data_ranged;
cfg_data_boolean_t data_flag;
cfg_data_boolean_t data_strict;
cfg_data_string_t data_text;
cfg_data_string_t data_choice;
cfg_data_string_t data_list;

// What the validators were called with.
std::vector<std::string> seen;

// The limits are inclusive and are compared with the decoded number, after its unit letter is
// applied. With f_size, "1024k" and "1m" both arrive here as 1048576 and pass, while "1048577" is
// refused.
boolean call_ranged (std::int32_t value)
{
    return (value >= -1048576 && value <= 1048576) ? TRUE : FALSE;
}

// Returning the value itself means that TRUE is accepted and FALSE refused, so "strict=no" decodes
// correctly and is still turned down by its validator.
boolean call_strict (boolean value)
{
    return value;
}

// Accepts whatever it gets and records it, so that a test can compare what the validator was
// handed with what was stored afterwards.
boolean call_text (const char *value)
{
    seen.emplace_back (value);
    return TRUE;
}

// Letter case does not count, but the whole word must match one of the alternatives: "DATAB"
// passes, "data" and "dataAA" do not.
boolean call_choice (const char *value)
{
    return util_strcmpix (value, "dataA|dataB|otherC", '|');
}

// Accepts gga, zda, rmc (any case) and runs of "a".
boolean call_list (const char *value)
{
    // Recorded before the verdict, so a refused element shows up in seen as well: "gga,xyz" leaves
    // both words there.
    seen.emplace_back (value);
    const std::string v (value);
    // The test for an empty string is needed because find_first_not_of also returns npos when
    // there is nothing to search. Without it the empty element in "gga,,zda" would pass as a run
    // of "a".
    if (!v.empty () && v.find_first_not_of ('a') == std::string::npos)
        return TRUE;
    return util_strcmpix (value, "gga|zda|rmc", '|');
}

// The union member named in the last two initialisers has to fit the item's type, since the tests
// read the same member back through cfg_data_get. A null validator leaves the decoder's own checks
// as the sole ones. "name" and "plain" carry flags that belong to other types.
const cfg_item_t test_items [] = {
    // Flags that do not fit the type are ignored.
    {"name", "any text", nullptr, t_string, f_time | f_size, {.c_string = nullptr}, {.d_string = &data_name}},
    {"time", nullptr, nullptr, t_integer, f_time, {.c_integer = nullptr}, {.d_integer = &data_time}},
    {"size", nullptr, nullptr, t_integer, f_size, {.c_integer = nullptr}, {.d_integer = &data_size}},
    {"both", nullptr, nullptr, t_integer, f_time | f_size, {.c_integer = nullptr}, {.d_integer = &data_both}},
    {"plain", nullptr, nullptr, t_integer, f_list, {.c_integer = nullptr}, {.d_integer = &data_plain}},
    {"ranged", nullptr, nullptr, t_integer, f_size, {.c_integer = call_ranged}, {.d_integer = &data_ranged}},
    {"flag", nullptr, nullptr, t_boolean, 0, {.c_boolean = nullptr}, {.d_boolean = &data_flag}},
    {"strict", nullptr, nullptr, t_boolean, 0, {.c_boolean = call_strict}, {.d_boolean = &data_strict}},
    {"text", nullptr, nullptr, t_string, 0, {.c_string = call_text}, {.d_string = &data_text}},
    {"choice", nullptr, nullptr, t_string, 0, {.c_string = call_choice}, {.d_string = &data_choice}},
    {"list", nullptr, nullptr, t_string, f_list, {.c_string = call_list}, {.d_string = &data_list}},
};
// The file name must stay the one that load () writes, otherwise the tests would load a generated
// file instead of their own text. The item count follows the array by itself.
const cfg_config_t test_config = {"TEST.CFG", "# test\n", "# end\n", test_items,
                                  sizeof (test_items) / sizeof (test_items [0])};

// Runs before each table row as well as before each test, because the targets are globals that
// keep what the last load stored. The starting values are ones the validators accept: data_strict
// has to be TRUE, data_choice and data_list hold listed words. Clearing seen keeps one row's
// validator calls out of the next row's comparison.
void test_items_reset ()
{
    util_strcpy (data_name, "unset");
    data_time = 0;
    data_size = 0;
    data_both = 0;
    data_plain = 0;
    data_ranged = 0;
    data_flag = FALSE;
    data_strict = TRUE;
    util_strcpy (data_text, "unset");
    util_strcpy (data_choice, "dataA");
    util_strcpy (data_list, "gga");
    seen.clear ();
}

// A copy of the self-test's descriptor, so that its generated text can be
// seen on a card.
cfg_data_boolean_t selftest_boolean;
cfg_data_integer_t selftest_integer;
cfg_data_string_t selftest_string;

boolean accept_boolean (boolean)
{
    return TRUE;
}
// Same inclusive limits as call_ranged; the values the tests pass on, 64 and 128, lie well inside.
boolean accept_integer (std::int32_t value)
{
    return (value >= -1048576 && value <= 1048576) ? TRUE : FALSE;
}

// The first two items have both describing texts, the third has neither, so the generated file
// shows the lines with and without their " - ..." part. The order of the entries is the order of
// the blocks in selftest_text.
const cfg_item_t selftest_items [] = {
    {"test_boolean",
     "test option boolean",
     "test description boolean",
     t_boolean,
     0,
     {.c_boolean = accept_boolean},
     {.d_boolean = &selftest_boolean}},
    {"test_integer",
     "test option integer",
     "test description integer",
     t_integer,
     f_size,
     {.c_integer = accept_integer},
     {.d_integer = &selftest_integer}},
    {"test_string", nullptr, nullptr, t_string, 0, {.c_string = call_choice}, {.d_string = &selftest_string}},
};
// The count is written out here and has to be changed together with selftest_items.
const cfg_config_t selftest_config = {"TESTCONF.TMP", "# header\n", "# footer\n", selftest_items, 3};

// These three values are the ones spelled out in selftest_text; changing one here means changing
// the text and its length of 298 as well.
void selftest_items_reset ()
{
    selftest_boolean = TRUE;
    selftest_integer = 64;
    util_strcpy (selftest_string, "dataA");
}

// The self-test's text, line by line as the file shows it: every line ends
// with CR LF except the first and the last.
const std::string selftest_text = "# header\n"
                                  "\r\n"
                                  "# name: test_boolean - test option boolean\r\n"
                                  "# type: boolean - test description boolean\r\n"
                                  "test_boolean = true\r\n"
                                  "\r\n"
                                  "# name: test_integer - test option integer\r\n"
                                  "# type: integer - test description integer\r\n"
                                  "test_integer = 64\r\n"
                                  "\r\n"
                                  "# name: test_string\r\n"
                                  "# type: string\r\n"
                                  "test_string = dataA\r\n"
                                  "# footer\n";

// Fixture of the tests that work on a host directory. A test puts TEST.CFG there or leaves a file
// missing, calls cfg_init through a helper, and then looks at the global targets and at the
// directory.
class Config : public ConfigHostDir
{
  protected:
    // googletest builds a new fixture object for each test, but the targets are namespace-level
    // variables and survive it, hence the two resets here.
    void SetUp () override
    {
        ConfigHostDir::SetUp ();
        test_items_reset ();
        selftest_items_reset ();
    }

    // Puts text in TEST.CFG and loads it with the arguments.
    boolean load (const std::string &text, const std::vector<std::string> &args = {})
    {
        // Replaces the whole file, so nothing of an earlier row remains. It must come before
        // cfg_init, which would otherwise find no file and generate one from the current values.
        host_write ("TEST.CFG", text);
        return cfg_init_args (&test_config, args);
    }
};

// ---------------------------------------------------------------------------

TEST (ConfigSelfTest, PassesTwiceAndReleasesThePool)
{
    debug_trace = FALSE;
    util_init ();
    // Guards the expected text itself: a slip in editing it shows up here, not as a puzzling
    // mismatch in a later test. The same 298 appears in the trace of a generated file.
    EXPECT_EQ (selftest_text.size (), 298u);
    EXPECT_EQ (cfg_test (), 0);
    EXPECT_EQ (cfg_test (), 0) << "the self-test starts from its own defaults";
    // Asking for the full size of the pool can succeed only if the self-test has given back what
    // it borrowed. The reset that follows releases this allocation for the tests after it.
    EXPECT_NE (util_buffer_alloc (UTIL_BUFFER_SIZE), nullptr);
    util_buffer_reset ();
    debug_trace = TRUE;
}

// The rows fix how a line is taken apart: "#" starts a comment wherever it stands, blanks around
// name and value are dropped, and the first "=" separates them. So "name = a b = c # x = y" stores
// "a b = c", while "na#me=data" shrinks to "na", which has no "=", and is refused.
TEST_F (Config, TokenisingALine)
{
    struct row
    {
        const char *line;
        boolean result;
        const char *stored; // nullptr: nothing is stored
    };
    // A line of the file that is neither blank, a comment nor name = value
    // is refused, as an unknown name is.
    const row rows [] = {
        {"name=data", TRUE, "data"},
        {"name=data # comment", TRUE, "data"},
        {"name=data# comment", TRUE, "data"},
        {"\t name=data", TRUE, "data"},
        {"\t name  =  data", TRUE, "data"},
        {"name = data \t ", TRUE, "data"},
        {"NAME=data", TRUE, "data"},
        {"name=d", TRUE, "d"},
        {"name = a b = c # x = y", TRUE, "a b = c"},
        {"name = ## two", FALSE, nullptr},
        {"", TRUE, nullptr},
        {"\t ", TRUE, nullptr},
        {"\t # comment", TRUE, nullptr},
        {"# name = data", TRUE, nullptr},
        {"name", FALSE, nullptr},
        {"name=", FALSE, nullptr},
        {"name= \t", FALSE, nullptr},
        {"name=#", FALSE, nullptr},
        {"name = # nothing", FALSE, nullptr},
        {"=data", FALSE, nullptr},
        {"  = data", FALSE, nullptr},
        {"na#me=data", FALSE, nullptr},
        {"x = 1", FALSE, nullptr},
        {"name data = x", FALSE, nullptr},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (std::string ("line <") + r.line + ">");
        // Puts "unset" back into data_name, so a row that stores nothing cannot pass on the
        // previous row's value.
        test_items_reset ();
        EXPECT_EQ (load (std::string (r.line) + "\r\n"), r.result);
        EXPECT_STREQ (data_name, r.stored != nullptr ? r.stored : "unset");
    }
}

TEST_F (Config, LineEndsBlankLinesCommentsAndLaterLinesWinning)
{
    // CR LF, a lone LF and a lone CR each end a line, and the mixed run in the middle yields blank
    // lines. If the lone CR were not a line end, "both=3" and "plain=4" would run together.
    EXPECT_TRUE (load ("time=1\r\nsize=2\nboth=3\rplain=4\r\n\r\n\n\r\n\r# comment\r\n  \t\nflag=yes"));
    EXPECT_EQ (data_time, 1);
    EXPECT_EQ (data_size, 2);
    EXPECT_EQ (data_both, 3);
    EXPECT_EQ (data_plain, 4);
    EXPECT_EQ (data_flag, TRUE) << "a last line without a line end";

    test_items_reset ();
    // Three assignments to one item, the last under a name in capitals, leave 3; the fourth is a
    // comment.
    EXPECT_TRUE (load ("time=1\ntime = 2\nTIME=3\n# time=4\n"));
    EXPECT_EQ (data_time, 3);

    test_items_reset ();
    // A file made of line ends alone loads successfully and leaves the value as it was reset.
    EXPECT_TRUE (load ("\n\r\n\r"));
    EXPECT_EQ (data_time, 0);
}

// Covers how digits, signs and unit letters combine, and where the result leaves the signed 32-bit
// range. Letters are allowed by the item's flags; where both kinds are, as in "both", "m" means 60
// and not 1048576.
TEST_F (Config, IntegerUnitsSignsAndValuesBeyond32Bits)
{
    struct row
    {
        const char *item;
        const char *value;
        boolean accepted;
        // Not compared for a refused row, where the marker set below must still be in place; the
        // zeros there are fillers.
        std::int32_t stored;
    };
    // Digits after a letter go on extending the number. "1m30" runs 1, 60, 603, 6030, and "1h1m1s"
    // runs 3600, 36001, 2160060, 21600601. Signs may stand anywhere among the digits and the last
    // one counts, so "1-2" is -12. The limits are met closely: "24855d" is 2147472000 and fits,
    // one day more does not; "35791394m1s" reaches 2147483640 and overflows with the next digit.
    const row rows [] = {
        {"time", "90", TRUE, 90},
        {"time", "2m", TRUE, 120},
        {"time", "1h", TRUE, 3600},
        {"time", "1d", TRUE, 86400},
        {"time", "10s", TRUE, 10},
        {"time", "3M", TRUE, 180},
        {"time", "1m30", TRUE, 6030},
        // A letter multiplies everything before it.
        {"time", "1h1m1s", TRUE, 21600601},
        {"time", "1k", FALSE, 0},
        {"time", "1b", FALSE, 0},
        {"size", "2m", TRUE, 2097152},
        {"size", "1K", TRUE, 1024},
        {"size", "1b", TRUE, 1},
        {"size", "1G", TRUE, 1073741824},
        // A value a signed 32-bit integer cannot hold is refused, never
        // wrapped: 2^31 only negated.
        {"size", "2g", FALSE, 0},
        {"size", "-2g", TRUE, -2147483647 - 1},
        {"size", "4g", FALSE, 0},
        {"size", "2147483647b", TRUE, 2147483647},
        {"size", "2097152k", FALSE, 0},
        {"size", "-2097152k", TRUE, -2147483647 - 1},
        {"size", "2097153k-", FALSE, 0},
        {"size", "1h", FALSE, 0},
        {"size", "1s", FALSE, 0},
        {"both", "2m", TRUE, 120},
        {"both", "1k", TRUE, 1024},
        {"both", "1h", TRUE, 3600},
        {"plain", "5", TRUE, 5},
        {"plain", "1m", FALSE, 0},
        {"plain", "1,2", FALSE, 0},
        {"plain", "5-", TRUE, -5},
        {"plain", "-+5", TRUE, 5},
        {"plain", "+-5", TRUE, -5},
        {"plain", "1-2", TRUE, -12},
        {"plain", "- 5", FALSE, 0},
        {"plain", "0x10", FALSE, 0},
        {"plain", "99999999999", FALSE, 0},
        {"plain", "99999999999999999999", FALSE, 0},
        {"plain", "4294967296", FALSE, 0},
        {"plain", "4294967297", FALSE, 0},
        {"plain", "2147483647", TRUE, 2147483647},
        {"plain", "2147483648", FALSE, 0},
        {"plain", "-2147483648", TRUE, -2147483647 - 1},
        {"plain", "2147483648-", TRUE, -2147483647 - 1},
        {"plain", "-2147483649", FALSE, 0},
        {"plain", "-99999999999", FALSE, 0},
        {"plain", "00000000000000000000042", TRUE, 42},
        {"time", "24855d", TRUE, 2147472000},
        {"time", "24856d", FALSE, 0},
        {"time", "596523h", TRUE, 2147482800},
        {"time", "596524h", FALSE, 0},
        {"time", "35791394m1s", FALSE, 0},
        {"ranged", "-1", TRUE, -1},
        {"ranged", "0", TRUE, 0},
        {"ranged", "1048576", TRUE, 1048576},
        {"ranged", "1024b", TRUE, 1024},
        {"ranged", "1024k", TRUE, 1048576},
        {"ranged", "1m", TRUE, 1048576},
        {"ranged", "-1m", TRUE, -1048576},
        {"ranged", "1048577", FALSE, 0},
        {"ranged", "-1048577", FALSE, 0},
        {"ranged", "a", FALSE, 0},
    };
    for (const row &r : rows)
    {
        const std::string line = std::string (r.item) + " = " + r.value;
        SCOPED_TRACE (line);
        test_items_reset ();
        // A marker that no row expects as a result, so a value left alone can be told from a
        // stored 0.
        const std::int32_t before = 777;
        // Looking the target up by name keeps the pointers out of the table. The marker has to be
        // stored after the reset, which would set it back to 0, and before the load.
        std::int32_t *stored = cfg_data_get (&test_config, r.item)->d_integer;
        *stored = before;
        EXPECT_EQ (load (line + "\n"), r.accepted);
        EXPECT_EQ (*stored, r.accepted ? r.stored : before);
    }
}

// The first letter decides, in either case: t and y give TRUE, f and n give FALSE, and the rest of
// the word is not checked, which is why "tomato" is accepted. "on", "1" and "0" begin with none of
// these letters and are refused.
TEST_F (Config, Booleans)
{
    struct row
    {
        const char *item;
        const char *value;
        boolean accepted;
        boolean stored;
    };
    const row rows [] = {
        {"flag", "t", TRUE, TRUE},      {"flag", "true", TRUE, TRUE},   {"flag", "Yes", TRUE, TRUE},
        {"flag", "Y", TRUE, TRUE},      {"flag", "tomato", TRUE, TRUE}, {"flag", "f", TRUE, FALSE},
        {"flag", "false", TRUE, FALSE}, {"flag", "no", TRUE, FALSE},    {"flag", "N", TRUE, FALSE},
        {"flag", "a", FALSE, 0},        {"flag", "1", FALSE, 0},        {"flag", "0", FALSE, 0},
        {"flag", "on", FALSE, 0},       {"strict", "yes", TRUE, TRUE},  {"strict", "no", FALSE, 0},
    };
    for (const row &r : rows)
    {
        const std::string line = std::string (r.item) + "=" + r.value;
        SCOPED_TRACE (line);
        test_items_reset ();
        // Neither TRUE nor FALSE, so a refused row that stored something would be noticed
        // whichever value it stored.
        const boolean before = 2;
        boolean *stored = cfg_data_get (&test_config, r.item)->d_boolean;
        *stored = before;
        EXPECT_EQ (load (line + "\n"), r.accepted);
        EXPECT_EQ (*stored, r.accepted ? r.stored : before);
    }
}

TEST_F (Config, StringsAreValidatedWholeAndStoredCutTo31Characters)
{
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ASSERT_EQ (forty.size (), 40u);
    // The blanks and the comment behind the value are gone before the validator is called;
    // otherwise seen would hold more than the forty characters.
    EXPECT_TRUE (load ("text = " + forty + "  # comment\n"));
    // Cutting happens at storing, after validation: ten digits and the letters a to u remain.
    EXPECT_EQ (std::string (data_text), forty.substr (0, 31));
    ASSERT_EQ (seen.size (), 1u);
    EXPECT_EQ (seen [0], forty) << "the validator sees the whole value";

    struct row
    {
        const char *value;
        boolean accepted;
    };
    const row rows [] = {{"dataA", TRUE},   {"dataB", TRUE},  {"otherC", TRUE}, {"DATAB", TRUE},
                         {"foobar", FALSE}, {"dataC", FALSE}, {"data", FALSE},  {"dataAA", FALSE}};
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.value);
        test_items_reset ();
        // "before" is not an accepted choice, so finding it afterwards proves that the refused
        // value was not stored.
        util_strcpy (data_choice, "before");
        EXPECT_EQ (load (std::string ("choice=") + r.value + "\n"), r.accepted);
        // An accepted word is stored in the file's spelling and not in the validator's: "DATAB"
        // stays "DATAB".
        EXPECT_STREQ (data_choice, r.accepted ? r.value : "before");
    }
}

// Elements are split at commas and validated from left to right until one is refused, so "xyz,gga"
// makes a single call. A comma at the end adds no element, but two in a row give an empty one, and
// blanks inside the list are kept, as in " zda".
TEST_F (Config, ListsAreValidatedElementByElement)
{
    // Forty characters without a comma reach the validator in two pieces, 31 and 9 long. This is
    // why call_list accepts runs of "a": both pieces must pass for the row to succeed.
    const std::string as (40, 'a');
    struct row
    {
        std::string value;
        boolean accepted;
        std::vector<std::string> calls;
    };
    const std::vector<row> rows{
        {"gga,zda", TRUE, {"gga", "zda"}},
        {"GGA", TRUE, {"GGA"}},
        {"zda,gga,rmc", TRUE, {"zda", "gga", "rmc"}},
        {"gga,zda,", TRUE, {"gga", "zda"}},
        {"gga,xyz", FALSE, {"gga", "xyz"}},
        {"xyz,gga", FALSE, {"xyz"}},
        {"gga,,zda", FALSE, {"gga", ""}},
        {"gga, zda", FALSE, {"gga", " zda"}},
        {as, TRUE, {std::string (31, 'a'), std::string (9, 'a')}},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.value);
        test_items_reset ();
        util_strcpy (data_list, "before");
        EXPECT_EQ (load ("list = " + r.value + "\n"), r.accepted);
        EXPECT_EQ (seen, r.calls);
        // The list is stored as one string, commas included, and cut at 31 characters like other
        // strings; "gga,zda," keeps its last comma.
        EXPECT_EQ (std::string (data_list), r.accepted ? r.value.substr (0, 31) : "before");
    }
}

// Each text has a good line, a bad one and another good one, so the three targets show how far the
// load got. What was stored before the failure is not rolled back.
TEST_F (Config, AFailingLineStopsTheLoad)
{
    struct row
    {
        const char *legend;
        const char *text;
    };
    const row rows [] = {
        {"unknown name", "time=1\nx = 1\nsize=2\n"},
        {"refused by the validator", "time=1\nranged=2000000\nsize=2\n"},
        {"refused by the decoder", "time=1\nranged=12q\nsize=2\n"},
        {"a name with a byte above 127", "time=1\nti\xe9me=1\nsize=2\n"},
        {"a value with a byte above 127", "time=1\nranged=1\xb2\nsize=2\n"},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        test_items_reset ();
        // The argument is valid by itself. That data_both stays 0 shows that arguments are looked
        // at after the whole file has been decoded.
        EXPECT_FALSE (load (r.text, {"--cfg_both=3"}));
        EXPECT_EQ (data_time, 1) << "lines before it keep their values";
        EXPECT_EQ (data_ranged, 0) << "the item keeps its value";
        EXPECT_EQ (data_size, 0) << "later lines are not applied";
        EXPECT_EQ (data_both, 0) << "the command line is not applied";
    }
}

TEST_F (Config, OutsideBytesGetAResult)
{
    struct row
    {
        const char *legend;
        std::string text;
        boolean result;
        std::int32_t time;
    };
    // Texts holding a NUL are built with an explicit length, because a string made from the bare
    // literal would end at the NUL. The line holding it is refused even if it is a comment, so
    // "time=5" after such a comment is not reached and the value stays 0; a "time=5" before it is
    // kept.
    const std::vector<row> rows{
        {"bytes above 127 in a comment", "# caf\xc3\xa9 \xff\ntime=5 # \x80\x81\n", TRUE, 5},
        {"a NUL in a value", std::string ("time=1\0 0\n", 10), FALSE, 0},
        {"a NUL in a comment", std::string ("# a\0b\ntime=5\n", 13), FALSE, 0},
        {"a NUL alone", std::string ("time=5\n\0\n", 9), FALSE, 5},
        {"a NUL as the last byte", std::string ("time=5\n\0", 8), FALSE, 5},
        {"control characters in a value", "time=5\x01\n", FALSE, 0},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        test_items_reset ();
        EXPECT_EQ (load (r.text), r.result);
        EXPECT_EQ (data_time, r.time);
    }
}

TEST_F (Config, AFileLineThatIsNoSettingIsRefusedWithItsLine)
{
    struct row
    {
        const char *legend;
        std::string text;
        const char *reason; // nullptr: taken
    };
    // The reason quotes the refused line without its leading blanks but with what follows, a
    // trailing tab or a comment included. The three bytes of a byte-order mark are skipped at the
    // start of the file alone; on a later line, or when incomplete, they count as part of the name
    // and make it unknown.
    const row rows [] = {
        {"no =", "time=1\n  format raw\t\nsize=2\n",
         "zendrel: TEST.CFG: 'format raw\t' is no setting (name = value)\n"},
        {"no value", "time=1\ntext =  # gone\n",
         "zendrel: TEST.CFG: 'text =  # gone' is no setting (name = value)\n"},
        {"no name", "time=1\r\n= 5\r\n", "zendrel: TEST.CFG: '= 5' is no setting (name = value)\n"},
        {"blanks and comments", "\t \n# text word\n  # = \ntime=1\n", nullptr},
        {"a byte-order mark at the start", "\xEF\xBB\xBFtime=1\n", nullptr},
        {"a byte-order mark before a comment", "\xEF\xBB\xBF# mine\r\ntime=1\n", nullptr},
        {"a byte-order mark alone", "\xEF\xBB\xBF", nullptr},
        {"a byte-order mark on a later line", "time=1\n\xEF\xBB\xBFsize=2\n",
         "zendrel: TEST.CFG: there is no setting '\xEF\xBB\xBFsize'\n"},
        {"half a byte-order mark", "\xEF\xBBtime=1\n",
         "zendrel: TEST.CFG: there is no setting '\xEF\xBBtime'\n"},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        test_items_reset ();
        // The reason outlives a load, so without this an accepted row would find the text of the
        // refused row before it.
        emu_halt_reason_clear ();
        const boolean result = load (r.text, {"--cfg_both=3"});
        EXPECT_EQ (result, r.reason == nullptr ? TRUE : FALSE);
        EXPECT_EQ (std::string (emu_halt_reason_line ()), r.reason == nullptr ? "" : r.reason);
        EXPECT_EQ (data_size, 0) << "later lines are not applied";
        EXPECT_EQ (data_both, r.reason == nullptr ? 3 : 0) << "the command line only after a good file";
        // Checks the value in rows where "time=1" is a setting of its own. The second condition
        // leaves out the row with half a byte-order mark, where the same characters are the tail
        // of an unknown name.
        if (r.text.find ("time=1") != std::string::npos && r.text.find ("\xBBtime") == std::string::npos)
        {
            EXPECT_EQ (data_time, 1);
        }
    }
}

TEST_F (Config, TracingNamesTheLineThatFailed)
{
    struct row
    {
        const char *legend;
        std::string text;
        std::vector<std::string> args;
        std::string message;
    };
    // "text=" and 59 characters make 64 behind the prefix, one more than an argument may have.
    const std::string long_arg = "--cfg_text=" + std::string (59, 'x');
    const std::vector<row> rows{
        {"refused value",
         "ranged = 2000000 # too big\n",
         {},
         "cfg_item_decode: refused value: <ranged>, <2000000>\n"},
        {"unknown name", "nosuch = 1\n", {}, "cfg_item_decode: unknown name: <nosuch>, <1>\n"},
        {"refused argument", "", {"--cfg_flag=maybe"}, "cfg_item_decode: refused value: <flag>, <maybe>\n"},
        {"argument too long",
         "",
         {long_arg},
         "cfg_args: refused argument longer than 63 characters: <" + long_arg + ">\n"},
        {"a NUL byte",
         std::string ("time=1\0 0\n", 10),
         {},
         "cfg_decode: refused a line holding a NUL byte: <time=1>\n"},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        host_write ("TEST.CFG", r.text);
        boolean result = TRUE;
        // The assignment runs inside the macro's lambda, which captures by reference, so result is
        // set here while the macro's own value is the printed text.
        const std::string out = CFG_TRACED (result = cfg_init_args (&test_config, r.args));
        EXPECT_FALSE (result);
        // Searched for, not compared as a whole, because the line about the loaded file is printed
        // too. That line appears even when decoding fails afterwards.
        EXPECT_NE (out.find (r.message), std::string::npos) << out;
        EXPECT_NE (out.find ("cfg_init: loaded config; filename = TEST.CFG, length = " +
                             std::to_string (r.text.size ()) + "\n"),
                   std::string::npos)
            << out;
    }

    host_write ("TEST.CFG", "time = 5m\nflag = no\ntext = word\n");
    const std::string out = CFG_TRACED (EXPECT_TRUE (cfg_init_args (&test_config)));
    // The whole trace of a good load, in the order of the work: the file's length (10 + 10 + 12 =
    // 32 bytes), then for each line its tokens and the decoded value, with "5m" shown as 300.
    EXPECT_EQ (out, "cfg_init: loaded config; filename = TEST.CFG, length = 32\n"
                    "cfg_item_decode: parsing tokens: <time>, <5m>\n"
                    "cfg_item_decode_integer: got '300'\n"
                    "cfg_item_decode: parsing tokens: <flag>, <no>\n"
                    "cfg_item_decode_boolean: got 'false'\n"
                    "cfg_item_decode: parsing tokens: <text>, <word>\n"
                    "cfg_item_decode_string: got 'word'\n");
}

// An argument behind the prefix is decoded like a piece of file text, so it may hold a comment or
// several lines. It differs from the file in one point: a setting without "=" or without a value
// is skipped here but refused there. Arguments are applied in order and the first failure ends the
// load, with earlier ones kept.
TEST_F (Config, CommandLineSettings)
{
    struct row
    {
        const char *legend;
        std::vector<std::string> args;
        boolean result;
        std::int32_t time;
    };
    // 5 + 58 characters, the longest text accepted behind the prefix; the next string is one
    // longer and is refused.
    const std::string text63 = "text=" + std::string (58, 't');
    const std::string text64 = "text=" + std::string (59, 't');
    const std::vector<row> rows{
        {"a setting", {"--cfg_time=5m"}, TRUE, 300},
        {"any letter case in the name", {"--cfg_TIME=2"}, TRUE, 2},
        {"among the emulator's options", {"-i", "card.img", "--", "--cfg_time=3", "-s", "9"}, TRUE, 3},
        {"a later argument wins", {"--cfg_time=1", "--cfg_time=2"}, TRUE, 2},
        {"two lines in one argument", {"--cfg_time=1\ntime=7 # seven"}, TRUE, 7},
        {"a comment only", {"--cfg_# time=1"}, TRUE, 0},
        {"unknown name", {"--cfg_unknown=1"}, FALSE, 0},
        {"the first failure ends it", {"--cfg_time=1", "--cfg_x=1", "--cfg_time=2"}, FALSE, 1},
        {"a failing second line", {"--cfg_time=1\r\nx=2"}, FALSE, 1},
        {"refused value", {"--cfg_ranged=1g"}, FALSE, 0},
        {"a value beyond 32 bits", {"--cfg_time=4294967297"}, FALSE, 0},
        {"a negative value beyond 32 bits", {"--cfg_time=-99999999999999999999"}, FALSE, 0},
        {"--cfgfoo is ignored", {"--cfgfoo", "--cfgtime=1"}, TRUE, 0},
        {"--config is ignored", {"--config"}, TRUE, 0},
        {"-cfg_ is ignored", {"-cfg_time=1"}, TRUE, 0},
        {"the prefix is exact", {"--CFG_time=1", "--Cfg_time=1"}, TRUE, 0},
        {"no = is skipped", {"--cfg_compress", "--cfg_time"}, TRUE, 0},
        {"no value is skipped", {"--cfg_time=", "--cfg_time= # none"}, TRUE, 0},
        {"the prefix alone", {"--cfg_", "--cfg-", "--cfg", "--", "-"}, TRUE, 0},
        {"other --cfg- arguments", {"--cfg-foo", "--cfg-time=1"}, TRUE, 0},
        {"63 characters behind the prefix", {"--cfg_" + text63, "--cfg_time=4"}, TRUE, 4},
        {"64 characters behind the prefix", {"--cfg_time=4", "--cfg_" + text64, "--cfg_time=5"}, FALSE, 4},
        {"a long argument that is no setting",
         {"--config=" + std::string (200, 'c'), "--cfg_time=6"},
         TRUE,
         6},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        test_items_reset ();
        // The empty file counts as present, so nothing is generated and a changed value can come
        // from the arguments alone.
        EXPECT_EQ (load ("", r.args), r.result);
        EXPECT_EQ (data_time, r.time);
    }
    test_items_reset ();
    EXPECT_TRUE (load ("", {"--cfg_" + text63}));
    EXPECT_EQ (std::string (data_text), std::string (31, 't'));
    test_items_reset ();
    EXPECT_FALSE (load ("", {"--cfg_" + text64}));
    EXPECT_STREQ (data_text, "unset") << "nothing is cut and applied";
    // An argument that is too long is turned down before it is decoded: the validator has not been
    // called. The 63 characters above did reach it and were cut to 31 when stored.
    EXPECT_TRUE (seen.empty ());
}

TEST_F (Config, TheArgumentVector)
{
    host_write ("TEST.CFG", "time=1\n");
    // No vector at all is a valid call, and the file is still loaded.
    EXPECT_TRUE (cfg_init (&test_config, 0, nullptr));
    EXPECT_EQ (data_time, 1);

    // Arrays rather than literals, because argv points to characters that may be changed.
    char a0 [] = "--cfg_time=2";
    char a1 [] = "--cfg_time=3";
    char a2 [] = "--cfg_x=1";
    // The null entry stands before an argument with an unknown name. With a count of 4 the load
    // still succeeds, which shows that the scan ends at the null and does not step over it.
    char *args [] = {a0, a1, nullptr, a2};
    struct row
    {
        const char *legend;
        int argc;
        char **argv;
        boolean result;
        std::int32_t time;
    };
    // A time of 1 comes from the file and means that no argument was used. A count of 1 reaches a0
    // and gives 2, a count of 2 reaches a1 as well and gives 3.
    const row rows [] = {
        {"no vector", 3, nullptr, TRUE, 1},
        {"no arguments", 0, args, TRUE, 1},
        {"a negative count", -1, args, TRUE, 1},
        {"the first argument (the program's name) counts too", 1, args, TRUE, 2},
        {"up to the count", 2, args, TRUE, 3},
        {"up to the first null entry", 4, args, TRUE, 3},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        test_items_reset ();
        EXPECT_EQ (cfg_init (&test_config, r.argc, r.argv), r.result);
        EXPECT_EQ (data_time, r.time);
    }
}

TEST_F (Config, TheCommandLineWinsOverTheFile)
{
    // The file is decoded first, storing 1 and 1024, and the argument then overwrites the time.
    // The size has no argument and keeps the file's value.
    EXPECT_TRUE (load ("time=1\nsize=1k\n", {"--cfg_time=2"}));
    EXPECT_EQ (data_time, 2);
    EXPECT_EQ (data_size, 1024);
    EXPECT_EQ (host_read ("TEST.CFG"), "time=1\nsize=1k\n") << "the file is not rewritten";
}

// An existing file of length 0 is not a missing one: no defaults are written into it, and the
// items stay as they were.
TEST_F (Config, AnEmptyFileKeepsTheDefaultsAndIsNotRewritten)
{
    host_write ("TEST.CFG", "");
    // The time is compared too, since writing the same empty content again would not show in the
    // text.
    const auto before = host_time ("TEST.CFG");
    EXPECT_TRUE (cfg_init_args (&test_config));
    EXPECT_EQ (host_read ("TEST.CFG"), "");
    EXPECT_EQ (host_time ("TEST.CFG"), before);
    EXPECT_STREQ (data_name, "unset");
    EXPECT_STREQ (data_list, "gga");
    EXPECT_EQ (data_strict, TRUE);
}

TEST_F (Config, AMissingFileIsWrittenWithTheDefaults)
{
    // The file gets the value from before the arguments are applied, 64, while the variable ends
    // with 128.
    EXPECT_TRUE (cfg_init_args (&selftest_config, {"--cfg_test_integer=128"}));
    EXPECT_EQ (host_read ("TESTCONF.TMP"), selftest_text) << "without the command line's values";
    EXPECT_EQ (selftest_integer, 128);

    // The written file sets every item to the value it was made from.
    selftest_boolean = FALSE;
    // The targets are moved away from the defaults before the second load, so that finding them
    // there again proves they were read from the generated file.
    selftest_integer = 0;
    util_strcpy (selftest_string, "otherC");
    EXPECT_TRUE (cfg_init_args (&selftest_config));
    EXPECT_EQ (selftest_boolean, TRUE);
    EXPECT_EQ (selftest_integer, 64);
    EXPECT_STREQ (selftest_string, "dataA");
    EXPECT_EQ (host_read ("TESTCONF.TMP"), selftest_text);
}

TEST_F (Config, TheGeneratedTextHoldsTheCurrentValues)
{
    // Neither TRUE nor FALSE, to see what the writer makes of it.
    selftest_boolean = 2;
    // Written as a difference because 2147483648 by itself does not fit a 32-bit int, and the
    // minus sign would be applied only after that.
    selftest_integer = -2147483647 - 1;
    util_strcpy (selftest_string, "otherC");
    EXPECT_TRUE (cfg_init_args (&selftest_config));
    std::string expected = selftest_text;
    // The counts are the lengths of the searched texts, 19, 17 and 19 characters; they have to
    // follow if a default in selftest_text changes.
    expected.replace (expected.find ("test_boolean = true"), 19, "test_boolean = false");
    expected.replace (expected.find ("test_integer = 64"), 17, "test_integer = -2147483648");
    expected.replace (expected.find ("test_string = dataA"), 19, "test_string = otherC");
    EXPECT_EQ (host_read ("TESTCONF.TMP"), expected) << "a boolean other than 1 is written as false";
}

TEST_F (Config, AFailingCommandLineWritesNothing)
{
    // The missing file is written only after the arguments have been accepted, even though its
    // text holds the values from before them.
    EXPECT_FALSE (cfg_init_args (&selftest_config, {"--cfg_unknown=1"}));
    EXPECT_FALSE (host_read ("TESTCONF.TMP").has_value ());
    // The failed call left no file, so this one generates it. The trace is a single line: the
    // generated text is not decoded in the same call.
    const std::string out = CFG_TRACED (EXPECT_TRUE (cfg_init_args (&selftest_config)));
    EXPECT_EQ (out, "cfg_init: default config; filename = TESTCONF.TMP, length = 298\n");
    EXPECT_EQ (host_read ("TESTCONF.TMP"), selftest_text);
}

// 0 when "--cfg-nowrite" in this letter case kept the missing file from
// being written and the load succeeded (run in a child: the switch stays
// off for the rest of the process).
int nowrite_keeps_the_file_missing (const std::string &argument, const std::string &dir)
{
    // The second argument shows that the switch stops the writing and nothing else: settings are
    // still applied.
    const boolean result = cfg_init_args (&selftest_config, {argument, "--cfg_test_integer=5"});
    const bool written = std::filesystem::exists (dir + "/TESTCONF.TMP");
    return (result && !written && selftest_integer == 5) ? 0 : 1;
}

TEST_F (Config, NowriteKeepsAMissingFileMissing)
{
    for (const char *argument : {"--cfg-nowrite", "--cfg-NOWRITE", "--cfg-NoWrite"})
    {
        SCOPED_TRACE (argument);
        // _Exit passes the function's result on as the child's exit status and runs no destructors
        // or exit handlers there, so the fixture's clean-up is left to the parent.
        EXPECT_EXIT (std::_Exit (nowrite_keeps_the_file_missing (argument, dir_.path ())),
                     testing::ExitedWithCode (0), "");
    }
    // Near misses of the switch: a longer word, the prefix for settings, capitals in the prefix, a
    // blank inside. They are ignored, so the file is written.
    for (const char *argument : {"--cfg-nowrites", "--cfg_nowrite", "--CFG-nowrite", "--cfg-no write"})
    {
        SCOPED_TRACE (argument);
        // The round before has written the file, and with a file present nothing would be
        // generated. Removing a file that does not exist, as in the first round, is no error.
        host_remove ("TESTCONF.TMP");
        EXPECT_TRUE (cfg_init_args (&selftest_config, {argument}));
        EXPECT_EQ (host_read ("TESTCONF.TMP"), selftest_text);
    }
}

TEST_F (Config, AFileLongerThanThePool)
{
    // 24575 bytes fit (one byte is kept for the terminating NUL).
    const unsigned int fits = UTIL_BUFFER_SIZE - 1;
    // Builds a text of exactly length bytes: head, comment lines, then tail. A round adds up to 70
    // "#" and a line end, and the last one is shortened to fit. With 72 bytes left it adds 71 and
    // then a bare line end. The loop condition leaves at least one byte to fill, so the unsigned
    // subtraction cannot wrap. Head and tail together must not be longer than length.
    const auto padded = [] (const std::string &head, unsigned int length, const std::string &tail)
    {
        std::string text = head;
        while (text.size () + tail.size () < length)
            text += std::string (std::min<std::size_t> (70, length - tail.size () - text.size () - 1), '#') +
                    "\n";
        return text + tail;
    };
    struct row
    {
        const char *legend;
        std::string text;
        std::int32_t time;
        std::int32_t size;
    };
    // The tails place the end of the pool at chosen spots. When "size=123" is the last thing that
    // fits and "456" follows, the line is dropped, as storing 123 would be wrong. If the file
    // itself ends there, or a line end was read, the line counts. A CR as the last byte is such a
    // line end, even with its LF left outside.
    const std::vector<row> rows{
        {"exactly what fits, no last line end", padded ("time=1\n", fits, "size=123456"), 1, 123456},
        {"a line cut at the end is skipped", padded ("time=1\n", fits, "size=123") + "456\n", 1, 0},
        {"a line ending exactly there", padded ("time=1\n", fits, "size=123456\n") + "time=2\n", 1, 123456},
        {"a CR LF split there", padded ("time=1\n", fits, "size=123456\r") + "\ntime=2\n", 1, 123456},
        {"lines beyond are not read", padded ("time=1\n", fits, "") + "time=2\nsize=3\n", 1, 0},
        {"one line longer than the pool", "time=9" + std::string (30000, '9') + "\n", 0, 0},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        test_items_reset ();
        // A file that is too long is no failure: what fits is applied and the load succeeds, even
        // if nothing but one cut line was read.
        EXPECT_TRUE (load (r.text));
        EXPECT_EQ (data_time, r.time);
        EXPECT_EQ (data_size, r.size);
    }
    test_items_reset ();
    host_write ("TEST.CFG", padded ("", fits, "size=123") + "456\n");
    const std::string out = CFG_TRACED (EXPECT_TRUE (cfg_init_args (&test_config)));
    EXPECT_NE (out.find ("cfg_init: loaded config; filename = TEST.CFG, length = 24575\n"
                         "cfg_init: config longer than 24575 bytes; skipped the line cut there\n"),
               std::string::npos)
        << out;
}

// Both ways through cfg_init are checked, loading a file and generating a missing one. After each,
// the whole pool must be available again.
TEST_F (Config, ThePoolIsBorrowedNotTaken)
{
    EXPECT_TRUE (load ("time=1\n"));
    EXPECT_NE (util_buffer_alloc (UTIL_BUFFER_SIZE), nullptr);
    // Releases the test's own allocation, which takes the whole pool and would leave nothing for
    // the next call to borrow.
    util_buffer_reset ();
    host_remove ("TEST.CFG");
    EXPECT_TRUE (cfg_init_args (&test_config));
    EXPECT_NE (util_buffer_alloc (UTIL_BUFFER_SIZE), nullptr);
    util_buffer_reset ();
}

TEST_F (Config, AnUndefinedTypeIsWrittenAsUndefinedAndRefused)
{
    cfg_data_integer_t value = 5;
    // The cast gives the item a type number that the decoder and the writer do not know. The
    // writer still produces a complete block, with the word "undefined" and nothing behind the
    // "=".
    const cfg_item_t items [] = {
        {"odd", nullptr, "?", static_cast<cfg_type_t> (7), 0, {.c_integer = nullptr}, {.d_integer = &value}}};
    const cfg_config_t config = {"ODD.CFG", "", "", items, 1};
    EXPECT_TRUE (cfg_init_args (&config));
    EXPECT_EQ (host_read ("ODD.CFG"), "\r\n# name: odd\r\n# type: undefined - ?\r\nodd = \r\n");
    // This call finds the file written just before. Its line "odd = " has no value, and a file
    // line without a value is refused.
    EXPECT_FALSE (cfg_init_args (&config, {"--cfg_odd=1"}));
    EXPECT_EQ (value, 5);
}

TEST_F (Config, Preconditions)
{
    // Each of the three descriptors breaks one rule and keeps the others, so the halt can be put
    // down to the condition named in the expectation.
    const cfg_config_t no_name = {nullptr, "", "", test_items, 1};
    const cfg_config_t no_items = {"X.CFG", "", "", nullptr, 1};
    const cfg_config_t zero_items = {"X.CFG", "", "", test_items, 0};
    EXPECT_HALT (static_cast<void> (cfg_init (nullptr, 0, nullptr)), "config != NULL");
    EXPECT_HALT (static_cast<void> (cfg_init (&no_name, 0, nullptr)), "config->filename != NULL");
    EXPECT_HALT (static_cast<void> (cfg_init (&no_items, 0, nullptr)), "config->item_list != NULL");
    EXPECT_HALT (static_cast<void> (cfg_init (&zero_items, 0, nullptr)),
                 "config->item_size > \\(unsigned char\\) 0");
    EXPECT_HALT (static_cast<void> (cfg_data_get (&test_config, nullptr)), "name != NULL");
    // An unknown name halts instead of returning null, so callers such as the table tests above
    // use the result without a check.
    EXPECT_HALT (static_cast<void> (cfg_data_get (&test_config, "nosuch")), "- FALSE");
    // Lookup by name ignores letter case, as decoding does.
    EXPECT_EQ (cfg_data_get (&test_config, "LiSt")->d_string, &data_list);
}

// ---------------------------------------------------------------------------
// On a card image made by mkfs.fat.

class ConfigImage : public FatVolume
{
  protected:
    // Resets the same globals as Config does. The card is not ready after this: a test first makes
    // an image, puts files on it if needed, and then mounts it.
    void SetUp () override
    {
        FatVolume::SetUp ();
        test_items_reset ();
        selftest_items_reset ();
    }
};

TEST_F (ConfigImage, TheGeneratedFileAsMtoolsReadsIt)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make (fat_geometries () [2]);
    mount ();
    EXPECT_TRUE (cfg_init_args (&selftest_config));
    // The volume is closed before the image is read and checked from the host's side; the other
    // image tests keep the same order.
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (image_.read ("TESTCONF.TMP"), selftest_text);
    std::string report;
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
}

TEST_F (ConfigImage, AFileWrittenByMtoolsIsLoaded)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make (fat_geometries () [0]);
    // Spans many clusters; the cut line at its end is skipped.
    std::string text = "time = 1m # one minute\r\n";
    // A padding line has 59 bytes, so the loop ends at least 42 bytes short of the pool's size.
    // That leaves room for the 16 bytes of the list line and for the run of "#" computed below.
    while (text.size () < UTIL_BUFFER_SIZE - 100)
        text += "# padding padding padding padding padding padding padding\r\n";
    text += "LIST = zda,rmc\r\n";
    // The 9 bytes kept free hold the line end and "size=123", so the readable part stops in the
    // middle of the number. The line is dropped and data_size stays 0.
    text += std::string (UTIL_BUFFER_SIZE - 1 - text.size () - 9, '#') + "\nsize=123456\n";
    ASSERT_TRUE (image_.write ("TEST.CFG", text));
    mount ();
    EXPECT_TRUE (cfg_init_args (&test_config));
    EXPECT_EQ (data_time, 60);
    EXPECT_STREQ (data_list, "zda,rmc");
    EXPECT_EQ (data_size, 0);
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
    EXPECT_EQ (image_.read ("TEST.CFG"), text);
}

// A descriptor whose text takes three 512-byte clusters.
cfg_data_boolean_t big_value = TRUE;
// With the lines around it the text comes to 1447 bytes, more than two clusters of 512 and less
// than three. The string must be defined before big_items, which keeps a pointer into it.
const std::string big_description (1400, 'd');
const cfg_item_t big_items [] = {{"big",
                                  big_description.c_str (),
                                  nullptr,
                                  t_boolean,
                                  0,
                                  {.c_boolean = nullptr},
                                  {.d_boolean = &big_value}}};
const cfg_config_t big_config = {"BIG.CFG", "", "", big_items, 1};

TEST_F (ConfigImage, AFileThatCannotBeWrittenWholeIsRemoved)
{
    SKIP_WITHOUT_FAT_TOOLS ();
    make (fat_geometries () [0]);
    const long free_clusters = image_.free_clusters ();
    // With two or fewer the difference below would be zero or negative, and a negative one would
    // turn into a huge size.
    ASSERT_GT (free_clusters, 2);
    ASSERT_TRUE (
        image_.write ("FILLER.BIN", std::string (static_cast<std::size_t> (free_clusters - 2) * 512, 'f')));
    // Confirms that the filler took what was planned. Two clusters remain and the file needs
    // three, so creating it can begin but cannot be completed.
    ASSERT_EQ (image_.free_clusters (), 2);
    mount ();
    EXPECT_FALSE (cfg_init_args (&big_config));
    EXPECT_EQ (fat_term (), FAT_ERROR_NONE);
    const std::vector<std::string> names = image_.list ();
    EXPECT_EQ (std::count (names.begin (), names.end (), "BIG.CFG"), 0);
    // The clusters taken for the partial file must be free again, not merely its directory entry
    // gone.
    EXPECT_EQ (image_.free_clusters (), 2);
    std::string report;
    EXPECT_TRUE (image_.fsck_clean (&report)) << report;
}
} // namespace
