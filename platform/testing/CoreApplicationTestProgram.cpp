// The set-up of the tests that use the main queue (OrbisQtTestMain): a QCoreApplication exists for
// the whole run, so main-queue work runs whenever a test turns the event loop.
#include <QCoreApplication>

#include "testing/TestMain.h"

namespace {

class CoreApplicationProgram final : public platform::testing::TestProgram {
  public:
    CoreApplicationProgram(int& argc, char** argv) : app_(argc, argv) {}

  private:
    QCoreApplication app_;
};

}  // namespace

std::unique_ptr<platform::testing::TestProgram> platform::testing::makeTestProgram(int& argc, char** argv) {
    return std::make_unique<CoreApplicationProgram>(argc, argv);
}
