#pragma once

#include <string>

namespace IkeTunnelKit {

// The logger the library writes through: connection progress as info, the server-certificate check
// as debug, failed connects as error. Texts begin with "[VPN][IkeTunnelKit] ". The application
// hands in its adapter; while none is set the library logs nothing.
class IkeTunnelKitLogger {
public:
    virtual ~IkeTunnelKitLogger() = default;
    virtual void info(const std::string& text) = 0;
    virtual void debug(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
};

// The prefix of every line the library writes.
inline constexpr const char* kLogPrefix = "[VPN][IkeTunnelKit] ";

}  // namespace IkeTunnelKit
