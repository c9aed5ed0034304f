#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace OvpnDnsKit {

using Environment = std::map<std::string, std::string>;

// Reads the DNS servers a VPN server pushed from openvpn's environment for its scripts:
// variables "foreign_option_<N>" whose value is "dhcp-option DNS <address>".
class ForeignOptionParser {
  public:
    struct Result {
        std::vector<std::string> servers;   // in the order of N
        std::optional<std::string> error;   // set when a DNS option is malformed: use none of them
        std::vector<std::string> warnings;  // options ignored for looking hostile
    };

    // Names must be exactly "foreign_option_" followed by a decimal number; they are taken in
    // the numeric order of that number. A value that mentions "dhcp-option DNS " must consist of
    // that text and one IP address and nothing else; other options (DOMAIN, DNS6, ...) are ignored.
    static Result dnsOptions(const Environment& environment);
};

// Makes a text from outside safe for one log line: control characters become '?', and it is cut
// to `limit` characters.
std::string loggable(const std::string& text, size_t limit = 64);

}  // namespace OvpnDnsKit
