// Shared basics of the firmware: the truth type, self-test results, the
// assertion macro and the flag helpers for data shared with interrupt context.
#ifndef ZENDREL_UTIL_COMMON_H
#define ZENDREL_UTIL_COMMON_H

#include <cstddef>
#include <cstdint>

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

// Flags shared between the main thread and interrupt context (the timer
// thread or a signal handler on the host) are single bytes written whole.
// These helpers give them acquire/release ordering so the host build is free
// of data races; on the board they compile to plain byte accesses.
inline boolean util_flag_get (const volatile boolean &flag)
{
    return __atomic_load_n (&flag, __ATOMIC_ACQUIRE);
}

inline void util_flag_set (volatile boolean &flag, boolean value)
{
    __atomic_store_n (&flag, value, __ATOMIC_RELEASE);
}

#endif
