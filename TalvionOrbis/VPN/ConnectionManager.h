#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "BackendClientKit/ServerBundle.h"
#include "VPN/VPN.h"
#include "VPN/VPNConnector.h"
#include "VPN/VPNConnectorDelegate.h"
#include "VPN/VPNStatus.h"
#include "VPN/VPNStatusObserver.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// Owns the application-wide VPN status. Outside a connect run it publishes every reduced status;
// during a run only connecting (posted twice) and connected (which ends the run), so the failed
// tries' disconnected reports stay unseen and a run that gives up publishes one disconnected.
// During a run a status of a server other than the try's (the tunnel the run replaces, reporting
// again or being torn down) is dropped: it neither ends the run nor is published.
// Posts "vpnStatusDidChangeNotification" with the key "vpnStatus". Main thread only.
class ConnectionManager final : public VPNStatusObserver, public VPNConnectorDelegate {
public:
    // Registers itself as the facade's status observer and the connector's delegate; both are
    // cleared again when it goes.
    ConnectionManager(VPN& vpn, VPNConnector& connector,
                      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Start a run; an entry check's error is only logged and the published status stays.
    void connect(const BackendClientKit::ServerBundle& bundle, const VPNConnector::Rules& onDemandRules,
                 const std::optional<SablegateConfig>& sablegateConfig);
    void connectToBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles,
                         const VPNConnector::Rules& onDemandRules, const std::optional<SablegateConfig>& sablegateConfig);

    const VPNStatus& status() const { return status_; }
    VPN& vpn() const { return vpn_; }
    VPNConnector& connector() const { return connector_; }

    void vpnStatusDidChange(const VPNStatus& status) override;
    void vpnDidFailToConnect() override;
    void connectorDidFinish() override;
    void connectorDidFail() override;

    // Posts the current status.
    void postStatusChange();

private:
    template <typename Start>
    void startRun(Start start);

    VPN& vpn_;
    VPNConnector& connector_;
    platform::NotificationCenter& center_;
    VPNStatus status_ = VPNStatus::invalid();
};

}  // namespace orbis
