#pragma once

#include <memory>

namespace platform::testing {

// What one test program adds around the shared entry point (TestMain.cpp): made before GoogleTest
// reads the command line (an application object, a throwaway home, the environment), kept while the
// tests run, and destroyed after them, so its destructor can flush what must reach the disk first.
class TestProgram {
  public:
    virtual ~TestProgram() = default;
};

// The set-up of a test program; defined once per program, by the entry-point library it links
// (OrbisGTestMain: none, OrbisQtTestMain: a QCoreApplication for the whole run) or by one of the
// program's files (then it links OrbisTestMain, the entry point alone). May return null.
std::unique_ptr<TestProgram> makeTestProgram(int& argc, char** argv);

}  // namespace platform::testing
