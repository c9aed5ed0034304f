#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "QuenmarkLogger/LogLevel.h"
#include "QuenmarkLogger/LogText.h"
#include "QuenmarkLogger/LoggerConfiguration.h"
#include "QuenmarkLogger/ZarnLogMessage.h"
#include "QuenmarkLogger/ZarnLogProxy.h"

namespace platform {
class Bundle;
}

namespace QuenmarkLogger {

// The logger of one code bundle. Each call first checks its flag against the bundle's file level
// (an atomic read, no lock) and returns at once when it is dropped; only a passing call takes its
// text (text is used as it is, anything else turned into text), the time, thread and queue of the
// call and the bundle, and hands them to the proxy, which writes them to the process's log file.
// Calls are safe from any thread; with `async` true (what the application always passes) the caller
// never waits for file I/O.
//
//   logger.info("[MQTT] Did connect", 0, __FILE__, __func__, __LINE__, {}, {}, true);
class Logger {
public:
    // A logger over the process-wide proxy. When the two levels differ from the defaults they are
    // stored for the bundle (file level first, then console level; each change is logged). Then the
    // logger's start-up details are written: "New logger instance:", the bundle's name, version and
    // build, its file level and, for the main bundle, the current log file.
    Logger(const platform::Bundle& bundle, LogLevel fileLogLevel, LogLevel consoleLogLevel);
    // Stores the bundle and the proxy (and looks up the bundle's level entry) and logs nothing.
    Logger(const platform::Bundle& bundle, std::shared_ptr<ZarnLogProxyProtocol> proxy);

    const platform::Bundle& bundle() const { return *bundle_; }
    const std::shared_ptr<ZarnLogProxyProtocol>& proxy() const { return proxy_; }

    // One entry point per severity. `message` is logged as its textual description; `file` and
    // `function` are the call site's (static text is expected, but any text is copied); `tag` and
    // `timestamp` may be empty (`{}`): no timestamp means the moment of the call.
#define QUENMARK_LOGGER_ENTRY_POINT(name, flag)                                                              \
    template <typename Message>                                                                              \
    void name(Message&& message, long context = 0, const char* file = "", const char* function = "",        \
              unsigned line = 0, LogTag tag = {}, std::optional<Timestamp> timestamp = {}, bool async = true) { \
        if (!level_->allows(flag)) return;                                                                   \
        if constexpr (std::is_convertible_v<const Message&, std::string_view>) {                             \
            hand(flag, std::string_view(message), context, file, function, line, tag, timestamp, async);    \
        } else {                                                                                             \
            const std::string text = logText(std::forward<Message>(message));                              \
            hand(flag, text, context, file, function, line, tag, timestamp, async);                         \
        }                                                                                                    \
    }
    QUENMARK_LOGGER_ENTRY_POINT(verbose, LogFlag::verbose)
    QUENMARK_LOGGER_ENTRY_POINT(debug, LogFlag::debug)
    QUENMARK_LOGGER_ENTRY_POINT(info, LogFlag::info)
    QUENMARK_LOGGER_ENTRY_POINT(warning, LogFlag::warning)
    QUENMARK_LOGGER_ENTRY_POINT(error, LogFlag::error)
#undef QUENMARK_LOGGER_ENTRY_POINT

    // What the entry points do, with the text already made: the level check, then the hand-over.
    void log(LogFlag flag, std::string text, long context, const char* file, const char* function, unsigned line,
             LogTag tag, std::optional<Timestamp> timestamp, bool async);

    // Whether a call with `flag` passes the bundle's file level now.
    bool allows(LogFlag flag) const { return level_->allows(flag); }

    // The bundle's configuration in the shared container; setting it logs each level that changed.
    LoggerConfiguration configuration() const;
    void setConfiguration(const LoggerConfiguration& configuration);

    // Waits until every line handed over so far is in the file (tests, orderly shutdown). Log calls
    // made meanwhile stay asynchronous.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const { return proxy_->flush(timeout); }

    // The logger of the library's own lines (level changes, start-up details); made on first use for
    // the library's bundle with the default levels. Settable, e.g. to redirect those lines in tests.
    static std::shared_ptr<Logger> logger();
    static void setLogger(std::shared_ptr<Logger> logger);

    // The file the process-wide file sink writes now.
    static std::filesystem::path currentLogFileURL();

private:
    void logDetails();
    // Hands a call that passed the level check to the proxy.
    void hand(LogFlag flag, std::string_view text, long context, const char* file, const char* function,
              unsigned line, const LogTag& tag, std::optional<Timestamp> timestamp, bool async) const;

    const platform::Bundle* bundle_;
    std::shared_ptr<ZarnLogProxyProtocol> proxy_;
    const BundleLogLevel* level_;                   // the bundle's entry in the shared container
    std::optional<std::string> shownBundleName_;  // what the bundle's lines show for it
};

}  // namespace QuenmarkLogger
