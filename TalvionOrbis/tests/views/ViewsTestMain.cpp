// Test set-up for the views: the logger tests' set-up (a throwaway home, the application's main
// bundle installed before the first log call) on a QApplication. The platform comes from the
// environment: offscreen for the widget tests, xcb for those that run under Xvfb.
#include <algorithm>

#include <QApplication>

#include "Common/Views/FontFace.h"
#include "LoggerTestSupport.h"
#include "QuenmarkLogger/testing/TestBundles.h"
#include "bundle/Bundle.h"
#include "testing/TestMain.h"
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

namespace {

class ViewsTestProgram final : public platform::testing::TestProgram {
  public:
    ViewsTestProgram(int& argc, char** argv) {
        orbis::testing::gHome = &homePath_;
        platform::Bundle::setMain(orbis::testing::testApplicationBundle());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Screenshots are taken at 96 dpi and scale 1 whatever the machine says; the tests of a
        // high-density screen ask for another scale with ORBIS_TEST_SCALE_FACTOR.
        qputenv("QT_FONT_DPI", "96");
        qputenv("QT_SCALE_FACTOR", qgetenv("ORBIS_TEST_SCALE_FACTOR").isEmpty()
                                       ? QByteArray("1")
                                       : qgetenv("ORBIS_TEST_SCALE_FACTOR"));
        qunsetenv("QT_SCREEN_SCALE_FACTORS");
        qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
        QApplication::setStyle(QStringLiteral("Fusion"));
        app_ = std::make_unique<QApplication>(argc, argv);
        // A larger system font (ORBIS_TEST_FONT_SCALE=1.5: one and a half times a desktop's normal
        // text size), set before any widget is built, as the platform theme sets it.
        if (const double scale = qEnvironmentVariable("ORBIS_TEST_FONT_SCALE").toDouble(); scale > 0) {
            QFont font = QApplication::font();
            font.setPointSizeF(std::max(font.pointSizeF(), orbis::kNormalTextPointSize) * scale);
            QApplication::setFont(font);
        }
    }
    // Nothing may still be on its way into the home that goes after this.
    ~ViewsTestProgram() override { orbis::appLogger().flush(); }

  private:
    platform::testing::TemporaryHome home_;
    std::filesystem::path homePath_ = home_.path();
    std::unique_ptr<QApplication> app_;
};

}  // namespace

std::unique_ptr<platform::testing::TestProgram> platform::testing::makeTestProgram(int& argc, char** argv) {
    return std::make_unique<ViewsTestProgram>(argc, argv);
}
