/*
 * Turns protocols into their text form and back. The reverse lookup compares against rawValue
 * itself, so a new protocol needs a case in the switch and a place in the list.
 */
#include "BackendClientKit/ServerProtocol.h"

namespace BackendClientKit {

std::string rawValue(ServerProtocol protocol) {
    switch (protocol) {
        case ServerProtocol::ikev2:
            return "ikev2_ipsec";
        case ServerProtocol::tcp:
            return "openvpn_tcp";
        case ServerProtocol::udp:
            return "openvpn_udp";
    }
    return {};
}

std::optional<ServerProtocol> serverProtocolFromRawValue(std::string_view text) {
    for (auto protocol : {ServerProtocol::ikev2, ServerProtocol::tcp, ServerProtocol::udp}) {
        if (rawValue(protocol) == text) return protocol;
    }
    return std::nullopt;
}

}  // namespace BackendClientKit
