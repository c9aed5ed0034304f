#pragma once

#include <string>
#include <vector>

namespace OvpnBridgeKit {

// openvpn's command line for one connection. The management interface is a Unix socket in the
// helper's root-only run folder (no TCP port that any local process could reach), and the
// configuration is the helper's own root-only copy of the validated file. The up and down
// commands run the DNS tool; openvpn splits each string into arguments itself, so the tool path
// is quoted, and the DNS arguments are addresses that were checked before they got here.
class ParamsBuilder {
public:
    ParamsBuilder(std::string ovpnPath, std::string dnsManagerPath, std::string configPath,
                  std::string managementSocketPath, std::vector<std::string> dns);

    // The DNS tool's file name for a helper service name: every ".helper" becomes ".ovpnDnsManager".
    static std::string dnsManagerName(const std::string& helperServiceName);

    // "" without servers, else "dns=" + servers joined with ",".
    std::string dnsCmdArguments() const;
    std::string upCommand() const;
    std::string downCommand() const;

    const std::string ovpnPath;
    const std::string dnsManagerPath;
    const std::string configPath;
    const std::string managementSocketPath;
    const std::vector<std::string> dns;
    const std::vector<std::string> managementParams;

private:
    std::vector<std::string> createOvpnProcessArgs() const;
};

}  // namespace OvpnBridgeKit
