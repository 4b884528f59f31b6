// Buffer pool, strings, CSV fields, numbered names, bit packing, dates,
// random numbers and the memory wrappers.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/emu_fixture.h"
#include "util/mod_util.h"

namespace
{
// Drives the utility module through its public calls and compares results, returned pointers and
// buffer contents with fixed values. Many tests loop over a table of rows, and the scoped trace
// names the row that failed. The fixture adds nothing to its base and also serves the halting
// tests, whose calls run in a child process because they end the program. The bit packing test
// draws its fields from the module's own random generator and reads them back with its own loop,
// so the packer is not checked against itself.
class Util : public EmuManual
{
};

TEST_F (Util, PoolHandsOutContiguousBlocksAndResetsWhole)
{
    unsigned char *const start = util_buffer_get ();
    EXPECT_EQ (util_buffer_len (), 24576U);
    // A request for 0 bytes returns the current position and takes nothing, which is why the
    // 5-byte block below still begins at start.
    EXPECT_EQ (util_buffer_alloc (0), start);
    unsigned char *const a = util_buffer_alloc (5);
    unsigned char *const b = util_buffer_alloc (7);
    EXPECT_EQ (a, start);
    EXPECT_EQ (b, start + 5);
    // The first two blocks used 5 + 7 = 12 bytes, so this one takes exactly the rest. After it 1
    // byte is refused, while 0 bytes still give the address just past the end.
    EXPECT_EQ (util_buffer_alloc (24576 - 12), start + 12);
    EXPECT_EQ (util_buffer_alloc (1), nullptr);
    EXPECT_EQ (util_buffer_alloc (0), start + 24576);
    util_buffer_reset ();
    EXPECT_EQ (util_buffer_alloc (24576), start);
    EXPECT_EQ (util_buffer_alloc (1), nullptr);
    util_buffer_reset ();
    // One byte more than the pool holds is refused whole. The request after it still gets the
    // start, so a refusal must leave the position alone.
    EXPECT_EQ (util_buffer_alloc (24577), nullptr);
    EXPECT_EQ (util_buffer_alloc (1), start);
}

TEST_F (Util, StringCopyAppendPadLengthEnd)
{
    char s [32];
    EXPECT_EQ (util_strcpy (s, "foo"), 3U);
    // The result is the length of the whole string, 3 + 3 = 6, not the number of characters
    // appended.
    EXPECT_EQ (util_strcat (s, "bar"), 6U);
    EXPECT_STREQ (s, "foobar");
    EXPECT_EQ (util_strend (s), s + 6);
    EXPECT_EQ (util_strlen (s), 6U);
    EXPECT_EQ (util_strcpy (s, ""), 0U);
    EXPECT_EQ (util_strend (s), s);

    // The length is a minimum, not a limit: "foo" padded to 6 gets three characters in front, and
    // padded to 2 it stays uncut. The value returned is the length of the result.
    struct
    {
        const char *content;
        char pad;
        unsigned int len;
        const char *expected;
    } const pads [] = {
        {"foo", '0', 6, "000foo"}, {"foo", '0', 2, "foo"},     {"foo", '0', 3, "foo"},
        {"", ' ', 2, "  "},        {"4193", '0', 6, "004193"},
    };
    for (const auto &row : pads)
    {
        SCOPED_TRACE (row.expected);
        EXPECT_EQ (util_strpad (s, row.content, row.pad, row.len), std::strlen (row.expected));
        EXPECT_STREQ (s, row.expected);
    }
}

TEST_F (Util, DecimalConversionBehavesLikeA32BitLong)
{
    // Both directions are checked on the same rows. INT32_MIN is among them because its positive
    // counterpart does not fit in 32 bits, so a conversion that merely negates the value first
    // would overflow.
    struct
    {
        std::int32_t value;
        const char *text;
    } const rows [] = {
        {0, "0"},
        {1, "1"},
        {-1, "-1"},
        {999999, "999999"},
        {1073741824, "1073741824"},
        {2147483647, "2147483647"},
        {-2147483647, "-2147483647"},
        {INT32_MIN, "-2147483648"},
    };
    char s [16];
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (util_stratol (s, row.value), std::strlen (row.text));
        EXPECT_STREQ (s, row.text);
        EXPECT_EQ (util_strtol (row.text), row.value);
    }

    // Parsing skips leading white space, takes one sign at most and stops at the first character
    // that is no digit; without digits the result is 0. Too large values wrap modulo 2^32 instead
    // of saturating: 4294967297 is 2^32 + 1 and gives 1, and 99999999999 less 23 times 2^32 leaves
    // 1215752191.
    struct
    {
        const char *text;
        std::int32_t value;
    } const parses [] = {
        {"+1", 1},
        {"ABC", 0},
        {"  -12x", -12},
        {"+", 0},
        {"", 0},
        {"\t\r\n 7", 7},
        {"-+5", 0},
        {"007", 7},
        {"12 34", 12},
        {"4294967297", 1},
        {"2147483648", INT32_MIN},
        {"99999999999", 1215752191},
        {"-2147483649", 2147483647},
    };
    for (const auto &row : parses)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (util_strtol (row.text), row.value);
    }
}

TEST_F (Util, CaseInsensitiveCompareAndListMembership)
{
    EXPECT_TRUE (util_strcmpi ("foo", "FOO"));
    EXPECT_TRUE (util_strcmpi ("", ""));
    EXPECT_FALSE (util_strcmpi ("foo", "bar"));
    EXPECT_FALSE (util_strcmpi ("foo", "foob"));
    EXPECT_FALSE (util_strcmpi ("foob", "foo"));
    EXPECT_FALSE (util_strcmpi ("[", "{")); // only a-z fold

    // A name must equal a whole element, so neither "fo" nor "foob" is found in "foo|bar". An
    // empty name is not found even where the list has an empty element. With ',' as the separator,
    // "file|pass" is a single element.
    struct
    {
        const char *name;
        const char *list;
        char sep;
        bool found;
    } const rows [] = {
        {"foo", "foo|bar", '|', true},
        {"bar", "foo|bar", '|', true},
        {"fo", "foo|bar", '|', false},
        {"foob", "foo|bar", '|', false},
        {"bar", "foo,bar", ',', true},
        {"tr", "trace|none", '|', false},
        {"traced", "trace|none", '|', false},
        {"TRACE", "none|trace", '|', true},
        {"", "a||b", '|', false},
        {"", "", '|', false},
        {"pass", "file,PASS", ',', true},
        {"file", "file|pass", ',', false},
        {"***", "gga,***", ',', true},
        {"b", "a|b|", '|', true},
        {"x", "|x", '|', true},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (std::string (row.name) + " in " + row.list);
        EXPECT_EQ (util_strcmpix (row.name, row.list, row.sep) == TRUE, row.found);
    }
}

TEST_F (Util, CsvFieldsWalkTextFieldByField)
{
    // The size counts the terminator, so 4 leaves room for three characters. A field that does not
    // fit is cut, and the returned address points at its unread rest: "foowoo,bar" with size 5
    // gives "foow" and offset 4, not the start of "bar". A field that just fits has its comma
    // skipped too. Size 1 stores nothing and makes no progress on a field with content.
    struct
    {
        const char *input;
        unsigned char size;
        const char *field;
        std::ptrdiff_t next; // offset of the returned address in input
    } const rows [] = {
        {"foo,bar", 4, "foo", 4},  {"foowoo,bar", 5, "foow", 4}, {",,,", 4, "", 1},     {",x", 4, "", 1},
        {"abcdef,x", 4, "abc", 3}, {"abc", 4, "abc", 3},         {"abc,", 4, "abc", 4}, {"ab", 1, "", 0},
        {"abc,x", 4, "abc", 4},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.input);
        char field [16];
        const char *next = util_csv_field_extract (row.input, field, row.size);
        ASSERT_NE (next, nullptr);
        EXPECT_STREQ (field, row.field);
        EXPECT_EQ (next - row.input, row.next);
    }
    // At the end of the text the result is null and the buffer keeps its old content, so a caller
    // must test the pointer before using the field.
    char untouched [4] = "zz";
    EXPECT_EQ (util_csv_field_extract ("", untouched, 4), nullptr);
    EXPECT_STREQ (untouched, "zz");

    const char *text = "abc";
    // The last field leads to the terminator, not to null; null comes from the call after that.
    EXPECT_EQ (util_csv_field_next (text), text + 3);
    EXPECT_EQ (util_csv_field_next (""), nullptr);
    text = "a,,b";
    EXPECT_EQ (util_csv_field_next (text), text + 2);
    EXPECT_EQ (util_csv_field_next (text + 2), text + 3);

    // Walking a sentence visits every field, empty ones included.
    std::vector<std::string> fields;
    char field [8];
    // Both conditions are needed, since a walk may end at the terminator without a null pointer.
    // The comma at the end leads straight there, so it gives no fifth, empty field.
    for (const char *p = "$GPGGA,1,,x,"; p != nullptr && *p != '\0';)
    {
        p = util_csv_field_extract (p, field, sizeof (field));
        fields.emplace_back (field);
    }
    EXPECT_EQ (fields, (std::vector<std::string>{"$GPGGA", "1", "", "x"}));
}

TEST_F (Util, NumberedNamesAreAlwaysEightDotThree)
{
    // The prefix is cut to 8 characters and the digits fill what it leaves, keeping the low ones
    // of the count: "ZZZZZ" leaves three, so 12345 becomes 345. Names therefore repeat, as with
    // "GPS", where 100000 gives the same digits as 0. The suffix is cut to three characters, and
    // the dot stays even when it is empty.
    struct
    {
        const char *prefix;
        const char *suffix;
        unsigned int count;
        const char *name;
    } const rows [] = {
        {"ZZZ", "YYY", 0, "ZZZ00000.YYY"},        {"ZZZ", "YYY", 999, "ZZZ00999.YYY"},
        {"ZZZZZ", "YYY", 999, "ZZZZZ999.YYY"},    {"ZZZZZ", "YYY", 12345, "ZZZZZ345.YYY"},
        {"ABCDEFGHIJ", "TXT", 7, "ABCDEFGH.TXT"}, {"", "TXT", 42, "00000042.TXT"},
        {"GPS", "TXT", 100000, "GPS00000.TXT"},   {"GPS", "", 1, "GPS00001."},
        {"TEST", "TMPX", 12, "TEST0012.TMP"},     {"", "", 4294967295U, "94967295."},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.name);
        // Eight characters, the dot, three of the suffix and the terminator make 13.
        char name [13];
        EXPECT_EQ (util_makenumberedfn (name, row.prefix, row.suffix, row.count), name);
        EXPECT_STREQ (name, row.name);
    }
}

TEST_F (Util, BinpackStoresMsbFirstAndClearsBehind)
{
    // The low nbits of the value are stored, and the rest of the last byte touched is cleared. In
    // "32 bits at 3" the byte 0x8F keeps its top bits 100 and takes the value's first five, 00010,
    // which makes 0x82. The last three bits land in the fifth byte, whose other bits become 0, and
    // the sixth keeps 0xAA. Fields must therefore be written in rising order: a later write at a
    // lower offset can wipe bits behind it.
    struct
    {
        const char *legend;
        std::array<unsigned char, 6> before;
        unsigned int offs;
        std::uint32_t value;
        unsigned int nbits;
        std::array<unsigned char, 6> after;
    } const rows [] = {
        {"8 bits at 0", {0xFF, 0xFF}, 0, 0x12345678, 8, {0x78, 0xFF}},
        {"24 bits at 0", {}, 0, 0x12345678, 24, {0x34, 0x56, 0x78}},
        {"4 bits at 4", {0x5F}, 4, 0x12345678, 4, {0x58}},
        {"32 bits at 3",
         {0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA},
         3,
         0x12345678,
         32,
         {0x82, 0x46, 0x8A, 0xCF, 0x00, 0xAA}},
        {"0 bits inside a byte", {0xFF, 0xFF}, 3, 0xFFFFFFFF, 0, {0xE0, 0xFF}},
        {"0 bits at a boundary", {0xFF, 0xFF}, 8, 0xFFFFFFFF, 0, {0xFF, 0xFF}},
        {"2 bits into the middle", {0x80}, 1, 0x3, 2, {0xE0}},
        {"across a byte", {0xFE}, 6, 0x1FF, 9, {0xFF, 0xFE}},
        {"32 bits at 0", {}, 0, 0xDEADBEEF, 32, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"high bits ignored", {}, 0, 0xFFFFFF01, 4, {0x10}},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.legend);
        auto data = row.before;
        EXPECT_EQ (util_binpack (data.data (), row.offs, row.value, row.nbits), row.offs + row.nbits);
        EXPECT_EQ (data, row.after);
    }
    std::array<unsigned char, 1> b{};
    unsigned int offs = 0;
    // The offset returned feeds the next call. The bits 1, 0, 1, 1 fill the byte from the top:
    // 1011 0000 is 0xB0.
    for (std::uint32_t bit : {1U, 0U, 1U, 1U})
        offs = util_binpack (b.data (), offs, bit, 1);
    EXPECT_EQ (offs, 4U);
    EXPECT_EQ (b [0], 0xB0);
}

TEST_F (Util, BinpackRoundTripsRandomFields)
{
    // Fields appended in order read back exactly, whatever their widths.
    std::array<unsigned char, 600> data{};
    std::vector<std::pair<std::uint32_t, unsigned int>> fields;
    util_rand_seed (4711);
    unsigned int offs = 0;
    // The last field starts at bit 3999 at the latest and has 32 bits at most, so the packed data
    // ends within 504 bytes of the 600.
    while (offs < 4000)
    {
        const unsigned int nbits = util_rand () % 33U;
        // One draw has 31 bits at most; the second, shifted up by 16, can set the top bit as well.
        const std::uint32_t value = util_rand () ^ (util_rand () << 16);
        offs = util_binpack (data.data (), offs, value, nbits);
        // Shifting a 32-bit 1 by 32 is undefined in C++, so the full width skips the mask.
        fields.emplace_back (nbits == 32 ? value : value & ((1U << nbits) - 1U), nbits);
    }
    unsigned int bit = 0;
    for (const auto &[value, nbits] : fields)
    {
        std::uint32_t read = 0;
        for (unsigned int i = 0; i < nbits; i++, bit++)
            read = (read << 1) | ((data [bit / 8] >> (7 - bit % 8)) & 1U);
        ASSERT_EQ (read, value);
    }
}

TEST_F (Util, DayNumbersCountFromNineteenEighty)
{
    // January 1st 1980 is day 0. That year is a leap year, so March 1st is 31 + 29 = 60 and
    // December 31st is 365. The rows around February 29th 2000 check that this century year counts
    // as a leap year too.
    struct
    {
        unsigned int year;
        unsigned char month, day;
        unsigned int mjd;
    } const rows [] = {
        {1980, 1, 1, 0},     {1980, 3, 1, 60},    {2007, 1, 1, 9862},
        {2024, 1, 1, 16071}, {2000, 2, 29, 7364}, {2000, 3, 1, 7365},
        {1980, 12, 31, 365}, {1981, 1, 1, 366},   {2099, 12, 31, 43829},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE (row.year * 10000 + row.month * 100U + row.day);
        EXPECT_EQ (util_date_mjd (row.year, row.month, row.day), row.mjd);
    }
}

TEST_F (Util, RandomNumbersFollowTheMinimalStandardGenerator)
{
    // The first value is the seed times 16807, here 112312 * 16807 = 1887627784, still below the
    // modulus 2^31 - 1.
    util_rand_seed (112312);
    EXPECT_EQ (util_rand (), 1887627784U);
    EXPECT_EQ (util_rand (), 584248557U);
    EXPECT_EQ (util_rand (), 1170263415U);
    // Zero is a fixed point of a generator that only multiplies. It shows here as the modulus
    // itself, which comes back on every call, so 0 is no useful seed.
    util_rand_seed (0);
    EXPECT_EQ (util_rand (), 2147483647U);
    EXPECT_EQ (util_rand (), 2147483647U);
    // The classic check value: seed 1, the 10 000th value.
    util_rand_seed (1);
    unsigned int value = 0;
    for (int i = 0; i < 10000; i++)
        value = util_rand ();
    EXPECT_EQ (value, 1043618065U);
}

TEST_F (Util, MemoryWrappers)
{
    std::array<unsigned char, 16> a{}, b{};
    EXPECT_EQ (util_memset (a.data (), 0x55, a.size ()), a.data ());
    EXPECT_EQ (util_memcpy (b.data (), a.data (), b.size ()), b.data ());
    EXPECT_EQ (util_memcmp (a.data (), b.data (), a.size ()), 0);
    // 0xAA must compare as greater than 0x55, so bytes count as unsigned; as signed ones they
    // would order the other way round.
    b [15] = 0xAA;
    EXPECT_LT (util_memcmp (a.data (), b.data (), a.size ()), 0);
    EXPECT_EQ (util_memcmp (a.data (), b.data (), 0), 0);
}

using UtilDeathTest = Util;

// The patterns quote the text of the checks in the module, so rewording a check there breaks the
// matching line here. The first pattern also covers the location, with the line number left open,
// and the final HALT.
TEST_F (UtilDeathTest, NullPointersAndBadArgumentsHalt)
{
    char s [16];
    EXPECT_HALT (util_strlen (nullptr), "assert\\[mod_util.cpp:[0-9]+\\] - content != NULL\n(.|\n)*HALT");
    EXPECT_HALT (util_strcpy (s, nullptr), "content != NULL");
    EXPECT_HALT (util_binpack (reinterpret_cast<unsigned char *> (s), 0, 0, 33),
                 "nbits <= \\(unsigned int\\) 32");
    EXPECT_HALT (util_csv_field_extract ("a", s, 0), "size > \\(unsigned char\\) 0");
    EXPECT_HALT (static_cast<void> (util_date_mjd (1979, 1, 1)), "year >= \\(unsigned int\\) 1980");
    EXPECT_HALT (static_cast<void> (util_date_mjd (1980, 13, 1)),
                 "month >= \\(unsigned char\\) 1 && month <= \\(unsigned char\\) 12");
    EXPECT_HALT (util_memcpy (nullptr, s, 1), "dst != NULL");
    EXPECT_HALT (util_memcpy (s, nullptr, 1), "src != NULL");
    unsigned char clock [6];
    EXPECT_HALT (util_clock_get (clock, 5), "length >= LPC21XX_RTC_ELEM_XX");
}

TEST_F (UtilDeathTest, AssertionsHaltSilentlyWhenNotTracing)
{
    // The statement runs in the child process, so the redirection and the cleared trace flag do
    // not reach other tests. With standard output joined to standard error, anything printed there
    // as well would break the match, which is anchored at both ends.
    EXPECT_DEATH (
        {
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
            debug_trace = FALSE;
            static_cast<void> (util_strlen (nullptr));
        },
        // Nothing on the trace; the reason alone, on standard error.
        "^zendrel: a fault of the program: its check '[a-z ]+!= NULL' failed at "
        "mod_util.cpp:[0-9]+\n\nHALT\n$");
}
} // namespace
