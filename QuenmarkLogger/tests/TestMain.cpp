// Set-up of the library's tests: a fixed time zone (central Europe: +0100 in March) so dates are
// predictable, a throwaway home for the default proxy's folder, and the application's main bundle.
#include <cstdlib>
#include <ctime>

#include "QuenmarkLogger/ZarnLogProxy.h"
#include "QuenmarkLogger/testing/TestBundles.h"
#include "TestSupport.h"
#include "testing/TestMain.h"
#include "testing/TestSupport.h"

namespace QuenmarkLogger::test {

const platform::Bundle& applicationBundle() { return testing::applicationTestBundle(); }

}  // namespace QuenmarkLogger::test

namespace {

class LibraryTestProgram final : public platform::testing::TestProgram {
  public:
    LibraryTestProgram() {
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
        platform::Bundle::setMain(QuenmarkLogger::test::applicationBundle());
    }
    ~LibraryTestProgram() override { QuenmarkLogger::ZarnLogProxy::defaultProxy().flush(); }

  private:
    platform::testing::TemporaryHome home_;
};

}  // namespace

std::unique_ptr<platform::testing::TestProgram> platform::testing::makeTestProgram(int&, char**) {
    return std::make_unique<LibraryTestProgram>();
}
