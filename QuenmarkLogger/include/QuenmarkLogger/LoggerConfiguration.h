#pragma once

#include <shared_mutex>
#include <unordered_map>

#include "QuenmarkLogger/LogLevel.h"

namespace platform {
class Bundle;
}

namespace QuenmarkLogger {

// The two thresholds of one bundle. Only the file level filters; nothing writes to a console, so
// the console level is stored, compared and reported only.
struct LoggerConfiguration {
    LogLevel fileLogLevel;
    LogLevel consoleLogLevel;

    friend bool operator==(const LoggerConfiguration&, const LoggerConfiguration&) = default;
};

// The levels of every bundle, keyed by the bundle's identity. Read by every log call on any thread
// and written when a logger is made or a level is set, so reads take a shared lock and writes an
// exclusive one.
class LoggerConfigurationsContainer {
public:
    static LoggerConfigurationsContainer& shared();

    // The stored configuration, or the pair of default levels when the bundle has none.
    LoggerConfiguration configuration(const platform::Bundle& bundle) const;
    // The stored file level, or the default file level: the one lookup of a log call's filter.
    LogLevel fileLogLevel(const platform::Bundle& bundle) const;
    // Stores `configuration` for the bundle (also when it equals the one in force) and, for each
    // level that changed, writes one change line through the library's own logger.
    void setConfiguration(const platform::Bundle& bundle, const LoggerConfiguration& configuration);

    // Subscript access: `shared()[bundle]` reads, `shared()[bundle] = configuration` writes.
    class Entry {
    public:
        operator LoggerConfiguration() const { return container_.configuration(bundle_); }
        Entry& operator=(const LoggerConfiguration& configuration) {
            container_.setConfiguration(bundle_, configuration);
            return *this;
        }

    private:
        friend class LoggerConfigurationsContainer;
        Entry(LoggerConfigurationsContainer& container, const platform::Bundle& bundle)
            : container_(container), bundle_(bundle) {}
        LoggerConfigurationsContainer& container_;
        const platform::Bundle& bundle_;
    };
    Entry operator[](const platform::Bundle& bundle) { return Entry(*this, bundle); }

private:
    LoggerConfigurationsContainer() = default;

    mutable std::shared_mutex mutex_;
    std::unordered_map<const platform::Bundle*, LoggerConfiguration> configurations_;
};

}  // namespace QuenmarkLogger
