#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IkeTunnelKit/IKEv2VPNConnectionConfig.h"
#include "vpnprofile/VpnTypes.h"

namespace IkeTunnelKit {

// The library's request record for one IKEv2 profile write.
struct VPNConfig {
    std::optional<std::string> name;              // the profile's display name
    std::optional<std::string> remoteIdentifier;  // none: the server address
    std::optional<std::string> serverDomain;      // a second copy of the server address; kept, not read
    std::string serverIp;
    std::string username;
    std::vector<std::uint8_t> passwordReference;  // keychain reference of the password item
    std::optional<std::string> tag;               // kept in the profile as the local identifier

    bool operator==(const VPNConfig&) const = default;

    // Each field copied one to one; serverDomain gets the server address too.
    static VPNConfig from(const IKEv2VPNConnectionConfig& connectionConfig);
};

// The IKEv2 settings written for `config`, made fresh for every write: server and remote
// identifier (the server when none), user name and password reference, the tag as local
// identifier, extended authentication on, no disconnect on sleep; IKE AES-256-GCM, SHA-384,
// group 15, 480 minutes; child AES-256, SHA-256 (its group and lifetime the profile's defaults).
platform::vpnprofile::IKEv2Protocol ikev2Protocol(const VPNConfig& config);

}  // namespace IkeTunnelKit
