#pragma once

#include "VPN/VPNDriverStatusProtocol.h"
#include "VPN/VPNStatus.h"

namespace orbis {

// Merges the two drivers' statuses into the one the layer publishes. While exactly one driver is
// active (connected or connecting) its status wins, so the other driver's reports (its
// disconnected after being stopped for a technology switch) do not disturb it; when both or
// neither are active, the reported status passes. The reporting driver has already stored its
// new status when this is called.
class VPNStatusReducer {
public:
    static VPNStatus reduce(const VPNStatus& reported, const VPNDriverStatusProtocol& ikeDriver,
                            const VPNDriverStatusProtocol& openVPNDriver);
};

}  // namespace orbis
