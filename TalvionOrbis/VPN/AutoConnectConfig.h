#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbis {

// The member's auto-connect settings.
struct AutoConnectConfig {
    std::vector<std::string> trustedWiFiNetworks;  // SSIDs, in the member's order
    bool connectOnUntrustedWiFi = false;
    bool connectWhenAppLaunches = false;
    std::optional<std::int64_t> connectToGatewayId;  // `id` of the server bundle to connect to

    bool operator==(const AutoConnectConfig&) const = default;
};

}  // namespace orbis
