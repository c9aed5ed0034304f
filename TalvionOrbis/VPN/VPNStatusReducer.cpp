/*
 * Chooses between the two drivers' current statuses and the reported one, keeping no state between
 * calls.
 */
#include "VPN/VPNStatusReducer.h"

namespace orbis {

VPNStatus VPNStatusReducer::reduce(const VPNStatus& reported, const VPNDriverStatusProtocol& ikeDriver,
                                   const VPNDriverStatusProtocol& openVPNDriver) {
    // Copies, so the tests and the returned value rest on the same reading.
    const VPNStatus ike = ikeDriver.status();
    const VPNStatus openVPN = openVPNDriver.status();
    if (ike.isActive() && !openVPN.isActive()) return ike;
    if (!ike.isActive() && openVPN.isActive()) return openVPN;
    return reported;
}

}  // namespace orbis
