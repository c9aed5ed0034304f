#pragma once

#include <string>

namespace orbis {

// The VPN layer's logger: one text per call, the component prefix already inside it.
class VPNWrapperLogger {
public:
    virtual ~VPNWrapperLogger() = default;
    virtual void info(const std::string& text) = 0;
    virtual void debug(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
};

}  // namespace orbis
