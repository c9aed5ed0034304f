#include "QuenmarkLogger/LoggerConfiguration.h"

#include <mutex>

#include "OwnLines.h"
#include "bundle/Bundle.h"

namespace QuenmarkLogger {
namespace {
constexpr const char* kChangeFormat = "%@ log level for bundle \"%@\" was changed from \"%@\" to \"%@\"";

LoggerConfiguration defaults() {
    return {LogLevel::defaultFileZarnLogLevel(), LogLevel::defaultConsoleZarnLogLevel()};
}
}  // namespace

LoggerConfigurationsContainer& LoggerConfigurationsContainer::shared() {
    static auto* container = new LoggerConfigurationsContainer();  // lives for the process
    return *container;
}

LoggerConfiguration LoggerConfigurationsContainer::configuration(const platform::Bundle& bundle) const {
    {
        std::shared_lock lock(mutex_);
        auto it = configurations_.find(&bundle);
        if (it != configurations_.end()) return it->second;
    }
    return defaults();
}

LogLevel LoggerConfigurationsContainer::fileLogLevel(const platform::Bundle& bundle) const {
    return configuration(bundle).fileLogLevel;
}

void LoggerConfigurationsContainer::setConfiguration(const platform::Bundle& bundle,
                                                     const LoggerConfiguration& configuration) {
    LoggerConfiguration old;
    {
        std::unique_lock lock(mutex_);
        auto [it, inserted] = configurations_.try_emplace(&bundle, configuration);
        old = inserted ? defaults() : it->second;
        it->second = configuration;
    }
    if (old == configuration) return;

    // Written after the lock is released: the line itself reads the container.
    const std::string name = bundle.name().value_or("Unknown");
    if (!(old.fileLogLevel == configuration.fileLogLevel)) {
        detail::logOwnInfo(detail::fillPlaceholders(
            kChangeFormat,
            {"File", name, old.fileLogLevel.description(), configuration.fileLogLevel.description()}));
    }
    if (!(old.consoleLogLevel == configuration.consoleLogLevel)) {
        detail::logOwnInfo(detail::fillPlaceholders(
            kChangeFormat,
            {"Console", name, old.consoleLogLevel.description(), configuration.consoleLogLevel.description()}));
    }
}

}  // namespace QuenmarkLogger
