// Logs through the process-wide default proxy and returns from main at once, without flushing:
// the lines still queued at exit must reach the file anyway. Run by ExitTests.cpp with its own
// caches folder; argv[1] is the number of lines.
#include <cstdlib>
#include <string>

#include "QuenmarkLogger/Logger.h"
#include "QuenmarkLogger/testing/TestBundles.h"

int main(int argc, char** argv) {
    platform::Bundle::setMain(QuenmarkLogger::testing::applicationTestBundle());
    QuenmarkLogger::Logger logger(platform::Bundle::main(), QuenmarkLogger::LogLevel::defaultFileZarnLogLevel(),
                                  QuenmarkLogger::LogLevel::defaultConsoleZarnLogLevel());
    const int lines = argc > 1 ? std::atoi(argv[1]) : 0;
    for (int i = 0; i < lines; ++i) logger.info("exit line " + std::to_string(i));
    return 0;
}
