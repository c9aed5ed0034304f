// Test entry point for the views: the logger tests' set-up (a throwaway home, the application's
// main bundle installed before the first log call) on a QApplication. The platform comes from the
// environment: offscreen for the widget tests, xcb for those that run under Xvfb.
#include <QApplication>

#include <gtest/gtest.h>

#include "LoggerTestSupport.h"
#include "QuenmarkLogger/testing/TestBundles.h"
#include "bundle/Bundle.h"
#include "testing/TestSupport.h"

namespace orbis::testing {

const platform::Bundle& testApplicationBundle() {
    return QuenmarkLogger::testing::applicationTestBundle();
}

std::filesystem::path* gHome = nullptr;
const std::filesystem::path& temporaryHome() {
    return *gHome;
}

}  // namespace orbis::testing

int main(int argc, char** argv) {
    platform::testing::TemporaryHome home;
    std::filesystem::path homePath = home.path();
    orbis::testing::gHome = &homePath;
    platform::Bundle::setMain(orbis::testing::testApplicationBundle());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Screenshots are taken at 96 dpi and scale 1 whatever the machine says.
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_SCALE_FACTOR", "1");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    orbis::appLogger().flush();
    return result;
}
