#pragma once

#include "VPN/VPNStatus.h"

namespace orbis {

// The least a tunnel driver offers the status reducer: its last reported status (invalid until
// its first report). The full driver interface extends it.
class VPNDriverStatusProtocol {
public:
    virtual ~VPNDriverStatusProtocol() = default;
    virtual VPNStatus status() const = 0;
};

}  // namespace orbis
