#pragma once

#include "VPN/SablegateConfig.h"

namespace orbis {

// Answers, at each connect request, whether threat blocking is on and with which DNS servers.
class SablegateConfigProvider {
public:
    virtual ~SablegateConfigProvider() = default;
    virtual SablegateConfig config() const = 0;
};

}  // namespace orbis
