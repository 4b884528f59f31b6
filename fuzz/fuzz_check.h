// A property a fuzz target checks: when it fails, the target reports it and
// ends as a crash, so that the fuzzer keeps the input.
#ifndef ZENDREL_FUZZ_FUZZ_CHECK_H
#define ZENDREL_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(expr)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
        {                                                                                                    \
            std::fprintf (stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #expr);            \
            std::abort ();                                                                                   \
        }                                                                                                    \
    } while (0)

#endif
