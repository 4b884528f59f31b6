// Test entry point: death tests re-run the test binary ("threadsafe"), since
// the emulated board runs a timer thread. Where the test binary needs an
// emulator to run, the re-run goes through it as well.
#include <gtest/gtest.h>

#include "support/process.h"

int main (int argc, char **argv)
{
    testing::InitGoogleTest (&argc, argv);
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    testing::internal::SetInjectableArgvs (emulated_command (testing::internal::GetArgvs ()));
    return RUN_ALL_TESTS ();
}
