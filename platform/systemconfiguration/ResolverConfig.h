#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::systemconfiguration {

// What a resolver is told: name servers in order of preference, search domains, local domain.
struct ResolverConfig {
    std::vector<std::string> servers;
    std::vector<std::string> searchDomains;
    std::optional<std::string> domainName;

    bool operator==(const ResolverConfig&) const = default;
};

// True for a numeric IPv4 or IPv6 address (no zone, no port, no surrounding space).
bool isIpAddress(const std::string& text);
// True when every character of `text` is an ASCII letter, a digit, '-', '_' or '.' (the names this
// layer passes on: domains, owners, interfaces); the callers add their own length rules.
bool hasOnlyNameCharacters(const std::string& text);
// True for a DNS name usable in resolv.conf: letters, digits, '-', '_' and '.', at most 253 bytes.
bool isDomainName(const std::string& text);
// Checks every entry; on failure `error` names the first bad one.
bool validate(const ResolverConfig& config, std::string& error);

// Reads the nameserver, search and domain lines of a resolv.conf text; other lines are ignored.
ResolverConfig parseResolvConf(const std::string& text);
// A resolv.conf text for `config` (which must validate), preceded by `headerComment` lines, each
// written as "# <line>".
std::string renderResolvConf(const ResolverConfig& config,
                             const std::vector<std::string>& headerComment = {});

}  // namespace platform::systemconfiguration
