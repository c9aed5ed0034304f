#pragma once

#include <filesystem>
#include <string>

#include "systemconfiguration/DnsConfigurator.h"
#include "systemconfiguration/FileSystemRoot.h"

namespace platform::systemconfiguration {

// Puts the override on the tunnel's link in systemd-resolved over D-Bus
// (org.freedesktop.resolve1.Manager): SetLinkDNS with the servers, SetLinkDomains with the search
// domains and the routing-only domain "." (so that every query goes to the tunnel), and
// SetLinkDefaultRoute. Withdrawing is RevertLink; resolved keeps the system's own configuration
// itself, so nothing needs a backup. The link's name is kept ({"link": name}), so that a later
// process can withdraw the override without being told the link again. Spoken over sd-bus.
class ResolvedDnsConfigurator final : public DnsConfigurator {
  public:
    // `tunnelInterface`: the link that carries the tunnel (openvpn's device); may be empty for a
    // process that only withdraws. `busAddress` is a test seam: empty (the system bus) in the
    // product, a private daemon's address in tests.
    ResolvedDnsConfigurator(std::string tunnelInterface, FileSystemRoot fileSystem, std::string busAddress = {});

    std::string mechanism() const override { return "systemd-resolved"; }
    std::optional<ResolverConfig> current() override;
    Dictionary keepForOverride(const std::string& owner, const Dictionary& kept) override;
    bool applyOverride(const std::string& owner, const ResolverConfig& config, std::string& error) override;
    bool clearOverride(const std::string& owner, const Dictionary& kept, std::string& error) override;

  private:
    std::string tunnelInterface_;
    FileSystemRoot fs_;
    std::string busAddress_;
};

// True for a Linux interface name: 1 to 15 characters of letters, digits, '.', '_' and '-'.
bool isInterfaceName(const std::string& name);

}  // namespace platform::systemconfiguration
