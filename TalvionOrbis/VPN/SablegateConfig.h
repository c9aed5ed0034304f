#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orbis {

// The threat-blocking DNS settings of one try: whether it is on and the resolver addresses (as
// text) to use while it is.
struct SablegateConfig {
    bool enabled = false;
    std::optional<std::vector<std::string>> dnsServers;

    bool operator==(const SablegateConfig&) const = default;

    // For log lines: (enabled: true, dnsServers: ["192.0.2.53", "192.0.2.54"]); an absent list
    // prints as [].
    std::string description() const;
};

}  // namespace orbis
