#include "systemconfiguration/DnsConfigurator.h"

namespace platform::systemconfiguration {

bool isValidOwner(const std::string& owner) {
    if (owner.empty() || owner.size() > 64 || owner[0] == '.') return false;
    for (char c : owner) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool checkOwner(const std::string& owner, std::string& error) {
    if (isValidOwner(owner)) return true;
    error = "invalid owner name";
    return false;
}

bool checkOverride(const std::string& owner, const ResolverConfig& config, std::string& error) {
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
