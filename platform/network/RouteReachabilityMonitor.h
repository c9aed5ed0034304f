#pragma once

#include <memory>
#include <optional>

#include "network/ReachabilityMonitor.h"

namespace platform::network {

// Reachability from the kernel's routing table, watched over rtnetlink in the network namespace of
// the thread that starts it: reachable while a usable default route exists (IPv4 or IPv6, type
// unicast, in the main table, not on a link that is down), else not reachable. Each batch of route,
// address or link messages from the kernel leads to a fresh dump of the routes and one report.
// A report always follows a batch, changed or not, so that a listener can re-read what depends on
// the network (a new Wi-Fi network gives new routes).
class RouteReachabilityMonitor final : public ReachabilityMonitor {
public:
    RouteReachabilityMonitor();
    ~RouteReachabilityMonitor() override;
    RouteReachabilityMonitor(const RouteReachabilityMonitor&) = delete;
    RouteReachabilityMonitor& operator=(const RouteReachabilityMonitor&) = delete;

    void setListener(Listener listener) override;
    // False when the netlink sockets cannot be opened or bound, or the first dump fails.
    bool startListening() override;
    Reachability reachability() const override;

    // One dump of the routes of the calling thread's namespace: reachable or not, none when the
    // kernel could not be asked.
    static std::optional<bool> hasDefaultRoute();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace platform::network
