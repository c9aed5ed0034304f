#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "systemconfiguration/CommandRunner.h"
#include "systemconfiguration/DnsConfigurator.h"
#include "systemconfiguration/FileSystemRoot.h"

namespace platform::systemconfiguration {

// What decides how DNS is applied on this machine. Probed once per process.
struct ResolverFacts {
    bool resolvConfExists = false;
    std::optional<std::string> resolvConfLinkTarget;  // when /etc/resolv.conf is a symbolic link
    std::string resolvConfHead;                       // its first lines (up to 1 KiB)
    std::optional<std::filesystem::path> resolvconfProgram;
    bool resolvconfIsOpenresolv = false;
};

enum class DnsMechanism {
    resolved,        // systemd-resolved serves /etc/resolv.conf (its stub or its uplink file)
    resolvconf,      // a resolvconf program generates /etc/resolv.conf
    resolvConfFile,  // nobody manages the file: rewrite it in place
};

const char* toString(DnsMechanism mechanism);

// The one place where the mechanism is chosen. resolvconf is used only when it is the one that
// wrote /etc/resolv.conf (its header, or a link into its run folder): a resolvconf program that
// merely exists would otherwise replace a file that somebody else maintains.
DnsMechanism chooseDnsMechanism(const ResolverFacts& facts);

// Gathers the facts below `fs`'s root. resolvconf is looked for at the fixed paths
// /usr/sbin/resolvconf and /sbin/resolvconf; `runner` asks it for its version.
ResolverFacts probeResolverFacts(const FileSystemRoot& fs, CommandRunner& runner);

// The configurator for `mechanism`. `tunnelInterface` is the tunnel's device, which
// systemd-resolved needs to attach the servers to (may be empty when only withdrawing). The
// runner must outlive the configurator.
std::unique_ptr<DnsConfigurator> makeDnsConfigurator(DnsMechanism mechanism, const ResolverFacts& facts,
                                                     const FileSystemRoot& fs, CommandRunner& runner,
                                                     const std::string& tunnelInterface, std::string& error);

}  // namespace platform::systemconfiguration
