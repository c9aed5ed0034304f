#include "Logger/AppLogger.h"

#include "bundle/Bundle.h"

namespace orbis {

QuenmarkLogger::Logger& appLogger() {
    // Never destroyed: objects torn down at exit may still log. Both levels are the defaults, so
    // making it stores no configuration; it writes its start-up details.
    static auto* logger = new QuenmarkLogger::Logger(platform::Bundle::main(),
                                                     QuenmarkLogger::LogLevel::defaultFileZarnLogLevel(),
                                                     QuenmarkLogger::LogLevel::defaultConsoleZarnLogLevel());
    return *logger;
}

}  // namespace orbis
