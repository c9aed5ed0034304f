#pragma once

#include <optional>
#include <string>

#include "OvpnDnsKit/DnsSettings.h"
#include "OvpnDnsKit/SystemConfiguration.h"

namespace OvpnDnsKit {

// The catalogue of DNS keys in the store and typed access to them.
class DnsManager {
  public:
    explicit DnsManager(SystemConfiguration sysConfig) : config(sysConfig) {}

    static constexpr const char* globalIPv4 = "State:/Network/Global/IPv4";
    static constexpr const char* stateGlobalDns = "State:/Network/Global/DNS";
    static constexpr const char* setupServiceIdDns = "Setup:/Network/Service/%@/DNS";
    static constexpr const char* stateServiceIdDns = "State:/Network/Service/%@/DNS";

    // A service key: `pattern` with its "%@" replaced by `id`.
    static std::string serviceKey(const char* pattern, const std::string& id);
    // True for an identifier that may stand in a service key: 1 to 64 printable characters
    // without "/" or spaces.
    static bool isValidServiceId(const std::string& id);

    // The "PrimaryService" of the global IPv4 state; none when absent, of another type or unusable.
    std::optional<std::string> primaryIpv4InterfaceId() const;

    std::optional<DnsSettings> dnsForKey(const std::string& key) const;
    std::optional<DnsSettings> serviceDnsSetup(const std::string& id) const;
    std::optional<DnsSettings> serviceDnsState(const std::string& id) const;
    std::optional<DnsSettings> globalDns() const;

    bool setDnsForKey(const std::string& key, const DnsSettings& dns) const;
    bool setServiceDnsSetup(const std::string& id, const DnsSettings& dns) const;
    bool setServiceDnsState(const std::string& id, const DnsSettings& dns) const;
    bool setGlobalDns(const DnsSettings& dns) const;
    bool removeDnsForKey(const std::string& key) const;

    SystemConfiguration config;
};

}  // namespace OvpnDnsKit
