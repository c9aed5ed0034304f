// GoogleTest entry point of the tests that need no event loop; a run with skipped tests exits with
// the code CTest reports as skipped.
#include <gtest/gtest.h>

#include "testing/TestExit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return platform::testing::testExitCode(RUN_ALL_TESTS());
}
