#pragma once

#include <optional>
#include <string>

#include "systemconfiguration/DynamicStore.h"
#include "systemconfiguration/FileSystemRoot.h"
#include "systemconfiguration/ResolverConfig.h"

namespace platform::systemconfiguration {

// Applies DNS settings to the machine's real resolver through one mechanism. One instance serves
// one short-lived process; what must outlive it (a backup of what the override replaces, the link
// it went to) is handed to the caller as a "kept" dictionary, which the caller stores durably with
// its own records before the override is applied, and hands back to clearOverride(). Apply and
// clear thus cost one flush to disk, the caller's.
//
// An owner is a short name ([A-Za-z0-9._-], not starting with a dot) for whoever applies an
// override, for instance the DNS tool's identifier. Overrides of one owner replace each other.
class DnsConfigurator {
  public:
    virtual ~DnsConfigurator() = default;

    // The mechanism's name for log lines ("resolvconf", "resolv.conf file").
    virtual std::string mechanism() const = 0;
    // The configuration the resolver uses now; none when the system has none at all.
    virtual std::optional<ResolverConfig> current() = 0;
    // What clearOverride() will need to undo an override of `owner` that is about to be applied
    // (taken before it is). `kept` is what the previous apply for this owner kept (null when
    // none); the answer replaces it, so a second apply keeps the first backup. The default keeps
    // nothing: mechanisms that remember the system's configuration themselves need nothing.
    virtual Dictionary keepForOverride(const std::string& owner, const Dictionary& kept);
    // Makes `config` (validated, at least one server) the resolver's configuration for `owner`, in
    // place of what the system had. Call keepForOverride() first and keep its answer durably.
    // Calling it again for the same owner replaces the override. False with `error` on failure;
    // the resolver is then as before or carries the new override, never something in between.
    virtual bool applyOverride(const std::string& owner, const ResolverConfig& config,
                               std::string& error) = 0;
    // Withdraws the owner's override and brings back what the system had before the first
    // applyOverride(), from `kept` (keepForOverride()'s last answer; null when none). An owner
    // without an override in place succeeds and changes nothing. When another program has replaced
    // the override in the meantime, its configuration is left alone.
    virtual bool clearOverride(const std::string& owner, const Dictionary& kept, std::string& error) = 0;
};

// True for a usable owner name (see above).
bool isValidOwner(const std::string& owner);
// The checks every applyOverride() makes first: a usable owner, at least one server, and a
// configuration that validates. False with `error` naming the problem.
bool checkOwner(const std::string& owner, std::string& error);
bool checkOverride(const std::string& owner, const ResolverConfig& config, std::string& error);
// The configuration in /etc/resolv.conf below `fs`'s root; none when there is no such file.
std::optional<ResolverConfig> readResolvConf(const FileSystemRoot& fs);

}  // namespace platform::systemconfiguration
