/*
 * Keeps the log levels of each bundle, keyed by the bundle's address, and reports changes to them
 * in the log. Loggers hold on to the entry that level() returns, so entries are updated in place
 * and never removed here. An entry starts out reading the default file level; the first
 * setConfiguration() switches it to its own value for good.
 */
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

// The caller must hold `mutex_`, shared or exclusive.
BundleLogLevel* LoggerConfigurationsContainer::find(const platform::Bundle& bundle) const {
    auto it = levels_.find(&bundle);
    return it == levels_.end() ? nullptr : it->second.get();
}

LoggerConfiguration LoggerConfigurationsContainer::configuration(const platform::Bundle& bundle) const {
    {
        std::shared_lock lock(mutex_);
        // Finding an entry is not enough: level() also creates entries for bundles that have no
        // configuration, and those still report the defaults.
        if (const auto* entry = find(bundle); entry != nullptr && entry->stored_) {
            return {LogLevel{entry->file_.load(std::memory_order_relaxed)}, entry->console_};
        }
    }
    return defaults();
}

LogLevel LoggerConfigurationsContainer::fileLogLevel(const platform::Bundle& bundle) const {
    {
        std::shared_lock lock(mutex_);
        if (const auto* entry = find(bundle)) return entry->fileLogLevel();
    }
    return LogLevel::defaultFileZarnLogLevel();
}

const BundleLogLevel& LoggerConfigurationsContainer::level(const platform::Bundle& bundle) {
    {
        std::shared_lock lock(mutex_);
        if (const auto* entry = find(bundle)) return *entry;
    }
    std::unique_lock lock(mutex_);
    // Looked up again because another thread may have added the entry between the two locks;
    // replacing it would break references already handed out.
    auto& entry = levels_[&bundle];
    if (!entry) entry.reset(new BundleLogLevel(&detail::defaultFileLevelSource()));
    return *entry;
}

void LoggerConfigurationsContainer::setConfiguration(const platform::Bundle& bundle,
                                                     const LoggerConfiguration& configuration) {
    LoggerConfiguration old;
    {
        std::unique_lock lock(mutex_);
        auto& entry = levels_[&bundle];
        if (!entry) entry.reset(new BundleLogLevel(&detail::defaultFileLevelSource()));
        old = entry->stored_ ? LoggerConfiguration{LogLevel{entry->file_.load(std::memory_order_relaxed)}, entry->console_}
                             : defaults();
        entry->file_.store(configuration.fileLogLevel.rawValue(), std::memory_order_relaxed);
        entry->console_ = configuration.consoleLogLevel;
        entry->stored_ = true;
        // Switched last, with release order, so a reader that acquires the new source finds the
        // level stored above rather than the entry's initial value.
        entry->source_.store(&entry->file_, std::memory_order_release);
    }
    // Storing values equal to the defaults writes no line, yet the bundle no longer follows later
    // default changes.
    if (old == configuration) return;

    // Written after the lock is released: the line itself reads the container.
    const std::string name = bundle.name().value_or("Unknown");
    // Each level that changed gets its own line: a new file level with the same console level
    // writes just the "File" one.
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
