// Test set-up for the application's logging: a throwaway home (so the log folder lands in its
// caches folder), the application's main bundle installed before the first log call, and a GUI
// application on the offscreen platform so that a primary screen exists.
#include <QGuiApplication>

#include "LoggerTestSupport.h"
#include "QuenmarkLogger/testing/TestBundles.h"
#include "bundle/Bundle.h"
#include "testing/TestMain.h"
#include "testing/TestSupport.h"

namespace orbis::testing {

const platform::Bundle& testApplicationBundle() { return QuenmarkLogger::testing::applicationTestBundle(); }

std::filesystem::path* gHome = nullptr;
const std::filesystem::path& temporaryHome() { return *gHome; }

}  // namespace orbis::testing

namespace {

class LoggerTestProgram final : public platform::testing::TestProgram {
  public:
    LoggerTestProgram(int& argc, char** argv) {
        orbis::testing::gHome = &homePath_;
        platform::Bundle::setMain(orbis::testing::testApplicationBundle());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    // Nothing may still be on its way into the home that goes after this.
    ~LoggerTestProgram() override { orbis::appLogger().flush(); }

  private:
    platform::testing::TemporaryHome home_;
    std::filesystem::path homePath_ = home_.path();
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace

std::unique_ptr<platform::testing::TestProgram> platform::testing::makeTestProgram(int& argc, char** argv) {
    return std::make_unique<LoggerTestProgram>(argc, argv);
}
