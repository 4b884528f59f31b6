// The module's self-test, on a descriptor of its own that is never written
// to the card.
#include "config/mod_config_int.h"

using namespace cfg;

namespace
{
// The three start values must match the ones spelled out in cfg_test_text, because cfg_encode
// writes whatever the variables hold at that moment.
cfg_data_boolean_t cfg_data_test_boolean = TRUE;
cfg_data_integer_t cfg_data_test_integer = 64;
cfg_data_string_t cfg_data_test_string = "dataA";

// Accepts both values, so a refused boolean can only come from the decoder's own check of the
// first letter.
boolean cfg_test_call__boolean (boolean value)
{
    static_cast<void> (value);
    return TRUE;
}

boolean cfg_test_call__integer (std::int32_t value)
{
    // The limits are 1m either way, 1024 * 1024 = 1048576. 1048577 is a valid number to the
    // decoder and is refused only here, before anything is stored.
    return (value >= -1048576 && value <= 1048576) ? TRUE : FALSE;
}

boolean cfg_test_call__string (const char *value)
{
    return util_strcmpix (value, "dataA|dataB|otherC", '|');
}

// The order counts twice: cfg_encode writes the blocks in table order, and cfg_test picks its
// items by index 0, 1 and 2. f_size lets test_integer take the units b, k, m and g but not h.
// test_string has NULL descriptions, so its block goes without the " - " parts, and no f_list, so
// its validator gets the whole value at once.
const cfg_item_t cfg_test_item_list [] = {
    {"test_boolean",
     "test option boolean",
     "test description boolean",
     t_boolean,
     0,
     {.c_boolean = cfg_test_call__boolean},
     {.d_boolean = &cfg_data_test_boolean}},
    {"test_integer",
     "test option integer",
     "test description integer",
     t_integer,
     f_size,
     {.c_integer = cfg_test_call__integer},
     {.d_integer = &cfg_data_test_integer}},
    {"test_string",
     NULL,
     NULL,
     t_string,
     0,
     {.c_string = cfg_test_call__string},
     {.d_string = &cfg_data_test_string}},
};

// Header and footer start with "#", so cfg_decode passes over them as comments when the generated
// text is read back.
const cfg_config_t cfg_test_config = {"TESTCONF.TMP", "# header\n", "# footer\n", cfg_test_item_list,
                                      sizeof (cfg_test_item_list) / sizeof (cfg_test_item_list [0])};

constexpr char cfg_test_text [] = "# header\n"
                                  "\r\n# name: test_boolean - test option boolean"
                                  "\r\n# type: boolean - test description boolean"
                                  "\r\ntest_boolean = true\r\n"
                                  "\r\n# name: test_integer - test option integer"
                                  "\r\n# type: integer - test description integer"
                                  "\r\ntest_integer = 64\r\n"
                                  "\r\n# name: test_string"
                                  "\r\n# type: string"
                                  "\r\ntest_string = dataA\r\n"
                                  "# footer\n";
static_assert (sizeof (cfg_test_text) - 1U == 298U);

void cfg_test_defaults ()
{
    cfg_data_test_boolean = TRUE;
    cfg_data_test_integer = 64;
    static_cast<void> (util_strcpy (cfg_data_test_string, "dataA"));
}

boolean cfg_test_equal (const char *a, const char *b)
{
    // Comparing the lengths first keeps util_memcmp inside both strings and makes a mere prefix,
    // such as "data" for "dataA", unequal.
    const unsigned int length = util_strlen (a);
    return (length == util_strlen (b) && util_memcmp (a, b, length) == 0) ? TRUE : FALSE;
}

// TRUE when line tokenises as a setting with the given name and value.
boolean cfg_test_tokens (const char *line, const char *name, const char *data)
{
    // The tokeniser puts its NULs into the line itself, so it gets a writable copy instead of the
    // literal. A test line may have at most 63 characters.
    char copy [CFG_ARGUMENT_SIZE];
    static_cast<void> (util_strcpy (copy, line));
    char *name_r = NULL;
    char *data_r = NULL;
    if (!cfg_item_decode_detokenise (copy, &name_r, &data_r))
        return (name == NULL) ? TRUE : FALSE;
    // A NULL name stands for a line that must be rejected; testing it first keeps NULL out of
    // cfg_test_equal when such a line is tokenised after all.
    return (name != NULL && cfg_test_equal (name_r, name) && cfg_test_equal (data_r, data)) ? TRUE : FALSE;
}

struct cfg_test_integer_case_t
{
    const char *data;
    boolean accepted;
    // Looked at only when accepted is TRUE.
    cfg_data_integer_t value;
};
} // namespace

test_result_t cfg_test ()
{
    const cfg_config_t *config = &cfg_test_config;
    cfg_test_defaults ();

    // The generated text, and decoding it again.
    char *buffer = reinterpret_cast<char *> (util_buffer_alloc (8192));
    TEST_CHECK (buffer != NULL);
    unsigned int length = 0;
    TEST_CHECK (cfg_encode (config, buffer, 8192, &length));
    TEST_CHECK (length == sizeof (cfg_test_text) - 1U);
    // The size compared includes the final NUL, so this also checks that the text is terminated.
    // It has to come before cfg_decode, which overwrites line ends in the buffer with NULs.
    TEST_CHECK (util_memcmp (buffer, cfg_test_text, sizeof (cfg_test_text)) == 0);
    // Each variable gets a value other than the one in the text, so the checks below pass only if
    // decoding really stored all three.
    cfg_data_test_boolean = FALSE;
    cfg_data_test_integer = 0;
    static_cast<void> (util_strcpy (cfg_data_test_string, "otherC"));
    TEST_CHECK (cfg_decode (config, buffer, length, config->filename));
    TEST_CHECK (cfg_data_test_boolean == TRUE);
    TEST_CHECK (cfg_data_test_integer == 64);
    TEST_CHECK (cfg_test_equal (cfg_data_test_string, "dataA"));

    // The tokeniser.
    static const char *const settings [] = {"name=data", "name=data # comment", "name=data# comment",
                                            "\t name=data", "\t name  =  data"};
    for (const char *line : settings)
        TEST_CHECK (cfg_test_tokens (line, "name", "data"));
    // Each is rejected for its own reason: "name" has no "=", "name=#" has only a comment where
    // the value belongs, and "=data" has no name.
    static const char *const others [] = {"", "\t ", "\t # comment", "name", "name=", "name=#", "=data"};
    for (const char *line : others)
        TEST_CHECK (cfg_test_tokens (line, NULL, NULL));

    // The value decoders.
    const cfg_item_t *item_boolean = &cfg_test_item_list [0];
    const cfg_item_t *item_integer = &cfg_test_item_list [1];
    const cfg_item_t *item_string = &cfg_test_item_list [2];
    // A sign counts wherever it stands and the last one wins, so "5-" gives -5 and "-+5" gives 5.
    // "1024k" is 1024 * 1024 = 1048576, just within the validator's limit.
    static const cfg_test_integer_case_t integers [] = {
        {"-1", TRUE, -1},        {"0", TRUE, 0},           {"1048576", TRUE, 1048576},
        {"1024b", TRUE, 1024},   {"1024k", TRUE, 1048576}, {"1m", TRUE, 1048576},
        {"-1m", TRUE, -1048576}, {"5-", TRUE, -5},         {"-+5", TRUE, 5},
        {"1048577", FALSE, 0},   {"a", FALSE, 0},          {"1h", FALSE, 0},
    };
    for (const cfg_test_integer_case_t &c : integers)
    {
        // 12345 is no case's result, so finding it afterwards shows that a refused value left the
        // variable alone.
        cfg_data_test_integer = 12345;
        TEST_CHECK (cfg_item_decode_integer (item_integer, c.data) == c.accepted);
        TEST_CHECK (*cfg_data_get (config, "test_integer")->d_integer == (c.accepted ? c.value : 12345));
    }
    static const char *const trues [] = {"t", "true", "Yes"};
    static const char *const falses [] = {"f", "false", "no"};
    for (const char *data : trues)
    {
        cfg_data_test_boolean = FALSE;
        TEST_CHECK (cfg_item_decode_boolean (item_boolean, data));
        // The upper-case name checks that the lookup ignores letter case.
        TEST_CHECK (*cfg_data_get (config, "TEST_BOOLEAN")->d_boolean == TRUE);
    }
    for (const char *data : falses)
    {
        cfg_data_test_boolean = TRUE;
        TEST_CHECK (cfg_item_decode_boolean (item_boolean, data));
        TEST_CHECK (*cfg_data_get (config, "test_boolean")->d_boolean == FALSE);
    }
    cfg_data_test_boolean = TRUE;
    TEST_CHECK (!cfg_item_decode_boolean (item_boolean, "a"));
    TEST_CHECK (cfg_data_test_boolean == TRUE);
    static const char *const accepted [] = {"dataA", "dataB", "otherC"};
    for (const char *data : accepted)
    {
        TEST_CHECK (cfg_item_decode_string (item_string, data));
        TEST_CHECK (cfg_test_equal (*cfg_data_get (config, "test_string")->d_string, data));
    }
    // The loop above ends with "otherC", which therefore has to survive each refusal here.
    // Changing the last accepted value means changing this check too.
    static const char *const refused [] = {"foobar", "dataC", "data"};
    for (const char *data : refused)
    {
        TEST_CHECK (!cfg_item_decode_string (item_string, data));
        TEST_CHECK (cfg_test_equal (*cfg_data_get (config, "test_string")->d_string, "otherC"));
    }

    cfg_test_defaults ();
    util_buffer_reset ();
    return 0;
}
