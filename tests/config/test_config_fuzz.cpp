// The settings file and the command line as outside input: random and
// damaged text must give a result, never an assertion or an access outside
// a buffer (this runs under AddressSanitizer too), and stored strings stay
// terminated within their 32 bytes.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "util/mod_util.h"

namespace
{
cfg_data_string_t fuzz_any;
cfg_data_string_t fuzz_list;
cfg_data_integer_t fuzz_time;
cfg_data_integer_t fuzz_size;
cfg_data_boolean_t fuzz_flag;

boolean fuzz_call_list (const char *value)
{
    return util_strcmpix (value, "gga|zda|rmc|***", '|');
}

boolean fuzz_call_size (std::int32_t value)
{
    return (value == 0 || (value >= 64 && value <= 24576)) ? TRUE : FALSE;
}

const cfg_item_t fuzz_items [] = {
    {"any", "any text", "string", t_string, 0, {.c_string = nullptr}, {.d_string = &fuzz_any}},
    {"list",
     "sentences",
     "rmc|gga|zda|***",
     t_string,
     f_list,
     {.c_string = fuzz_call_list},
     {.d_string = &fuzz_list}},
    {"time",
     "seconds",
     "1 ... [# secs, #m mins]",
     t_integer,
     f_time,
     {.c_integer = nullptr},
     {.d_integer = &fuzz_time}},
    {"size",
     "bytes",
     "0, 64 ... 24576",
     t_integer,
     f_size,
     {.c_integer = fuzz_call_size},
     {.d_integer = &fuzz_size}},
    {"flag", "a switch", "", t_boolean, 0, {.c_boolean = nullptr}, {.d_boolean = &fuzz_flag}},
};
const cfg_config_t fuzz_config = {"FUZZ.CFG", "# fuzz\n", "# end\n", fuzz_items, 5};

void fuzz_reset ()
{
    util_strcpy (fuzz_any, "any");
    util_strcpy (fuzz_list, "gga,zda");
    fuzz_time = 1;
    fuzz_size = 512;
    fuzz_flag = FALSE;
}

bool fuzz_strings_terminated ()
{
    return std::memchr (fuzz_any, '\0', sizeof (fuzz_any)) != nullptr &&
           std::memchr (fuzz_list, '\0', sizeof (fuzz_list)) != nullptr;
}

bool fuzz_values_unchanged ()
{
    return std::strcmp (fuzz_any, "any") == 0 && std::strcmp (fuzz_list, "gga,zda") == 0 && fuzz_time == 1 &&
           fuzz_size == 512 && fuzz_flag == FALSE;
}

// Every value that reaches an item passed its validator: the size is 0 or
// within 64 ... 24576, each whole element of the list (all but one cut at
// 31 characters) is one of the list's words, the switch is TRUE or FALSE.
void expect_values_valid ()
{
    EXPECT_TRUE (fuzz_size == 0 || (fuzz_size >= 64 && fuzz_size <= 24576)) << "size " << fuzz_size;
    EXPECT_TRUE (fuzz_flag == TRUE || fuzz_flag == FALSE) << "flag " << static_cast<int> (fuzz_flag);
    const std::string list (fuzz_list, strnlen (fuzz_list, sizeof (fuzz_list)));
    const bool cut = list.size () == sizeof (fuzz_list) - 1;
    std::size_t start = 0;
    while (start < list.size ())
    {
        const std::size_t end = std::min (list.find (',', start), list.size ());
        const std::string element = list.substr (start, end - start);
        if (end < list.size () || !cut)
        {
            EXPECT_TRUE (element == "gga" || element == "zda" || element == "rmc" || element == "***")
                << "list '" << list << "'";
        }
        start = end + 1;
    }
}

// Bytes that matter to the syntax come up more often than others.
char fuzz_byte (std::mt19937 &random)
{
    static const char syntax [] = "=#\r\n \t,-+0123456789smhdbkgtfyn";
    std::uniform_int_distribution<int> pick (0, 3), any (0, 255), some (0, sizeof (syntax) - 2);
    if (pick (random) == 0)
        return static_cast<char> (any (random));
    return syntax [some (random)];
}

class ConfigFuzz : public ConfigHostDir
{
  protected:
    // TRUE when every line of text is blank or a comment.
    static bool only_blanks_and_comments (const std::string &text)
    {
        std::size_t at = 0;
        while (at < text.size ())
        {
            const std::size_t end = std::min (text.find_first_of ("\r\n", at), text.size ());
            const std::size_t first = text.find_first_not_of (" \t", at);
            if (first < end && text [first] != '#')
                return false;
            at = end + 1;
        }
        return true;
    }

    // Loads text as the settings file: any text gives a result and leaves
    // every string terminated; a NUL byte refuses the file, and text without
    // "=" holds no setting: it is taken when its lines are blank or
    // comments, and refused otherwise.
    void load_and_judge (const std::string &text) const
    {
        fuzz_reset ();
        host_write ("FUZZ.CFG", text);
        const boolean result = cfg_init_args (&fuzz_config);
        ASSERT_TRUE (fuzz_strings_terminated ());
        expect_values_valid ();
        if (text.find ('\0') != std::string::npos)
        {
            EXPECT_FALSE (result) << "a NUL byte refuses the file";
        }
        else if (text.find ('=') == std::string::npos)
        {
            EXPECT_EQ (result, only_blanks_and_comments (text) ? TRUE : FALSE)
                << "without \"=\" no line is a setting";
            EXPECT_TRUE (fuzz_values_unchanged ());
        }
    }
};

TEST_F (ConfigFuzz, RandomTextGivesAResult)
{
    static const char *const names [] = {"any", "LIST", "time", "size", "Flag", "x", ""};
    std::mt19937 random (20261215);
    std::uniform_int_distribution<int> lines (0, 12), length (0, 40), name (0, 6), coin (0, 9);
    for (int round = 0; round < 500; round++)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::string text;
        const int count = lines (random);
        for (int l = 0; l < count; l++)
        {
            if (coin (random) < 7)
                text += std::string (names [name (random)]) + (coin (random) < 8 ? " = " : " ");
            const int n = length (random);
            for (int i = 0; i < n; i++)
                text += fuzz_byte (random);
            text += coin (random) < 5 ? "\r\n" : "\n";
        }
        load_and_judge (text);
    }
}

TEST_F (ConfigFuzz, DamagedGeneratedTextGivesAResult)
{
    fuzz_reset ();
    ASSERT_TRUE (cfg_init_args (&fuzz_config));
    const std::optional<std::string> generated = host_read ("FUZZ.CFG");
    ASSERT_TRUE (generated.has_value ());
    std::mt19937 random (7);
    std::uniform_int_distribution<std::size_t> where (0, generated->size () - 1);
    std::uniform_int_distribution<int> changes (1, 6), kind (0, 2);
    for (int round = 0; round < 500; round++)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::string text = *generated;
        const int n = changes (random);
        for (int i = 0; i < n; i++)
        {
            const std::size_t at = where (random) % text.size ();
            switch (kind (random))
            {
                case 0:
                    text [at] = fuzz_byte (random);
                    break;
                case 1:
                    text.insert (at, 1, fuzz_byte (random));
                    break;
                default:
                    text.erase (at, 1);
                    break;
            }
        }
        load_and_judge (text);
    }
}

TEST_F (ConfigFuzz, RandomArgumentsGiveAResult)
{
    host_write ("FUZZ.CFG", "");
    std::mt19937 random (99);
    std::uniform_int_distribution<int> count (0, 4), length (0, 90), prefix (0, 3), coin (0, 1), name (0, 4);
    static const char *const prefixes [] = {"--cfg_", "--cfg-", "--cfg", "-"};
    static const char *const names [] = {"any", "LIST", "time", "size", "Flag"};
    for (int round = 0; round < 2000; round++)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::vector<std::string> args;
        const int n = count (random);
        for (int a = 0; a < n; a++)
        {
            std::string arg = prefixes [prefix (random)];
            // Half the "--cfg_" ones name an item and give it a short value,
            // so that values reach the items.
            if (arg == prefixes [0] && coin (random) == 0)
                arg += std::string (names [name (random)]) + "=";
            const int l = arg.size () > 6 ? length (random) % 8 : length (random);
            for (int i = 0; i < l; i++)
            {
                const char c = fuzz_byte (random);
                arg += (c == '\0') ? '0' : c;
            }
            args.push_back (arg);
        }
        fuzz_reset ();
        const boolean result = cfg_init_args (&fuzz_config, args);
        ASSERT_TRUE (fuzz_strings_terminated ());
        expect_values_valid ();
        for (const std::string &arg : args)
        {
            if (arg.rfind ("--cfg_", 0) == 0 && arg.size () - 6 > 63)
            {
                EXPECT_FALSE (result) << "an argument too long is refused: " << arg;
            }
        }
    }
}
} // namespace
