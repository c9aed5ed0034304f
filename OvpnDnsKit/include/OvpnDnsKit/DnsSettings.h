#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OvpnDnsKit/SystemConfiguration.h"

namespace OvpnDnsKit {

// One DNS dictionary of the store. Only the four keys below are interpreted; everything else in
// the dictionary (keys other programs put there) is carried along unchanged. Setting a property to
// none removes its key. A key whose value has another type reads as none.
class DnsSettings {
  public:
    DnsSettings() : config_(Dictionary::object()) {}
    // A value that is not a dictionary gives empty settings.
    explicit DnsSettings(Dictionary config);

    const Dictionary& rawValue() const { return config_; }

    std::optional<std::vector<std::string>> dns() const;  // "ServerAddresses"
    void setDns(const std::optional<std::vector<std::string>>& servers);
    std::optional<Dictionary> meta() const;  // "MetaData"
    void setMeta(const std::optional<Dictionary>& meta);
    std::optional<std::string> domainName() const;  // "DomainName"
    void setDomainName(const std::optional<std::string>& name);
    std::optional<std::vector<std::string>> searchDomains() const;  // "SearchDomains"
    void setSearchDomains(const std::optional<std::vector<std::string>>& domains);

    bool operator==(const DnsSettings&) const = default;

  private:
    Dictionary config_;
};

}  // namespace OvpnDnsKit
