#pragma once

#include <functional>
#include <cstddef>
#include <string>

namespace OvpnBridgeKit {

// The helper side's log: every line begins with "[DEBUG] " and goes to standard error (the
// journal under systemd); control characters in `text` are written as \xNN. Tests replace the
// sink to read the lines.
void helperLog(const std::string& text);
// A value a caller sent, cut to `maxBytes` (at a character boundary) for a log line.
std::string callerText(const std::string& text, std::size_t maxBytes = 128);
void setHelperLogSink(std::function<void(const std::string& line)> sink);  // empty: stderr again

}  // namespace OvpnBridgeKit
