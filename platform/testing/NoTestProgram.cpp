// The set-up of the test programs that need none (OrbisGTestMain).
#include "testing/TestMain.h"

std::unique_ptr<platform::testing::TestProgram> platform::testing::makeTestProgram(int&, char**) { return nullptr; }
