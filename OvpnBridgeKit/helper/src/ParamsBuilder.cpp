/*
 * Builds the openvpn argument list and the commands openvpn runs when the tunnel comes up and goes
 * down. The constructor computes the list from the other members, so those must be declared before
 * managementParams in the class.
 */
#include "OvpnBridgeKit/ParamsBuilder.h"

namespace OvpnBridgeKit {

ParamsBuilder::ParamsBuilder(std::string ovpnPath_, std::string dnsManagerPath_, std::string configPath_,
                             std::string managementSocketPath_, std::vector<std::string> dns_)
    : ovpnPath(std::move(ovpnPath_)),
      dnsManagerPath(std::move(dnsManagerPath_)),
      configPath(std::move(configPath_)),
      managementSocketPath(std::move(managementSocketPath_)),
      dns(std::move(dns_)),
      managementParams(createOvpnProcessArgs()) {}

// Replaces each occurrence: "com.example.helper" becomes "com.example.ovpnDnsManager". Stepping
// over the inserted text keeps the search moving forward.
std::string ParamsBuilder::dnsManagerName(const std::string& helperServiceName) {
    static const std::string from = ".helper", to = ".ovpnDnsManager";
    std::string name = helperServiceName;
    for (std::size_t pos = 0; (pos = name.find(from, pos)) != std::string::npos; pos += to.size()) {
        name.replace(pos, from.size(), to);
    }
    return name;
}

std::string ParamsBuilder::dnsCmdArguments() const {
    if (dns.empty()) return "";
    std::string out = "dns=";
    for (std::size_t i = 0; i < dns.size(); ++i) out += (i ? "," : "") + dns[i];
    return out;
}

// The single quotes keep a path with blanks in one piece when openvpn splits the command.
std::string ParamsBuilder::upCommand() const { return "'" + dnsManagerPath + "' set " + dnsCmdArguments(); }

std::string ParamsBuilder::downCommand() const { return "'" + dnsManagerPath + "' restore"; }

// Script security level 2 is what lets openvpn run the --up and --down commands.
std::vector<std::string> ParamsBuilder::createOvpnProcessArgs() const {
    return {
        "--management", managementSocketPath, "unix",
        "--management-query-passwords",
        "--management-hold",
        "--script-security", "2",
        "--mute", "5",
        "--hand-window", "30",
        "--dev", "tun",
        "--config", configPath,
        "--ifconfig-ipv6", "fd00::1", "fd00::2",
        "--route-ipv6", "2000::/3",
        "--suppress-timestamps",
        "--up", upCommand(),
        "--down", downCommand(),
    };
}

}  // namespace OvpnBridgeKit
