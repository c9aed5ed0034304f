#pragma once

#include <atomic>
#include <memory>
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

// The file level one bundle's log calls are filtered by, readable without a lock: a Logger holds
// its bundle's entry and checks the level before it builds anything. Until a configuration is
// stored for the bundle the entry reads the default file level; afterwards its own value. Entries
// live as long as the process (see LoggerConfigurationsContainer).
class BundleLogLevel {
public:
    LogLevel fileLogLevel() const noexcept {
        return LogLevel{source_.load(std::memory_order_acquire)->load(std::memory_order_relaxed)};
    }
    bool allows(LogFlag flag) const noexcept { return fileLogLevel().allows(flag); }

private:
    friend class LoggerConfigurationsContainer;
    explicit BundleLogLevel(const std::atomic<LogLevel::RawValue>* defaultFileLevel) : source_(defaultFileLevel) {}

    // Points at the default file level, or at `file_` once a configuration is stored.
    std::atomic<const std::atomic<LogLevel::RawValue>*> source_;
    std::atomic<LogLevel::RawValue> file_{0};
    LogLevel console_;  // under the container's lock
    bool stored_ = false;  // under the container's lock
};

// The levels of every bundle, keyed by the bundle's identity. A log call reads its bundle's level
// through the BundleLogLevel its Logger holds (two atomic loads, no lock); looking an entry up by
// bundle takes a shared lock, storing a configuration an exclusive one.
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
    // The bundle's entry, made (reading the defaults) when the bundle has none yet. It lives for the
    // process, like the container.
    const BundleLogLevel& level(const platform::Bundle& bundle);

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

    // Lock held. The entry, or nullptr.
    BundleLogLevel* find(const platform::Bundle& bundle) const;

    mutable std::shared_mutex mutex_;
    std::unordered_map<const platform::Bundle*, std::unique_ptr<BundleLogLevel>> levels_;
};

}  // namespace QuenmarkLogger
