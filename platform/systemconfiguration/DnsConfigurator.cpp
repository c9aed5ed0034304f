/*
 * Holds the checks and the resolv.conf reading that the mechanisms share, so an override with a
 * bad owner or configuration is turned down before the system is touched.
 */
#include "systemconfiguration/DnsConfigurator.h"

namespace platform::systemconfiguration {

bool isValidOwner(const std::string& owner) {
    // The empty test comes first because owner[0] is read later; 64 characters pass, 65 do not.
    return !owner.empty() && owner.size() <= 64 && owner[0] != '.' && hasOnlyNameCharacters(owner);
}

Dictionary DnsConfigurator::keepForOverride(const std::string&, const Dictionary&) {
    return nullptr;
}

bool checkOwner(const std::string& owner, std::string& error) {
    if (isValidOwner(owner)) return true;
    error = "invalid owner name";
    return false;
}

bool checkOverride(const std::string& owner, const ResolverConfig& config, std::string& error) {
    // `error` carries just the first problem, so a bad owner hides a bad configuration.
    if (!checkOwner(owner, error)) return false;
    if (config.servers.empty()) {
        error = "no name servers";
        return false;
    }
    return validate(config, error);
}

std::optional<ResolverConfig> readResolvConf(const FileSystemRoot& fs) {
    auto text = fs.readFile("/etc/resolv.conf");
    if (!text) return std::nullopt;
    return parseResolvConf(*text);
}

}  // namespace platform::systemconfiguration
