#pragma once

#include <optional>
#include <string_view>

namespace orbis {

// The member's protocol choice, stored as its raw text. Building it from text accepts exactly the
// four raw values.
enum class VPNProtocolType { automatic, ikev2, ovpnUdp, ovpnTcp };

constexpr std::string_view rawValue(VPNProtocolType type) {
    switch (type) {
        case VPNProtocolType::automatic: return "automatic";
        case VPNProtocolType::ikev2: return "ikev2";
        case VPNProtocolType::ovpnUdp: return "ovpnUdp";
        case VPNProtocolType::ovpnTcp: return "ovpnTcp";
    }
    return "automatic";
}

constexpr std::optional<VPNProtocolType> vpnProtocolTypeFromRawValue(std::string_view text) {
    for (auto type : {VPNProtocolType::automatic, VPNProtocolType::ikev2, VPNProtocolType::ovpnUdp,
                      VPNProtocolType::ovpnTcp}) {
        if (rawValue(type) == text) return type;
    }
    return std::nullopt;
}

// Anything that knows the member's preferred protocol (the settings implement it).
class VPNProtocolProvider {
public:
    virtual ~VPNProtocolProvider() = default;
    virtual VPNProtocolType vpnProtocol() const = 0;
};

}  // namespace orbis
