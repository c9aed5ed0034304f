#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IkeTunnelKit {

// The connection request a caller hands the manager. Values are stored as given; nothing is
// validated here (the profile layer refuses what charon cannot take).
class IKEv2VPNConnectionConfig {
  public:
    IKEv2VPNConnectionConfig(std::optional<std::string> name, std::optional<std::string> remoteIdentifier,
                             std::string serverIp, std::string username,
                             std::vector<std::uint8_t> passwordReference, std::optional<std::string> tag)
        : name(std::move(name)),
          remoteIdentifier(std::move(remoteIdentifier)),
          serverIp(std::move(serverIp)),
          username(std::move(username)),
          passwordReference(std::move(passwordReference)),
          tag(std::move(tag)) {}

    std::optional<std::string> name;              // the profile's display name
    std::optional<std::string> remoteIdentifier;  // IKE remote identity; none: the server address
    std::string serverIp;
    std::string username;                         // the EAP identity
    std::vector<std::uint8_t> passwordReference;  // keychain reference of the password item
    std::optional<std::string> tag;               // the caller's tag, given back in every status

    bool operator==(const IKEv2VPNConnectionConfig&) const = default;
};

}  // namespace IkeTunnelKit
