/*
 * Reads and writes DNS dictionaries in the dynamic store, wrapped as DnsSettings. The per-service
 * calls build their key from a pattern and a service id, then share dnsForKey and setDnsForKey
 * with the global ones. The id normally comes from primaryIpv4InterfaceId, which checks it before
 * it is put into a key.
 */
#include "OvpnDnsKit/DnsManager.h"

namespace OvpnDnsKit {

// Replaces the first "%@" with the id; a pattern without one comes back unchanged.
std::string DnsManager::serviceKey(const char* pattern, const std::string& id) {
    std::string key = pattern;
    auto at = key.find("%@");
    if (at != std::string::npos) key.replace(at, 2, id);
    return key;
}

// The id becomes one segment of a store key, so a '/' would make the key name another entry.
// Spaces, control characters and non-ASCII bytes fail too.
bool DnsManager::isValidServiceId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id) {
        if (c <= 0x20 || c >= 0x7f || c == '/') return false;
    }
    return true;
}

// On none, DnsService::setDns leaves the service keys alone and changes the global DNS.
std::optional<std::string> DnsManager::primaryIpv4InterfaceId() const {
    auto state = config.copyValue(globalIPv4);
    if (!state || !state->contains("PrimaryService") || !state->at("PrimaryService").is_string())
        return std::nullopt;
    std::string id = state->at("PrimaryService").get<std::string>();
    if (!isValidServiceId(id)) return std::nullopt;
    return id;
}

std::optional<DnsSettings> DnsManager::dnsForKey(const std::string& key) const {
    auto value = config.copyValue(key);
    if (!value) return std::nullopt;
    return DnsSettings(*value);
}

std::optional<DnsSettings> DnsManager::serviceDnsSetup(const std::string& id) const {
    return dnsForKey(serviceKey(setupServiceIdDns, id));
}

std::optional<DnsSettings> DnsManager::serviceDnsState(const std::string& id) const {
    return dnsForKey(serviceKey(stateServiceIdDns, id));
}

std::optional<DnsSettings> DnsManager::globalDns() const {
    return dnsForKey(stateGlobalDns);
}

bool DnsManager::setDnsForKey(const std::string& key, const DnsSettings& dns) const {
    return config.setValue(key, dns.rawValue());
}

bool DnsManager::setServiceDnsSetup(const std::string& id, const DnsSettings& dns) const {
    return setDnsForKey(serviceKey(setupServiceIdDns, id), dns);
}

bool DnsManager::setServiceDnsState(const std::string& id, const DnsSettings& dns) const {
    return setDnsForKey(serviceKey(stateServiceIdDns, id), dns);
}

bool DnsManager::setGlobalDns(const DnsSettings& dns) const {
    return setDnsForKey(stateGlobalDns, dns);
}

bool DnsManager::removeDnsForKey(const std::string& key) const {
    return config.removeValue(key);
}

}  // namespace OvpnDnsKit
