#include "OvpnBridgeKit/HelperLog.h"

#include <cstdio>
#include <mutex>

namespace OvpnBridgeKit {
namespace {
std::mutex gMutex;
std::function<void(const std::string&)> gSink;
}  // namespace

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
        if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            line += "\\x";
            line.push_back(hex[c >> 4]);
            line.push_back(hex[c & 0xf]);
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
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
