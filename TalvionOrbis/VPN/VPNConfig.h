#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/ServerProtocol.h"
#include "DB/Storages/VPNCredentials.h"
#include "VPN/OnDemandConfig.h"
#include "VPN/SablegateConfig.h"

namespace orbis {

// The request for one try, handed to a driver. Made once and shared read-only (VPNConfig::Ref):
// "ikev2_ipsec" selects the IKEv2 driver, the OpenVPN technologies the OpenVPN driver.
struct VPNConfig {
    using Ref = std::shared_ptr<const VPNConfig>;

    std::string serverIp;
    BackendClientKit::ServerProtocol serverProtocol = BackendClientKit::ServerProtocol::ikev2;
    // The member's VPN account; its password stays in the keychain until a driver needs it.
    std::shared_ptr<const VPNCredentials> credentials;
    // The bundle's id as decimal text; absent in the profile-install request.
    std::optional<std::string> tag;
    OnDemandConfig onDemandConfig;
    // Absent in the profile-install request.
    std::optional<SablegateConfig> sablegateConfig;

    static Ref make(VPNConfig config) { return std::make_shared<const VPNConfig>(std::move(config)); }
};

}  // namespace orbis
