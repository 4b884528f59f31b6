// Trace output, assertions, buffer pool, strings, CSV fields, numbered names,
// bit packing, dates, random numbers, memory wrappers and the clock reading.
#include "util/mod_util.h"

#include <array>
#include <cstdarg>
#include <cstring>

#include "hal/mod_lpc21XXhal.h"

// The string, packing and memory helpers work on storage the caller passes and check its pointers
// with UTIL_ASSERT, whose failure ends in __assert and halts the board. What lasts between calls
// is this flag, the pool's fill mark and the random number state; only the flag goes through the
// shared-flag accesses, so the other two must not be changed from two contexts at once. The
// copying helpers return the length without the closing NUL, which lets a caller append at that
// offset. Apart from util_csv_field_extract, the string writers take no destination size, so the
// room needed is the caller's to provide.
util_flag_t debug_trace{TRUE};

// Does not look at debug_trace; a caller that wants its output switchable tests the flag itself,
// as __assert does.
void util_printf (const char *format, ...)
{
    va_list args;
    va_start (args, format);
    lpc21XX_console_vprintf (format, args);
    va_end (args);
}

// Traces first, then hands over the reason, then halts, since nothing can be reported after the
// halt. Directories are stripped from the file name to keep the message short.
void __assert (const char *filename, unsigned int fileline, const char *expression)
{
    const char *base = std::strrchr (filename, '/');
    base = (base != NULL) ? base + 1 : filename;
    if (debug_trace)
        util_printf ("assert[%s:%d] - %s\n", base, static_cast<int> (fileline), expression);
    // The line's digits, by hand: nothing called here may assert again.
    char line [12];
    unsigned int at = sizeof line - 1U;
    line [at] = '\0';
    do
    {
        line [--at] = static_cast<char> ('0' + fileline % 10U);
        fileline /= 10U;
    } while (fileline != 0U && at > 0U);
    lpc21XX_halt_reason (LPC21XX_REASON_FAULT, base, line + at, expression);
    lpc21XX_halt ();
}

// ---------------------------------------------------------------------------
// Buffer pool.

namespace
{
// Only the start of the pool is aligned to 8. util_buffer_alloc does not round sizes, so after a
// block of 5 bytes the next begins at offset 5; a caller that needs alignment must ask for
// suitable sizes.
alignas (8) std::array<unsigned char, UTIL_BUFFER_SIZE> util_buffer_data;
// Never exceeds UTIL_BUFFER_SIZE, which keeps the subtraction in util_buffer_alloc from wrapping.
unsigned int util_buffer_offs = 0;
std::int32_t util_rand_value = 0;

// Changes ASCII letters only; other bytes come back as they are.
inline unsigned char util_upper (char c)
{
    const auto u = static_cast<unsigned char> (c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char> (u - ('a' - 'A')) : u;
}

inline boolean util_isblank (char c)
{
    return (c == ' ' || c == '\t' || c == '\r' || c == '\n') ? TRUE : FALSE;
}
} // namespace

// Blocks lie one after another and cannot be given back singly. Their contents are not cleared.
unsigned char *util_buffer_alloc (unsigned int size)
{
    // Compares with the space left instead of adding size to the offset, because that sum could
    // wrap for a huge size and appear to fit.
    if (size > UTIL_BUFFER_SIZE - util_buffer_offs)
        return NULL;
    unsigned char *block = util_buffer_data.data () + util_buffer_offs;
    util_buffer_offs += size;
    return block;
}

// Ends the life of all blocks at once: pointers handed out earlier will share their bytes with
// later blocks.
void util_buffer_reset ()
{
    util_buffer_offs = 0;
}

// Gives the whole pool whatever is allocated, so writing through it overwrites blocks in use.
// util_buffer_len is its size.
unsigned char *util_buffer_get ()
{
    return util_buffer_data.data ();
}

unsigned int util_buffer_len ()
{
    return UTIL_BUFFER_SIZE;
}

// ---------------------------------------------------------------------------
// Strings.

unsigned int util_strlen (const char *content)
{
    UTIL_ASSERT (content != NULL);
    unsigned int length = 0;
    while (content [length] != '\0')
        length++;
    return length;
}

char *util_strend (char *string)
{
    UTIL_ASSERT (string != NULL);
    while (*string != '\0')
        string++;
    return string;
}

// The NUL is copied by the loop condition itself, so string needs one byte more than the returned
// length.
unsigned int util_strcpy (char *string, const char *content)
{
    UTIL_ASSERT (string != NULL);
    UTIL_ASSERT (content != NULL);
    unsigned int length = 0;
    while ((string [length] = content [length]) != '\0')
        length++;
    return length;
}

unsigned int util_strcat (char *string, const char *content)
{
    UTIL_ASSERT (string != NULL);
    UTIL_ASSERT (content != NULL);
    const unsigned int start = util_strlen (string);
    return start + util_strcpy (string + start, content);
}

// Pads on the left: "42" with '0' and len 5 gives "00042". Content longer than len is copied in
// full, not cut. The padding is written before the copy, so content must not lie inside string.
unsigned int util_strpad (char *string, const char *content, char pad, unsigned int len)
{
    UTIL_ASSERT (string != NULL);
    UTIL_ASSERT (content != NULL);
    const unsigned int length = util_strlen (content);
    unsigned int offset = 0;
    while (offset + length < len)
        string [offset++] = pad;
    return offset + util_strcpy (string + offset, content);
}

// Digits come out lowest first and are then copied in reverse: -305 collects '5', '0', '3' and
// writes "-305", returning 4. The longest result, -2147483648, takes 12 bytes with its NUL.
unsigned int util_stratol (char *string, std::int32_t integer)
{
    UTIL_ASSERT (string != NULL);
    std::array<char, 12> digits;
    unsigned int count = 0;
    // The magnitude in unsigned arithmetic, so the most negative value works.
    std::uint32_t value =
        integer < 0 ? 0U - static_cast<std::uint32_t> (integer) : static_cast<std::uint32_t> (integer);
    // Runs at least once, so that 0 gives "0" and not an empty string.
    do
    {
        digits [count++] = static_cast<char> ('0' + value % 10U);
        value /= 10U;
    } while (value != 0U);
    unsigned int length = 0;
    if (integer < 0)
        string [length++] = '-';
    while (count > 0)
        string [length++] = digits [--count];
    string [length] = '\0';
    return length;
}

// Skips blanks, takes one optional sign and stops at the first character that is no digit: " -12x"
// gives -12. Text without digits gives 0, with no sign of failure.
std::int32_t util_strtol (const char *content)
{
    UTIL_ASSERT (content != NULL);
    while (util_isblank (*content))
        content++;
    boolean negative = FALSE;
    if (*content == '+' || *content == '-')
        negative = (*content++ == '-') ? TRUE : FALSE;
    // Unsigned accumulation wraps like the board's 32-bit long.
    std::uint32_t value = 0;
    while (*content >= '0' && *content <= '9')
        value = value * 10U + static_cast<std::uint32_t> (*content++ - '0');
    if (negative)
        value = 0U - value;
    return static_cast<std::int32_t> (value);
}

// Returns TRUE for equal names, unlike strcmp with its 0. The loop cannot run past the end of
// nameb, because its NUL differs from any character still left in namea.
boolean util_strcmpi (const char *namea, const char *nameb)
{
    UTIL_ASSERT (namea != NULL);
    UTIL_ASSERT (nameb != NULL);
    while (*namea != '\0' && util_upper (*namea) == util_upper (*nameb))
    {
        namea++;
        nameb++;
    }
    return (*namea == '\0' && *nameb == '\0') ? TRUE : FALSE;
}

// An item must match as a whole: "GP" in "GPS,GP" fails on the first item, since 'S' remains, and
// matches the second. An empty name matches nothing, not even an empty item.
boolean util_strcmpix (const char *name, const char *list, char sep)
{
    UTIL_ASSERT (name != NULL);
    UTIL_ASSERT (list != NULL);
    if (*name == '\0')
        return FALSE;
    for (;;)
    {
        const char *n = name;
        while (*n != '\0' && *list != '\0' && *list != sep && util_upper (*n) == util_upper (*list))
        {
            n++;
            list++;
        }
        if (*n == '\0' && (*list == '\0' || *list == sep))
            return TRUE;
        // Skips the rest of the failed item, so the next comparison starts at an item's beginning
        // and not in its middle.
        while (*list != '\0' && *list != sep)
            list++;
        if (*list == '\0')
            return FALSE;
        list++;
    }
}

// ---------------------------------------------------------------------------
// Comma-separated fields.

const char *util_csv_field_next (const char *input)
{
    UTIL_ASSERT (input != NULL);
    if (*input == '\0')
        return NULL;
    while (*input != '\0')
        if (*input++ == ',')
            return input;
    return input;
}

// Copies at most size - 1 characters. With size 4, "123,6" gives "123" and returns "6", but
// "12345,6" gives "123" and returns "45,6", still inside the same field; one call takes one field
// only if size covers the longest one and its NUL. At the end of input output is left unwritten.
const char *util_csv_field_extract (const char *input, char *output, unsigned char size)
{
    UTIL_ASSERT (input != NULL);
    UTIL_ASSERT (output != NULL);
    UTIL_ASSERT (size > (unsigned char) 0);
    if (*input == '\0')
        return NULL;
    unsigned int count = 0;
    while (*input != '\0' && *input != ',' && count + 1U < size)
        output [count++] = *input++;
    output [count] = '\0';
    if (*input == ',')
        input++;
    return input;
}

// ---------------------------------------------------------------------------
// Numbered 8.3 names.

char *util_makenumberedfn (char *string, const char *prefix, const char *suffix, unsigned int count)
{
    UTIL_ASSERT (string != NULL);
    UTIL_ASSERT (prefix != NULL);
    UTIL_ASSERT (suffix != NULL);
    unsigned int length = 0;
    while (length < 8U && prefix [length] != '\0')
    {
        string [length] = prefix [length];
        length++;
    }
    // Digits fill from the right up to the prefix and higher ones are dropped: with "GPS", 123456
    // becomes GPS23456. A prefix of eight characters leaves no room for a number.
    for (unsigned int position = 8; position > length; position--)
    {
        string [position - 1U] = static_cast<char> ('0' + count % 10U);
        count /= 10U;
    }
    string [8] = '.';
    unsigned int extension = 0;
    while (extension < 3U && suffix [extension] != '\0')
    {
        string [9U + extension] = suffix [extension];
        extension++;
    }
    string [9U + extension] = '\0';
    return string;
}

// ---------------------------------------------------------------------------
// Bit packing, most significant bit first.

unsigned int util_binpack (unsigned char *data, unsigned int offs, std::uint32_t integer, unsigned int nbits)
{
    UTIL_ASSERT (data != NULL);
    UTIL_ASSERT (nbits <= (unsigned int) 32);
    const unsigned int end = offs + nbits;
    unsigned int coffs = offs / 8U;
    const unsigned int boffs = offs % 8U;
    unsigned int remaining = nbits;
    // The value's bits above nbits are ignored; keep the rest left-aligned
    // in a 64-bit word so that shifts of 32 are well defined.
    const std::uint64_t value = nbits == 0U ? 0U : (static_cast<std::uint64_t> (integer) << (64U - nbits));
    unsigned int taken = 0; // bits of value already stored
    auto next_bits = [&] (unsigned int count) -> unsigned int
    {
        // count must not be 0, since a shift by 64 is undefined; that is why the callers handle an
        // empty value apart.
        const auto bits = static_cast<unsigned int> ((value << taken) >> (64U - count));
        taken += count;
        return bits;
    };
    if (boffs != 0U)
    {
        // Keeps the bits already packed above the offset and clears those below: with boffs 3, the
        // top three stay.
        const auto kept = static_cast<unsigned int> (data [coffs] & (0xFFU << (8U - boffs)));
        const unsigned int room = 8U - boffs;
        if (nbits <= room)
        {
            const unsigned int bits = nbits == 0U ? 0U : next_bits (nbits) << (room - nbits);
            data [coffs] = static_cast<unsigned char> (kept | bits);
            return end;
        }
        data [coffs++] = static_cast<unsigned char> (kept | next_bits (room));
        remaining -= room;
    }
    while (remaining >= 8U)
    {
        data [coffs++] = static_cast<unsigned char> (next_bits (8U));
        remaining -= 8U;
    }
    if (remaining > 0U)
        data [coffs] = static_cast<unsigned char> (next_bits (remaining) << (8U - remaining));
    return end;
}

// ---------------------------------------------------------------------------
// Dates and random numbers.

unsigned int util_date_mjd (unsigned int year, unsigned char month, unsigned char day)
{
    UTIL_ASSERT (year >= (unsigned int) 1980);
    UTIL_ASSERT (month >= (unsigned char) 1 && month <= (unsigned char) 12);
    UTIL_ASSERT (day >= (unsigned char) 1 && day <= (unsigned char) 31);
    std::uint32_t y = year;
    std::uint32_t m = month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year and out of the month formula's way.
    if (m <= 2U)
    {
        y -= 1U;
        m += 12U;
    }
    return static_cast<unsigned int> ((1461U * y + 7012800U) / 4U + (153U * m - 457U) / 5U + day - 2476336U);
}

// Seeds from 1 to 2147483646 start the full sequence, and the same seed repeats it.
void util_rand_seed (unsigned int seed)
{
    util_rand_value = static_cast<std::int32_t> (seed);
}

unsigned int util_rand ()
{
    // Park and Miller's minimal standard generator, with Schrage's
    // decomposition so that no product leaves 32 bits.
    const std::int32_t x = util_rand_value;
    std::int32_t t = 16807 * (x % 127773) - 2836 * (x / 127773);
    // Brings the difference back into range: a state of 127773 gives -2836, which becomes
    // 2147480811.
    if (t <= 0)
        t += 2147483647;
    util_rand_value = t;
    return static_cast<unsigned int> (t);
}

// ---------------------------------------------------------------------------
// Memory.

void *util_memcpy (void *dst, const void *src, std::size_t len)
{
    UTIL_ASSERT (dst != NULL);
    UTIL_ASSERT (src != NULL);
    return std::memcpy (dst, src, len);
}

void *util_memset (void *dst, int chr, std::size_t len)
{
    UTIL_ASSERT (dst != NULL);
    return std::memset (dst, chr, len);
}

int util_memcmp (const void *dst, const void *src, std::size_t len)
{
    UTIL_ASSERT (dst != NULL);
    UTIL_ASSERT (src != NULL);
    return std::memcmp (dst, src, len);
}

// ---------------------------------------------------------------------------
// Clock reading for time stamps.

void util_clock_get (unsigned char *buffer, unsigned int length)
{
    UTIL_ASSERT (buffer != NULL);
    UTIL_ASSERT (length >= LPC21XX_RTC_ELEM_XX);
    lpc21XX_rtc_t clock;
    lpc21XX_rtc_get (&clock);
    util_memcpy (buffer, clock.e, LPC21XX_RTC_ELEM_XX);
}
