#pragma once

#include <filesystem>

#include "VPN/NetworkReachability.h"

namespace orbis {

// The internet counts as reachable while the kernel has a default route, IPv4 or IPv6, in the
// calling thread's network namespace: the routing tables are read afresh at each question. The
// table files are a seam for tests.
class DefaultRouteReachability final : public NetworkReachability {
public:
    explicit DefaultRouteReachability(std::filesystem::path ipv4Routes = "/proc/thread-self/net/route",
                                      std::filesystem::path ipv6Routes = "/proc/thread-self/net/ipv6_route");
    bool isReachable() const override;

    // A monitor over the real tables, or null when neither can be read.
    static std::shared_ptr<NetworkReachability> make();

private:
    std::filesystem::path ipv4Routes_;
    std::filesystem::path ipv6Routes_;
};

}  // namespace orbis
