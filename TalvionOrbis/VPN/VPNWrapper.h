#pragma once

#include <memory>
#include <string>

#include "VPN/VPNWrapperLogger.h"

namespace orbis {

// The VPN layer's process-wide settings. Its logger is set when the VPN factory sets the layer up;
// while it is unset every line handed to it is dropped.
class VPNWrapper {
public:
    static void setLogger(std::shared_ptr<VPNWrapperLogger> logger);
    static std::shared_ptr<VPNWrapperLogger> logger();

    // The VPN layer's lines go through these.
    static void info(const std::string& text);
    static void debug(const std::string& text);
    static void error(const std::string& text);
};

}  // namespace orbis
