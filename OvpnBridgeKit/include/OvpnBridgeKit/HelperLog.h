#pragma once

#include <functional>
#include <string>

namespace OvpnBridgeKit {

// The helper side's log: every line begins with "[DEBUG] " and goes to standard error (the
// journal under systemd). Tests replace the sink to read the lines.
void helperLog(const std::string& text);
void setHelperLogSink(std::function<void(const std::string& line)> sink);  // empty: stderr again

}  // namespace OvpnBridgeKit
