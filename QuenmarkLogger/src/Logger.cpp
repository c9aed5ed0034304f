/*
 * Checks a log call against its bundle's level and passes it to a proxy as borrowed views, without
 * building a message first. The library's own lines take another route: logOwnInfo() sends them
 * through one shared logger straight to logUnfiltered(), so no level can hide them. That shared
 * logger is created on first use under a mutex, which must be free again before anything is logged
 * through it.
 */
#include "QuenmarkLogger/Logger.h"

#include <mutex>
#include <vector>

#include "OwnLines.h"
#include "QuenmarkLogger/LibraryBundle.h"
#include "bundle/Bundle.h"

namespace QuenmarkLogger {
namespace {

std::mutex gOwnLoggerMutex;
std::shared_ptr<Logger> gOwnLogger;

}  // namespace

namespace detail {

void logOwnInfo(std::string text) {
    // Holding the shared_ptr keeps the logger and its proxy pointer alive for this call even if
    // setLogger() replaces it meanwhile.
    const auto own = Logger::logger();
    own->proxy()->logUnfiltered(ZarnLogMessage(std::move(text), LogFlag::info, 0, "", std::string(), 0, std::nullopt,
                                               std::nullopt, own->bundle()),
                                true);
}

// Makes a single pass over the format, so a "%@" inside an inserted value, such as a bundle name,
// is copied as it stands. Placeholders beyond the last value vanish, and surplus values are
// ignored.
std::string fillPlaceholders(const char* format, std::initializer_list<std::string> values) {
    std::string out;
    std::string_view rest = format;
    auto value = values.begin();
    for (auto at = rest.find("%@"); at != std::string_view::npos; at = rest.find("%@")) {
        out += rest.substr(0, at);
        if (value != values.end()) out += *value++;
        rest.remove_prefix(at + 2);
    }
    out += rest;
    return out;
}

}  // namespace detail

Logger::Logger(const platform::Bundle& bundle, std::shared_ptr<ZarnLogProxyProtocol> proxy)
    : bundle_(&bundle),
      proxy_(std::move(proxy)),
      level_(&LoggerConfigurationsContainer::shared().level(bundle)),
      shownBundleName_(ZarnLogMessage::shownBundleName(&bundle)) {}

Logger::Logger(const platform::Bundle& bundle, LogLevel fileLogLevel, LogLevel consoleLogLevel)
    : Logger(bundle, ZarnLogProxy::defaultProxyPointer()) {
    // Levels equal to the defaults store nothing: the bundle keeps any configuration it already
    // has, or goes on following later changes of the defaults.
    if (!(fileLogLevel == LogLevel::defaultFileZarnLogLevel() &&
          consoleLogLevel == LogLevel::defaultConsoleZarnLogLevel())) {
        auto& container = LoggerConfigurationsContainer::shared();
        // One level is changed per call. The second call reads the configuration again so that it
        // keeps the file level just stored.
        container.setConfiguration(bundle, {fileLogLevel, container.configuration(bundle).consoleLogLevel});
        container.setConfiguration(bundle, {container.configuration(bundle).fileLogLevel, consoleLogLevel});
    }
    logDetails();
}

void Logger::log(LogFlag flag, std::string text, long context, const char* file, const char* function,
                 unsigned line, LogTag tag, std::optional<Timestamp> timestamp, bool async) {
    // The level is read through the container's entry on each call, so a configuration change
    // reaches existing loggers at once.
    if (!level_->allows(flag)) return;
    hand(flag, text, context, file, function, line, tag, timestamp, async);
}

// Does not check the level; the caller must have done so. The call borrows the text, the tag and
// this logger's bundle name, so the proxy has to copy what it needs before logCall() returns.
void Logger::hand(LogFlag flag, std::string_view text, long context, const char* file, const char* function,
                  unsigned line, const LogTag& tag, std::optional<Timestamp> timestamp, bool async) const {
    LogCall call;
    call.flag = flag;
    call.text = text;
    call.context = context;
    call.file = file != nullptr ? file : "";
    call.function = function != nullptr ? function : "";
    call.line = line;
    call.tag = &tag;
    call.timestamp = timestamp;
    call.bundle = bundle_;
    call.shownBundleName = &shownBundleName_;
    proxy_->logCall(call, async);
}

LoggerConfiguration Logger::configuration() const {
    return LoggerConfigurationsContainer::shared().configuration(*bundle_);
}

void Logger::setConfiguration(const LoggerConfiguration& configuration) {
    LoggerConfigurationsContainer::shared().setConfiguration(*bundle_, configuration);
}

std::shared_ptr<Logger> Logger::logger() {
    std::unique_lock lock(gOwnLoggerMutex);
    if (gOwnLogger) return gOwnLogger;
    // Made like any logger with the default levels (which leave the container untouched); it is
    // published before its start-up details are written, because those go through it.
    auto own = std::make_shared<Logger>(libraryBundle(), ZarnLogProxy::defaultProxyPointer());
    gOwnLogger = own;
    // logDetails() comes back here through logOwnInfo() and takes the same non-recursive mutex, so
    // keeping the lock would deadlock. Other threads may already log through the new logger before
    // its details are written.
    lock.unlock();
    own->logDetails();
    return own;
}

// Passing null makes the next logger() call create a fresh default one.
void Logger::setLogger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(gOwnLoggerMutex);
    gOwnLogger = std::move(logger);
}

// Asks the process's default proxy, whatever proxy individual loggers use, and creates it if
// needed. The path is empty when the sink is gone.
std::filesystem::path Logger::currentLogFileURL() {
    if (auto sink = ZarnLogProxy::defaultProxy().fileLogger().lock()) return sink->currentLogFileInfo().filePath;
    return {};
}

// The text describes this logger but is written through the library's own one, as a single message
// whose parts are joined by a line break and a tab.
void Logger::logDetails() {
    std::vector<std::string> lines{"New logger instance:"};
    std::string part;
    if (auto name = bundle_->name()) part += "Bundle: " + *name + ". ";
    if (auto version = bundle_->shortVersion()) part += "Version: " + *version + " ";
    if (auto build = bundle_->build()) part += "Build: " + *build + " ";
    if (!part.empty()) lines.push_back(std::move(part));
    lines.push_back("File log level: " + configuration().fileLogLevel.description());
    // Bundles are compared by address, so only a logger for the main bundle itself names the log
    // file.
    if (bundle_ == &platform::Bundle::main()) {
        if (auto sink = proxy_->fileLogger().lock()) {
            lines.push_back("Log file: " + sink->currentLogFileInfo().filePath.string());
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\n\t";
        text += lines[i];
    }
    detail::logOwnInfo(std::move(text));
}

}  // namespace QuenmarkLogger
