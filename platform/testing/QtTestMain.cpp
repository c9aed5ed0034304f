// GoogleTest entry point for tests that use the main queue: a QCoreApplication exists for the whole
// run, so main-queue work runs whenever a test turns the event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "testing/TestExit.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return platform::testing::testExitCode(RUN_ALL_TESTS());
}
