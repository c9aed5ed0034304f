/*
 * Extracts DNS servers from numbered environment variables. dnsOptions collects the matching
 * names, sorts them by number and checks each value in turn: a good address is appended, a
 * malformed DNS option ends the run with an error, and other options are skipped.
 */
#include "OvpnDnsKit/ForeignOptionParser.h"

#include <algorithm>

#include "systemconfiguration/ResolverConfig.h"

namespace OvpnDnsKit {
namespace {

constexpr const char* kNamePrefix = "foreign_option_";
constexpr const char* kDnsPrefix = "dhcp-option DNS ";

// The N of "foreign_option_N", or none for any other name.
std::optional<unsigned long> optionNumber(const std::string& name) {
    const std::string prefix = kNamePrefix;
    // At most nine digits are accepted, so N stays within 999999999 and cannot overflow a 32-bit
    // unsigned long.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 ||
        name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    unsigned long n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return n;
}

bool looksHostile(const std::string& value) {
    if (value.size() > 256) return true;
    return std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

std::string loggable(const std::string& text, size_t limit) {
    std::string out;
    for (unsigned char c : text.substr(0, limit)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    // The dots come on top of the limit: with the default of 64 a cut text has 67 characters.
    if (text.size() > limit) out += "...";
    return out;
}

ForeignOptionParser::Result ForeignOptionParser::dnsOptions(const Environment& environment) {
    std::vector<std::pair<unsigned long, const std::pair<const std::string, std::string>*>> options;
    for (const auto& entry : environment) {
        if (auto n = optionNumber(entry.first)) options.emplace_back(*n, &entry);
    }
    // The map orders names as text, which puts foreign_option_10 before foreign_option_2.
    std::sort(options.begin(), options.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    Result result;
    for (const auto& [n, entry] : options) {
        const std::string& name = entry->first;
        const std::string& value = entry->second;
        // The prefix is sought anywhere in the value, so an option with text ahead of it becomes
        // an error below and is not passed over.
        if (value.find(kDnsPrefix) == std::string::npos) {
            if (looksHostile(value)) result.warnings.push_back("ignored " + name + ": not a usable option");
            continue;
        }
        const std::string prefix = kDnsPrefix;
        // Text ahead of the prefix leaves the address empty, and the check below has to refuse
        // that.
        std::string address =
            value.compare(0, prefix.size(), prefix) == 0 ? value.substr(prefix.size()) : std::string();
        if (!platform::systemconfiguration::isIpAddress(address)) {
            result.error = name + " is not \"dhcp-option DNS <IP address>\": \"" + loggable(value) + "\"";
            // Servers from lower numbers go too; warnings gathered so far stay.
            result.servers.clear();
            return result;
        }
        result.servers.push_back(address);
    }
    return result;
}

}  // namespace OvpnDnsKit
