/*
 * Describes the request that logs one VPN connection: the addresses and protocol are fixed when it
 * is made, while the device name and serial number are asked for each time the body is built.
 */
#include "Shared/API/ActivityLoggingEndpoint.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

ActivityLoggingEndpoint ActivityLoggingEndpoint::logConnection(std::string serverIp, std::string privateIp,
                                                               ServerProtocol protocol,
                                                               std::shared_ptr<const DeviceInfo> device) {
    return {std::move(serverIp), std::move(privateIp), protocol,
            device ? std::move(device) : DeviceInfo::system()};
}

std::string ActivityLoggingEndpoint::protocolText(ServerProtocol protocol) {
    switch (protocol) {
        case ServerProtocol::ikev2:
            return "ikev2-ipsec";
        case ServerProtocol::tcp:
            return "openvpn-tcp";
        case ServerProtocol::udp:
            return "openvpn-udp";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

std::optional<BackendClientKit::Json> ActivityLoggingEndpoint::parameters() const {
    BackendClientKit::Json out{
        {"server_ip", serverIp_}, {"private_ip", privateIp_}, {"protocol", protocolText(protocol_)}};
    if (auto host = device_->hostName()) out["device_name"] = *host;
    if (auto serial = device_->serialNumber()) out["device_identifier"] = *serial;
    return out;
}

}  // namespace orbis
