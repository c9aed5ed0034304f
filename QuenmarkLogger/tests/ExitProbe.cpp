// Logs through the process-wide default proxy and ends without flushing: the lines still queued at
// exit must reach the file anyway. Run by ExitTests.cpp with its own caches folder.
//   quenmark_logger_exit_probe main N     N lines from main(), which then returns at once
//   quenmark_logger_exit_probe static N   N lines from the destructor of a static object made
//                                         before the first logger (main() logs one line, so the
//                                         logger exists when main returns)
#include <cstdlib>
#include <cstring>
#include <string>

#include "QuenmarkLogger/Logger.h"
#include "QuenmarkLogger/testing/TestBundles.h"

namespace {

QuenmarkLogger::Logger makeLogger() {
    return QuenmarkLogger::Logger(platform::Bundle::main(), QuenmarkLogger::LogLevel::defaultFileZarnLogLevel(),
                                  QuenmarkLogger::LogLevel::defaultConsoleZarnLogLevel());
}

// Made during static initialisation, before main() and so before any logger.
struct LogsWhenDestroyed {
    int lines = 0;
    ~LogsWhenDestroyed() {
        if (lines == 0) return;
        auto logger = makeLogger();
        for (int i = 0; i < lines; ++i) logger.info("static exit line " + std::to_string(i));
    }
} gLogsWhenDestroyed;

}  // namespace

int main(int argc, char** argv) {
    platform::Bundle::setMain(QuenmarkLogger::testing::applicationTestBundle());
    const bool fromStatic = argc > 1 && std::strcmp(argv[1], "static") == 0;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 0;
    auto logger = makeLogger();
    if (fromStatic) {
        logger.info("main returns");
        gLogsWhenDestroyed.lines = lines;
        return 0;
    }
    for (int i = 0; i < lines; ++i) logger.info("exit line " + std::to_string(i));
    return 0;
}
