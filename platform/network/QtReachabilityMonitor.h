#pragma once

#include <memory>
#include <string>

#include "network/ReachabilityMonitor.h"

namespace platform::network {

// Reachability from Qt's network information (one backend per process, chosen by name, e.g.
// "networkmanager" or "glib"): online or site → reachable, local or disconnected → not reachable,
// unknown → unknown.
class QtReachabilityMonitor final : public ReachabilityMonitor {
public:
    explicit QtReachabilityMonitor(std::string backend);
    ~QtReachabilityMonitor() override;
    QtReachabilityMonitor(const QtReachabilityMonitor&) = delete;
    QtReachabilityMonitor& operator=(const QtReachabilityMonitor&) = delete;

    void setListener(Listener listener) override;
    // False when the backend cannot be loaded (not installed, or its service is missing) or Qt has
    // already loaded another one.
    bool startListening() override;
    Reachability reachability() const override;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// The machine's monitor: Qt's "networkmanager" backend when it loads (NetworkManager runs on the
// system bus), else the rtnetlink watch of the default route, else Qt's "glib" backend; none when
// not one of them starts. Main thread.
std::shared_ptr<ReachabilityMonitor> makeSystemReachabilityMonitor();

}  // namespace platform::network
