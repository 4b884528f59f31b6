// Shared basics of the firmware: the truth type, self-test results, the
// assertion macro and the flag helpers for data shared with interrupt context.
#ifndef ZENDREL_UTIL_COMMON_H
#define ZENDREL_UTIL_COMMON_H

#include <cstddef>
#include <cstdint>

// The board layer's flag accesses, chosen with the board.
#include "mod_lpc21XXcpu.h"

// Truth value of the firmware: one unsigned byte, TRUE or FALSE.
using boolean = unsigned char;
inline constexpr boolean TRUE = 1;
inline constexpr boolean FALSE = 0;

// Result of a module self-test: 0 when it passed, otherwise the source line
// of the check that failed.
using test_result_t = int;

// Assertion handler: prints "assert[file:line] - expression" when tracing and
// halts the board. Never returns.
[[noreturn]] void __assert (const char *filename, unsigned int fileline, const char *expression);

// Every precondition of the firmware goes through this macro. The expression
// text is printed as written in the source, so spacing inside it matters.
#define UTIL_ASSERT(expr) ((expr) ? static_cast<void> (0) : __assert (__FILE__, __LINE__, #expr))

// Self-test checks: return the line of the first failing check.
#define TEST_CHECK(expr)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            return __LINE__;                                                                                 \
    } while (0)

// Flags shared between the main program and interrupt context (the timer
// thread or the shutdown thread on the host) are single bytes written whole.
// Raising a flag publishes what was written before it to whoever sees it
// raised. How that is done is the processor's business: the board layer's
// flag accesses are real atomics on the host and volatile accesses behind a
// compiler barrier on the board.
inline boolean util_flag_get (const volatile boolean &flag)
{
    return lpc21XX_flag_load (flag);
}

inline void util_flag_set (volatile boolean &flag, boolean value)
{
    lpc21XX_flag_store (flag, value);
}

// A flag that is read and written like a plain boolean, every access going
// through util_flag_get and util_flag_set.
class util_flag_t
{
  public:
    constexpr explicit util_flag_t (boolean value) : value_ (value) {}
    util_flag_t (const util_flag_t &) = delete;
    util_flag_t &operator= (const util_flag_t &) = delete;

    operator boolean () const { return util_flag_get (value_); }
    boolean operator= (boolean value)
    {
        util_flag_set (value_, value);
        return value;
    }

  private:
    volatile boolean value_;
};

#endif
