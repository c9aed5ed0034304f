/*
 * Keeps the process-wide names and the log sink behind one mutex, and holds the text helpers for
 * driver states and log lines. Getters return copies, so a caller's string stays valid when a
 * setter runs later.
 */
#include <cstdio>
#include <mutex>

#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/HelperLog.h"

namespace OvpnBridgeKit {
namespace {
std::mutex gMutex;
std::string gServiceName, gExecutableName, gBundleId;
std::function<void(const std::string&)> gSink;
}  // namespace

std::string Constants::helperServiceName() {
    std::lock_guard lock(gMutex);
    return gServiceName;
}
std::string Constants::mainExecutableName() {
    std::lock_guard lock(gMutex);
    return gExecutableName;
}
std::string Constants::mainExecutableBundleId() {
    std::lock_guard lock(gMutex);
    return gBundleId;
}
void Constants::setHelperServiceName(std::string v) {
    std::lock_guard lock(gMutex);
    gServiceName = std::move(v);
}
void Constants::setMainExecutableName(std::string v) {
    std::lock_guard lock(gMutex);
    gExecutableName = std::move(v);
}
void Constants::setMainExecutableBundleId(std::string v) {
    std::lock_guard lock(gMutex);
    gBundleId = std::move(v);
}

std::optional<DriverState> driverStateFromValue(std::int64_t value) {
    // The check comes before the cast, so a number from outside, such as 5 or -1, gives none
    // instead of a state without a name.
    if (value < 0 || value > 4) return std::nullopt;
    return static_cast<DriverState>(value);
}

const char* toString(DriverState state) {
    switch (state) {
        case DriverState::connected: return "connected";
        case DriverState::disconnected: return "disconnected";
        case DriverState::reconnecting: return "reconnecting";
        case DriverState::error: return "error";
        case DriverState::disconnecting: return "disconnecting";
    }
    return "unknown";
}

// The limit counts bytes without the added "...". With maxBytes 64 and a two-byte character at
// bytes 63 and 64, the cut moves back to 63 and drops that character whole.
std::string callerText(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

void helperLog(const std::string& text) {
    // One entry per call: line breaks and other control characters are written escaped, so no
    // text from a caller or from openvpn can forge a line of its own or drive a terminal.
    std::string line = "[DEBUG] ";
    line.reserve(line.size() + text.size());
    for (unsigned char c : text) {
        // A line feed (0x0a) is written as the four characters \x0a. Bytes from 0x80 up pass
        // unchanged, which keeps UTF-8 text readable.
        if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            line += "\\x";
            line.push_back(hex[c >> 4]);
            line.push_back(hex[c & 0xf]);
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // The sink is copied under the lock and called after its release, so a sink may call helperLog
    // or read a constant without deadlocking on gMutex.
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(gMutex);
        sink = gSink;
    }
    if (sink) {
        sink(line);
    } else {
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

void setHelperLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

}  // namespace OvpnBridgeKit
