// Self-test of the utility module, run in diagnostics mode.
#include <initializer_list>

#include "hal/mod_lpc21XXhal.h"
#include "util/mod_util.h"

namespace
{
// Checks the utility module group by group against fixed expected values, ending at the first
// failed check. The string, memory, bit-packing and name groups write into scratch memory passed
// in by util_test, while the timer group waits for real expiries and observes them through flags
// raised in interrupt context. A run leaves traces: the pool's first bytes are overwritten, the
// scheduler table is emptied and the random generator is reseeded.
volatile boolean util_test_flag_a = FALSE;
volatile boolean util_test_flag_b = FALSE;
volatile boolean util_test_trigger = FALSE;
unsigned int util_test_task_runs = 0;

// The token is the address of the flag to raise. Casting const away is allowed because the flags
// themselves are not const objects.
void util_test_timer_handler (const void *calltoken)
{
    util_flag_set (*static_cast<volatile boolean *> (const_cast<void *> (calltoken)), TRUE);
}

boolean util_test_task (const void *)
{
    util_test_task_runs++;
    return TRUE;
}

// Returns once both flags are up, in whichever order they rise, and idles between looks.
void util_test_wait (const volatile boolean &a, const volatile boolean &b)
{
    while (!util_flag_get (a) || !util_flag_get (b))
        lpc21XX_idle ();
}

// b is the expected text and sets the length. Its NUL is compared too, so "foobar" does not pass
// for "foo".
boolean util_test_equal (const char *a, const char *b)
{
    return util_memcmp (a, b, util_strlen (b) + 1U) == 0 ? TRUE : FALSE;
}

test_result_t util_test_strings (char *s)
{
    struct stratol_case
    {
        std::int32_t value;
        const char *text;
    };
    // Covers zero, both signs and the longest result, 11 characters for -2147483647.
    static constexpr stratol_case stratol_cases [] = {
        {0, "0"},
        {1, "1"},
        {-1, "-1"},
        {999999, "999999"},
        {1073741824, "1073741824"},
        {2147483647, "2147483647"},
        {-2147483647, "-2147483647"},
    };
    for (const stratol_case &c : stratol_cases)
    {
        TEST_CHECK (util_stratol (s, c.value) == util_strlen (c.text));
        TEST_CHECK (util_test_equal (s, c.text));
    }

    TEST_CHECK (util_strcpy (s, "foo") == 3U);
    TEST_CHECK (util_strcat (s, "bar") == 6U);
    TEST_CHECK (util_test_equal (s, "foobar"));
    TEST_CHECK (util_strpad (s, "foo", '0', 6) == 6U && util_test_equal (s, "000foo"));
    // A field shorter than the content: all three characters are written and 3 is returned, not 2.
    TEST_CHECK (util_strpad (s, "foo", '0', 2) == 3U && util_test_equal (s, "foo"));
    TEST_CHECK (util_strpad (s, "foo", '0', 3) == 3U && util_test_equal (s, "foo"));
    TEST_CHECK (util_strcpy (s, "foobar") == 6U && util_test_equal (s, "foobar"));
    TEST_CHECK (util_strend (s) == s + 6);
    TEST_CHECK (util_strlen (s) == 6U);
    TEST_CHECK (util_strlen ("") == 0U);

    struct strtol_case
    {
        const char *text;
        std::int32_t value;
    };
    // The last case has no leading digit and must give 0.
    static constexpr strtol_case strtol_cases [] = {
        {"0", 0},
        {"1", 1},
        {"-1", -1},
        {"+1", 1},
        {"999999", 999999},
        {"1073741824", 1073741824},
        {"2147483647", 2147483647},
        {"-2147483647", -2147483647},
        {"ABC", 0},
    };
    for (const strtol_case &c : strtol_cases)
        TEST_CHECK (util_strtol (c.text) == c.value);

    TEST_CHECK (util_strcmpi ("foo", "FOO"));
    TEST_CHECK (util_strcmpi ("foo", "foo"));
    TEST_CHECK (!util_strcmpi ("foo", "bar"));
    TEST_CHECK (util_strcmpix ("foo", "foo|bar", '|'));
    TEST_CHECK (util_strcmpix ("bar", "foo|bar", '|'));
    // A mere prefix of an item, and below an item with one letter too many, must both be refused.
    TEST_CHECK (!util_strcmpix ("fo", "foo|bar", '|'));
    TEST_CHECK (!util_strcmpix ("foob", "foo|bar", '|'));
    TEST_CHECK (util_strcmpix ("bar", "foo,bar", ','));
    return 0;
}

test_result_t util_test_memory (unsigned char *m)
{
    // Two adjacent blocks with different patterns show that the second fill leaves the first
    // alone, and give the compare a difference to find.
    util_memset (m, 0x55, 64);
    util_memset (m + 64, 0xAA, 64);
    for (unsigned int i = 0; i < 64U; i++)
        TEST_CHECK (m [i] == 0x55 && m [64U + i] == 0xAA);
    TEST_CHECK (util_memcmp (m, m + 64, 64) != 0);
    util_memcpy (m + 64, m, 64);
    TEST_CHECK (util_memcmp (m, m + 64, 64) == 0);
    return 0;
}

test_result_t util_test_binpack (unsigned char *b)
{
    util_memset (b, 0, 8);
    TEST_CHECK (util_binpack (b, 0, 0x12345678, 8) == 8U && b [0] == 0x78);
    // Only the low 24 bits, 0x345678, are packed, with the highest byte first.
    TEST_CHECK (util_binpack (b, 0, 0x12345678, 24) == 24U && b [0] == 0x34 && b [1] == 0x56 &&
                b [2] == 0x78);
    b [0] = 0x5F;
    // Offset 4 is the low half of the byte: the 5 in front is kept and F is replaced by the
    // value's low digit, 8.
    TEST_CHECK (util_binpack (b, 4, 0x12345678, 4) == 8U && b [0] == 0x58);
    b [0] = 0x8F;
    // The top three bits of 0x8F, 100, stay, and the value's first five bits, 00010, follow,
    // giving 0x82. The other bytes are shifted by three in the same way, and the value's last
    // three bits land in the fifth byte.
    TEST_CHECK (util_binpack (b, 3, 0x12345678, 32) == 35U);
    TEST_CHECK (b [0] == 0x82 && b [1] == 0x46 && b [2] == 0x8A && b [3] == 0xCF && b [4] == 0x00);
    b [0] = 0;
    unsigned int offs = 0;
    // Each returned offset feeds the next call, so 1, 0, 1, 1 fill the byte from the top: 10110000
    // is 0xB0.
    for (std::uint32_t bit : {1U, 0U, 1U, 1U})
        offs = util_binpack (b, offs, bit, 1);
    TEST_CHECK (offs == 4U && b [0] == 0xB0);
    return 0;
}

test_result_t util_test_names_fields (char *s)
{
    // Prefix and digits together fill eight characters: three letters leave room for five digits,
    // five letters for three.
    TEST_CHECK (util_test_equal (util_makenumberedfn (s, "ZZZ", "YYY", 0), "ZZZ00000.YYY"));
    TEST_CHECK (util_test_equal (util_makenumberedfn (s, "ZZZ", "YYY", 999), "ZZZ00999.YYY"));
    TEST_CHECK (util_test_equal (util_makenumberedfn (s, "ZZZZZ", "YYY", 999), "ZZZZZ999.YYY"));

    char field [8];
    // Size 4 is just enough for three characters and the NUL.
    const char *next = util_csv_field_extract ("foo,bar", field, 4);
    TEST_CHECK (next != NULL && util_test_equal (field, "foo") && util_test_equal (next, "bar"));
    // Here the field is too long, so it is cut to four characters.
    next = util_csv_field_extract ("foowoo,bar", field, 5);
    TEST_CHECK (next != NULL && util_test_equal (field, "foow"));
    // An empty field gives an empty string, yet the returned address is not NULL.
    next = util_csv_field_extract (",,,", field, 4);
    TEST_CHECK (next != NULL && field [0] == '\0');
    TEST_CHECK (util_csv_field_next ("foo,bar") != NULL);
    TEST_CHECK (util_csv_field_next (",,,") != NULL);
    return 0;
}

test_result_t util_test_timers_scheduler ()
{
    util_flag_set (util_test_flag_a, FALSE);
    util_flag_set (util_test_flag_b, FALSE);
    // The cast drops volatile to fit the token type; the handler restores it before writing. The
    // delays of 2 and 3 seconds put the second timer behind the first on the list.
    const util_timer_handle_t a =
        util_timer_create (util_test_timer_handler, const_cast<const boolean *> (&util_test_flag_a), 2);
    const util_timer_handle_t b =
        util_timer_create (util_test_timer_handler, const_cast<const boolean *> (&util_test_flag_b), 3);
    TEST_CHECK (UTIL_TIMER_HANDLE_VALID (a) && UTIL_TIMER_HANDLE_VALID (b) && a != b);
    util_test_wait (util_test_flag_a, util_test_flag_b);

    // Lowered before the restart; otherwise the second wait would return at once on the old flags.
    util_flag_set (util_test_flag_a, FALSE);
    util_flag_set (util_test_flag_b, FALSE);
    util_timer_restart (a);
    util_timer_restart (b);
    util_test_wait (util_test_flag_a, util_test_flag_b);
    util_timer_destroy (a);
    util_timer_destroy (b);

    // The new task must get position 0 and be the only one to run, so tasks registered earlier are
    // removed and not put back.
    while (util_scheduler_count () > 0)
        util_scheduler_destroy (0);
    util_test_task_runs = 0;
    util_flag_set (util_test_trigger, FALSE);
    const util_scheduler_handle_t task = util_scheduler_create (util_test_task, NULL, &util_test_trigger);
    TEST_CHECK (task == 0);
    // With the trigger low nothing runs, and the pass still reports TRUE.
    TEST_CHECK (util_scheduler_process ());
    TEST_CHECK (util_test_task_runs == 0U);
    util_flag_set (util_test_trigger, TRUE);
    TEST_CHECK (util_scheduler_process ());
    TEST_CHECK (util_test_task_runs == 1U && !util_flag_get (util_test_trigger));
    // The trigger was used up by the previous pass, so the count must stay at 1.
    TEST_CHECK (util_scheduler_process ());
    TEST_CHECK (util_test_task_runs == 1U);
    util_scheduler_destroy (task);
    TEST_CHECK (util_scheduler_count () == 0);
    return 0;
}

test_result_t util_test_rand_dates ()
{
    util_rand_seed (112312);
    unsigned int previous = util_rand ();
    for (unsigned int i = 0; i < 16U; i++)
    {
        const unsigned int value = util_rand ();
        TEST_CHECK (value != previous);
        previous = value;
    }
    TEST_CHECK (util_date_mjd (1980, 1, 1) == 0U);
    // 27 years of 365 days are 9855, plus 7 leap days from 1980 to 2004. For 2024 it is 16060 plus
    // 11.
    TEST_CHECK (util_date_mjd (2007, 1, 1) == 9862U);
    TEST_CHECK (util_date_mjd (2024, 1, 1) == 16071U);
    return 0;
}
} // namespace

test_result_t util_test ()
{
    // Scratch space is the pool itself; nothing is allocated from it.
    auto *const scratch = util_buffer_get ();
    // Both pointers address the same bytes, so the groups must run one after another and keep
    // nothing there between them.
    auto *const text = reinterpret_cast<char *> (scratch);
    test_result_t result = 0;
    if ((result = util_test_strings (text)) != 0 || (result = util_test_memory (scratch)) != 0 ||
        (result = util_test_binpack (scratch)) != 0 || (result = util_test_names_fields (text)) != 0 ||
        (result = util_test_timers_scheduler ()) != 0 || (result = util_test_rand_dates ()) != 0)
        return result;
    return 0;
}
