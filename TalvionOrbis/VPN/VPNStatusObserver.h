#pragma once

#include "VPN/VPNStatus.h"

namespace orbis {

// Receives the VPN facade's reduced status and the drivers' failed tries (the connection manager).
// Main thread.
class VPNStatusObserver {
public:
    virtual ~VPNStatusObserver() = default;
    virtual void vpnStatusDidChange(const VPNStatus& status) = 0;
    virtual void vpnDidFailToConnect() = 0;
};

}  // namespace orbis
