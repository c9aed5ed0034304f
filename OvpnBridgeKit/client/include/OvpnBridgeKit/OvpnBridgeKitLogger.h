#pragma once

#include <memory>
#include <string>

namespace OvpnBridgeKit {

// The logger that the application side of the library writes through. The application hands in
// its adapter; while none is set every line is dropped. Lines begin with "[VPN][OvpnBridgeKit][VPNManager]".
class OvpnBridgeKitLogger {
public:
    virtual ~OvpnBridgeKitLogger() = default;
    virtual void info(const std::string& text) = 0;
    virtual void debug(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
};

// Replaces the logger used by the application side for all later work (empty: log nothing).
void set(std::shared_ptr<OvpnBridgeKitLogger> logger);
// The logger in force, or nullptr.
std::shared_ptr<OvpnBridgeKitLogger> logger();

// The module name that the library's log prefix carries.
inline constexpr const char* kModuleName = "OvpnBridgeKit";

}  // namespace OvpnBridgeKit
