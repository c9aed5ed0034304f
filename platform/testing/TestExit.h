#pragma once

#include <gtest/gtest.h>

namespace platform::testing {

// The exit code CTest reads as "skipped" (SKIP_RETURN_CODE of every test).
inline constexpr int kSkippedExitCode = 77;

// What a test program returns: RUN_ALL_TESTS()'s result, except that a run in which nothing failed
// but tests were skipped says so, so that CTest reports it as skipped rather than passed.
inline int testExitCode(int runAllTestsResult) {
    if (runAllTestsResult == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return kSkippedExitCode;
    }
    return runAllTestsResult;
}

}  // namespace platform::testing
