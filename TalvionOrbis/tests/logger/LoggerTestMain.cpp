// Test entry point for the application's logging: a throwaway home (so the log folder lands in its
// caches folder), the application's main bundle installed before the first log call, and a GUI
// application on the offscreen platform so that a primary screen exists.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "LoggerTestSupport.h"
#include "QuenmarkLogger/testing/TestBundles.h"
#include "bundle/Bundle.h"
#include "testing/TestExit.h"
#include "testing/TestSupport.h"

namespace orbis::testing {

const platform::Bundle& testApplicationBundle() { return QuenmarkLogger::testing::applicationTestBundle(); }

std::filesystem::path* gHome = nullptr;
const std::filesystem::path& temporaryHome() { return *gHome; }

}  // namespace orbis::testing

int main(int argc, char** argv) {
    platform::testing::TemporaryHome home;
    std::filesystem::path homePath = home.path();
    orbis::testing::gHome = &homePath;
    platform::Bundle::setMain(orbis::testing::testApplicationBundle());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    orbis::appLogger().flush();  // nothing may still be on its way into the home that goes now
    return platform::testing::testExitCode(result);
}
