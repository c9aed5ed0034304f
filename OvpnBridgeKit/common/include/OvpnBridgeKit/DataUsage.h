#pragma once

#include <cstdint>

namespace OvpnBridgeKit {

// openvpn's byte totals of one VPN connection, as the helper reports them.
struct DataUsage {
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
};

}  // namespace OvpnBridgeKit
