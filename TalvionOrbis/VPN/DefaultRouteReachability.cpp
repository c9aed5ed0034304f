#include "VPN/DefaultRouteReachability.h"

#include <fstream>
#include <sstream>
#include <string>

namespace orbis {

namespace {

constexpr unsigned kRouteUp = 0x1;  // RTF_UP

// /proc/net/route: a header line, then "Iface Destination Gateway Flags ... Mask ..." with hex
// fields; the default route has destination and mask 00000000.
bool hasIPv4DefaultRoute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        unsigned long flagBits = 0;
        try {
            flagBits = std::stoul(flags, nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (destination == "00000000" && mask == "00000000" && (flagBits & kRouteUp) != 0 && iface != "lo") return true;
    }
    return false;
}

// /proc/net/ipv6_route: "dest destPrefixLen src srcPrefixLen nextHop metric refCount use flags iface";
// the default route is ::/0 on an interface other than lo (unreachable routes sit on lo).
bool hasIPv6DefaultRoute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, destinationLength, source, sourceLength, nextHop, metric, refCount, use, flags, iface;
        if (!(fields >> destination >> destinationLength >> source >> sourceLength >> nextHop >> metric >> refCount >> use >>
              flags >> iface))
            continue;
        unsigned long flagBits = 0;
        try {
            flagBits = std::stoul(flags, nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (destination == std::string(32, '0') && destinationLength == "00" && (flagBits & kRouteUp) != 0 && iface != "lo")
            return true;
    }
    return false;
}

}  // namespace

DefaultRouteReachability::DefaultRouteReachability(std::filesystem::path ipv4Routes, std::filesystem::path ipv6Routes)
    : ipv4Routes_(std::move(ipv4Routes)), ipv6Routes_(std::move(ipv6Routes)) {}

bool DefaultRouteReachability::isReachable() const {
    return hasIPv4DefaultRoute(ipv4Routes_) || hasIPv6DefaultRoute(ipv6Routes_);
}

std::shared_ptr<NetworkReachability> DefaultRouteReachability::make() {
    auto monitor = std::make_shared<DefaultRouteReachability>();
    std::ifstream v4(monitor->ipv4Routes_), v6(monitor->ipv6Routes_);
    if (!v4 && !v6) return nullptr;
    return monitor;
}

}  // namespace orbis
