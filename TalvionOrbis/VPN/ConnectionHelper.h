#pragma once

#include <memory>

#include "BackendClientKit/ServerBundle.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "VPN/ConnectionManager.h"
#include "VPN/KeychainNotice.h"
#include "VPN/NetworkReachability.h"
#include "VPN/PopoverDelegate.h"
#include "VPN/SablegateConfigProvider.h"
#include "defaults/UserDefaults.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// The one entry point for starting and stopping connections: waits for the network when asked,
// shows the keychain notice before the first connection that meets the keyring locked, adds one
// on-demand "ignore" rule and the current threat-blocking settings to every request, reconnects
// after an unexpected disconnection, and carries out the member's disconnect. Its log lines go
// straight to the application log. Main thread only.
class ConnectionHelper final : public BestGatewayConnectionHelper, public VPNStatusSource {
public:
    // `makeReachability` may answer null (then the network counts as reachable); `keychainNotice`
    // may be null (then the notice step only remembers the bundle).
    ConnectionHelper(ConnectionManager& connectionManager, const SablegateConfigProvider& sablegateConfigProvider,
                     NetworkReachabilityMaker makeReachability, std::shared_ptr<KeychainNotice> keychainNotice,
                     platform::UserDefaults& defaults,
                     platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~ConnectionHelper() override;
    ConnectionHelper(const ConnectionHelper&) = delete;
    ConnectionHelper& operator=(const ConnectionHelper&) = delete;

    // Not owned (the application coordinator); null skips the popover steps.
    void setDelegate(PopoverDelegate* delegate) { delegate_ = delegate; }

    ConnectionManager& connectionManager() const { return connectionManager_; }
    bool userInitiatedDisconnect() const { return userInitiatedDisconnect_; }
    bool isWaitingForNetwork() const { return waitingForNetwork_; }

    // ConnectionHelperProtocol
    VPNStatus status() const override { return connectionManager_.status(); }
    void connect(std::shared_ptr<BackendClientKit::ServerBundle> bundle, bool shouldWaitForBeingOnline) override;
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle> bundle) override;
    void disconnect() override;
    // BestGatewayConnectionHelper
    void connectToBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles) override;

    // VPNStatusSource
    VPNStatusSummary currentStatus() const override;

    // Handler of "networkStatusDidChange" while waiting for the network.
    void networkStatusDidChange(const platform::Notification& notification);

private:
    void showKeychainInformation();

    PopoverDelegate* delegate_ = nullptr;
    ConnectionManager& connectionManager_;
    const SablegateConfigProvider& sablegateConfigProvider_;
    NetworkReachabilityMaker makeReachability_;
    std::shared_ptr<KeychainNotice> keychainNotice_;
    platform::UserDefaults& defaults_;
    platform::NotificationCenter& center_;
    std::shared_ptr<BackendClientKit::ServerBundle> lastBundle_;
    bool userInitiatedDisconnect_ = false;
    std::shared_ptr<BackendClientKit::ServerBundle> bundleToReconnect_;
    // One observation however often a wait is entered.
    bool waitingForNetwork_ = false;
    platform::Observation networkObservation_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orbis
