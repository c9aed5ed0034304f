#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuenmarkLogger/LogLevel.h"

namespace platform {
class Bundle;
}

namespace QuenmarkLogger {

using Timestamp = std::chrono::system_clock::time_point;
// A message's optional tag. The application passes none; the formatter never prints it.
using LogTag = std::optional<std::string>;

// One message: what the call site gave, where and when it was made, and the bundle of the logger
// that made it. The thread and queue fields are taken from the calling thread when the message is
// built, so a line names the queue it was logged from, never the writer's.
struct ZarnLogMessage {
    ZarnLogMessage(std::string text, LogFlag flag, long context, std::string file,
                   std::optional<std::string> function, unsigned line, LogTag tag,
                   std::optional<Timestamp> timestamp, const platform::Bundle& bundle);

    std::string text;
    LogLevel level;  // LogLevel::ceilLogFlag(flag)
    LogFlag flag;
    long context = 0;
    std::string file;
    std::optional<std::string> function;
    unsigned line = 0;
    LogTag tag;
    Timestamp timestamp;
    std::uint64_t threadID = 0;  // the kernel's thread id
    std::string threadName;
    std::string queueLabel;      // platform::DispatchQueue::currentLabel() at construction
    // The logger's bundle, for the call site's side (level filter). A restored message may carry
    // none: it has `bundleName` instead, so whoever formats it later never reads a bundle that may
    // be gone by then (the log writer itself formats from its queue's records, which carry the name).
    const platform::Bundle* bundle = nullptr;
    // Rebuilt messages only: the bundle's name as a line shows it (none for the main bundle and for
    // a bundle without a name), copied when the message was handed over.
    std::optional<std::string> bundleName;

    // Field by field; bundles by identity.
    friend bool operator==(const ZarnLogMessage&, const ZarnLogMessage&) = default;

    // The values of the calling thread, as a message built now would carry them.
    static std::uint64_t currentThreadID();
    static std::string currentThreadName();
    // The same without a copy: a view of the calling thread's own buffer.
    static std::string_view currentThreadNameView();

    // Fills the message without reading the calling thread (for messages rebuilt elsewhere).
    struct Restored {};
    ZarnLogMessage(Restored, const platform::Bundle& bundle) : flag(LogFlag::info), bundle(&bundle) {}
    // The same without a bundle; `bundleName` says what the line shows for it.
    explicit ZarnLogMessage(Restored) : flag(LogFlag::info) {}

    // What a line shows for `bundle`: its name, none for the main bundle or a nameless one.
    static std::optional<std::string> shownBundleName(const platform::Bundle* bundle);
};

}  // namespace QuenmarkLogger
