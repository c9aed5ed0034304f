// Entry point of the library's tests: a fixed time zone (central Europe: +0100 in March) so dates are
// predictable, a throwaway home for the default proxy's folder, and the application's main bundle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "QuenmarkLogger/ZarnLogProxy.h"
#include "QuenmarkLogger/testing/TestBundles.h"
#include "TestSupport.h"
#include "testing/TestExit.h"
#include "testing/TestSupport.h"

namespace QuenmarkLogger::test {

const platform::Bundle& applicationBundle() { return testing::applicationTestBundle(); }

}  // namespace QuenmarkLogger::test

int main(int argc, char** argv) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    platform::testing::TemporaryHome home;
    platform::Bundle::setMain(QuenmarkLogger::test::applicationBundle());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QuenmarkLogger::ZarnLogProxy::defaultProxy().flush();
    return platform::testing::testExitCode(result);
}
