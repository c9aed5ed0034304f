#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OvpnBridgeKit {

// The transport of a tunnel. Text form "tcp"/"udp" (exact, case-sensitive).
enum class OpenVPNConnectionProtocol { tcp, udp };

std::string toString(OpenVPNConnectionProtocol protocol);
std::optional<OpenVPNConnectionProtocol> protocolFromString(const std::string& text);
// The integer mirror used by message-based clients: 0 = tcp, 1 = udp; nothing else.
std::optional<OpenVPNConnectionProtocol> protocolFromInt(std::int64_t value);
std::int64_t toInt(OpenVPNConnectionProtocol protocol);
// The server port the configuration file names for the transport (tcp 8443, udp 1194).
int defaultPort(OpenVPNConnectionProtocol protocol);

// One connection request of the application.
struct OpenVPNConnectionConfig {
    std::optional<std::string> name;                     // free label, unused by the library
    std::string serverIp;                                // "remote" line, connection identifier, status serverIp
    OpenVPNConnectionProtocol connectionProtocol = OpenVPNConnectionProtocol::udp;
    std::optional<std::vector<std::string>> dnsServers;  // absent is sent as an empty list
    std::string username;
    std::string password;
    std::optional<std::string> tag;                      // copied into every status of this request

    OpenVPNConnectionConfig(std::optional<std::string> name, std::string serverIp,
                            OpenVPNConnectionProtocol connectionProtocol,
                            std::optional<std::vector<std::string>> dnsServers, std::string username,
                            std::string password, std::optional<std::string> tag)
        : name(std::move(name)),
          serverIp(std::move(serverIp)),
          connectionProtocol(connectionProtocol),
          dnsServers(std::move(dnsServers)),
          username(std::move(username)),
          password(std::move(password)),
          tag(std::move(tag)) {}
};

}  // namespace OvpnBridgeKit
