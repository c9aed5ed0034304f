// The entry point of every test program: the program's set-up (makeTestProgram), GoogleTest, and an
// exit code CTest reads truthfully: 77 ("skipped") when tests were skipped and none failed, and a
// failure when the command line's filter named no test (a renamed case must not pass as an empty
// run).
#include <gtest/gtest.h>

#include <cstdio>

#include "testing/TestExit.h"
#include "testing/TestMain.h"

// The name the build asks every test program's linker for (orbis_add_test_main): it brings this
// file in even when a program has a main of its own, which then fails to link instead of running
// without the exit code above.
extern "C" int orbis_test_main(int argc, char** argv) {
    int result = 0;
    {
        const auto program = platform::testing::makeTestProgram(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
            std::fprintf(stderr, "no test matched the filter\n");
            result = 1;
        }
    }
    return platform::testing::testExitCode(result);
}

int main(int argc, char** argv) { return orbis_test_main(argc, argv); }
