#pragma once

#include <optional>
#include <string>

namespace orbis {

// The network status carried by "networkStatusDidChange" under "network-status": reachable (with
// the Wi-Fi network's name when on Wi-Fi), not known yet, or not reachable.
struct NetworkStatus {
    enum class Case { reachable, unknown, notReachable };
    Case kind = Case::unknown;
    std::optional<std::string> ssid;  // only for reachable

    static NetworkStatus reachable(std::optional<std::string> ssid = std::nullopt) { return {Case::reachable, std::move(ssid)}; }
    static NetworkStatus unknown() { return {Case::unknown, std::nullopt}; }
    static NetworkStatus notReachable() { return {Case::notReachable, std::nullopt}; }
    bool operator==(const NetworkStatus&) const = default;
};

}  // namespace orbis
