/*
 * Checks, reads and writes resolver settings with plain functions that hold no state and touch no
 * file. The address and character tests are the base, and validate applies them to a whole
 * ResolverConfig, stopping at the first bad entry. parseResolvConf turns text into a config
 * without validating it, so its result can still fail validate. renderResolvConf goes the other
 * way and relies on a config that has passed.
 */
#include "systemconfiguration/ResolverConfig.h"

#include <arpa/inet.h>
#include <sstream>

namespace platform::systemconfiguration {

bool isIpAddress(const std::string& text) {
    if (text.empty() || text.size() > 45 || text.find('\0') != std::string::npos) return false;
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool hasOnlyNameCharacters(const std::string& text) {
    // Spaces and line breaks fail, so a name that passes stays one word on one line when it is
    // rendered.
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool isDomainName(const std::string& text) {
    return !text.empty() && text.size() <= 253 && hasOnlyNameCharacters(text);
}

bool validate(const ResolverConfig& config, std::string& error) {
    for (const auto& s : config.servers) {
        if (!isIpAddress(s)) {
            error = "name server is not an IP address";
            return false;
        }
    }
    for (const auto& d : config.searchDomains) {
        if (!isDomainName(d)) {
            error = "search domain is not a domain name";
            return false;
        }
    }
    if (config.domainName && !isDomainName(*config.domainName)) {
        error = "domain name is not a domain name";
        return false;
    }
    return true;
}

ResolverConfig parseResolvConf(const std::string& text) {
    ResolverConfig config;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword[0] == '#' || keyword[0] == ';') continue;
        if (keyword == "nameserver") {
            std::string address;
            if (words >> address) config.servers.push_back(address);
        } else if (keyword == "search") {
            // The last search line wins, as in the resolver itself.
            config.searchDomains.clear();
            // A bare "search" leaves the list empty, as the clear has already run; "search
            // a.example b.example # x" yields two domains.
            std::string domain;
            while (words >> domain && domain[0] != '#' && domain[0] != ';')
                config.searchDomains.push_back(domain);
        } else if (keyword == "domain") {
            std::string domain;
            if (words >> domain) config.domainName = domain;
        }
    }
    return config;
}

std::string renderResolvConf(const ResolverConfig& config, const std::vector<std::string>& headerComment) {
    std::string text;
    for (const auto& line : headerComment) text += "# " + line + "\n";
    if (config.domainName) text += "domain " + *config.domainName + "\n";
    if (!config.searchDomains.empty()) {
        text += "search";
        for (const auto& d : config.searchDomains) text += " " + d;
        text += "\n";
    }
    for (const auto& s : config.servers) text += "nameserver " + s + "\n";
    return text;
}

}  // namespace platform::systemconfiguration
