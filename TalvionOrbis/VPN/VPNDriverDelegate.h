#pragma once

#include "VPN/VPNStatus.h"

namespace orbis {

class VPNDriverProtocol;

// How a tunnel driver reports to the VPN facade, on the main thread.
class VPNDriverDelegate {
public:
    virtual ~VPNDriverDelegate() = default;
    // The driver has stored `status` as its own before calling.
    virtual void vpnDriverStatusDidChange(VPNDriverProtocol& driver, const VPNStatus& status) = 0;
    // A try the driver was given did not come up.
    virtual void vpnDriverDidFailToConnect(VPNDriverProtocol& driver) = 0;
};

}  // namespace orbis
