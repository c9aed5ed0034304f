/*
 * Holds the process-wide default levels for file and console as atomics, and gives levels their
 * readable names. A change to either default is reported as a line in the log, and bundles without
 * a configuration of their own follow the file default through defaultFileLevelSource().
 */
#include "QuenmarkLogger/LogLevel.h"

#include <atomic>

#include "OwnLines.h"

namespace QuenmarkLogger {
namespace {

std::atomic<LogLevel::RawValue> gDefaultFile{LogLevel::verbose.rawValue()};
std::atomic<LogLevel::RawValue> gDefaultConsole{LogLevel::off.rawValue()};

// The atomic exchange gives each caller exactly the level it replaced, so concurrent changes
// report a consistent chain. Setting the same level again writes no line.
void exchangeDefault(std::atomic<LogLevel::RawValue>& slot, LogLevel level, const char* format) {
    const LogLevel old{slot.exchange(level.rawValue())};
    if (old == level) return;
    detail::logOwnInfo(detail::fillPlaceholders(format, {old.description(), level.description()}));
}

}  // namespace

const std::atomic<LogLevel::RawValue>& detail::defaultFileLevelSource() { return gDefaultFile; }

std::optional<std::string_view> LogLevel::name() const {
    switch (rawValue_) {
        case 0: return "Off";
        case 1: return "Error";
        case 3: return "Warning";
        case 7: return "Info";
        case 15: return "Debug";
        case 31: return "Verbose";
        default: break;
    }
    if (*this == all) return "All";
    return std::nullopt;
}

// A mask without a name shows its number: 5 gives "Custom (5)".
std::string LogLevel::description() const {
    if (auto n = name()) return std::string(*n);
    return "Custom (" + std::to_string(rawValue_) + ")";
}

LogLevel LogLevel::defaultFileZarnLogLevel() { return LogLevel{gDefaultFile.load(std::memory_order_relaxed)}; }

void LogLevel::setDefaultFileZarnLogLevel(LogLevel level) {
    exchangeDefault(gDefaultFile, level, "Default file log level was changed from \"%@\" to \"%@\"");
}

LogLevel LogLevel::defaultConsoleZarnLogLevel() { return LogLevel{gDefaultConsole.load(std::memory_order_relaxed)}; }

void LogLevel::setDefaultConsoleZarnLogLevel(LogLevel level) {
    exchangeDefault(gDefaultConsole, level, "Default console log level was changed from \"%@\" to \"%@\"");
}

}  // namespace QuenmarkLogger
