/*
 * Gives typed access to the entries of one DNS dictionary. Getters check the JSON type and answer
 * none for a missing or mistyped entry; setters write the entry, or drop it when given none. Keys
 * not named here stay in the dictionary untouched.
 */
#include "OvpnDnsKit/DnsSettings.h"

namespace OvpnDnsKit {
namespace {

constexpr const char* kServerAddresses = "ServerAddresses";
constexpr const char* kMetaData = "MetaData";
constexpr const char* kDomainName = "DomainName";
constexpr const char* kSearchDomains = "SearchDomains";

std::optional<std::vector<std::string>> stringList(const Dictionary& d, const char* key) {
    if (!d.contains(key) || !d.at(key).is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& e : d.at(key)) {
        if (!e.is_string()) return std::nullopt;
        list.push_back(e.get<std::string>());
    }
    return list;
}

// Setting a property to none removes its key.
template <typename T>
void assignOrErase(Dictionary& d, const char* key, const std::optional<T>& value) {
    // An empty list counts as a value: it is stored as an empty array and does not erase the key.
    if (value) {
        d[key] = *value;
    } else {
        d.erase(key);
    }
}

}  // namespace

// The setters assign by key, which throws on a JSON array or string, so config_ has to be an
// object from the start.
DnsSettings::DnsSettings(Dictionary config)
    : config_(config.is_object() ? std::move(config) : Dictionary::object()) {}

std::optional<std::vector<std::string>> DnsSettings::dns() const {
    return stringList(config_, kServerAddresses);
}

void DnsSettings::setDns(const std::optional<std::vector<std::string>>& servers) {
    assignOrErase(config_, kServerAddresses, servers);
}

std::optional<Dictionary> DnsSettings::meta() const {
    if (!config_.contains(kMetaData) || !config_.at(kMetaData).is_object()) return std::nullopt;
    return config_.at(kMetaData);
}

void DnsSettings::setMeta(const std::optional<Dictionary>& meta) {
    assignOrErase(config_, kMetaData, meta);
}

std::optional<std::string> DnsSettings::domainName() const {
    if (!config_.contains(kDomainName) || !config_.at(kDomainName).is_string()) return std::nullopt;
    return config_.at(kDomainName).get<std::string>();
}

void DnsSettings::setDomainName(const std::optional<std::string>& name) {
    assignOrErase(config_, kDomainName, name);
}

std::optional<std::vector<std::string>> DnsSettings::searchDomains() const {
    return stringList(config_, kSearchDomains);
}

void DnsSettings::setSearchDomains(const std::optional<std::vector<std::string>>& domains) {
    assignOrErase(config_, kSearchDomains, domains);
}

}  // namespace OvpnDnsKit
