#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
    // Bundles live for the process (platform::Bundle's contract), so a message may outlive the call.
    const platform::Bundle* bundle = nullptr;

    // Field by field; bundles by identity.
    friend bool operator==(const ZarnLogMessage&, const ZarnLogMessage&) = default;

    // The values of the calling thread, as a message built now would carry them.
    static std::uint64_t currentThreadID();
    static const std::string& currentThreadName();

    // Fills the message without reading the calling thread (for messages rebuilt elsewhere).
    struct Restored {};
    ZarnLogMessage(Restored, const platform::Bundle& bundle) : flag(LogFlag::info), bundle(&bundle) {}
};

}  // namespace QuenmarkLogger
