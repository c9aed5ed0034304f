#pragma once

#include <filesystem>

#include "systemconfiguration/CommandRunner.h"
#include "systemconfiguration/DnsConfigurator.h"
#include "systemconfiguration/FileSystemRoot.h"

namespace platform::systemconfiguration {

// Hands the override to a resolvconf program as the record of an interface named after the owner
// ("resolvconf -a OWNER" with resolv.conf lines on standard input; "resolvconf -d OWNER" to
// withdraw). resolvconf keeps the system's own records and regenerates /etc/resolv.conf from them,
// so nothing needs a backup here. With openresolv the record is marked exclusive (-x): while it is
// in place the resolver uses only the tunnel's servers.
class ResolvconfDnsConfigurator final : public DnsConfigurator {
  public:
    ResolvconfDnsConfigurator(std::filesystem::path program, bool openresolv, CommandRunner& runner,
                              FileSystemRoot fileSystem);

    std::string mechanism() const override { return "resolvconf"; }
    std::optional<ResolverConfig> current() override;
    bool applyOverride(const std::string& owner, const ResolverConfig& config, std::string& error) override;
    bool clearOverride(const std::string& owner, const Dictionary& kept, std::string& error) override;

  private:
    bool runProgram(const std::vector<std::string>& arguments, const std::string& input, std::string& error);

    std::filesystem::path program_;
    bool openresolv_;
    CommandRunner& runner_;
    FileSystemRoot fs_;
};

}  // namespace platform::systemconfiguration
