#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace BackendClientKit {

// The VPN technologies the client can connect with. Technologies carry their identifier as plain
// text (Technology::identifier); this enumeration is not itself a JSON value.
enum class ServerProtocol {
    ikev2,  // "ikev2_ipsec"
    tcp,    // "openvpn_tcp"
    udp,    // "openvpn_udp"
};

// The text value of a case.
std::string rawValue(ServerProtocol protocol);
// The case whose text equals `text` exactly (case-sensitive); none for any other text.
std::optional<ServerProtocol> serverProtocolFromRawValue(std::string_view text);

}  // namespace BackendClientKit
