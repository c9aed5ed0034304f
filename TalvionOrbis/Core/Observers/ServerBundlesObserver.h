#pragma once

#include "Main/GatewaysDataProvider.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "VPN/VPNProtocolType.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// Keeps an active tunnel consistent with the stored server bundles: when they change
// ("serverBundlesDidChangeNotification") and the current gateway is gone, it reconnects to the best
// gateway while auto-connect on untrusted Wi-Fi applies, else disconnects; when only the current
// server is gone, it reconnects to the same gateway (if it still offers the preferred technology).
// Its decisions read the status, the stored bundles and the settings of the moment. Main thread.
class ServerBundlesObserver final {
  public:
    // Registers for "serverBundlesDidChangeNotification" from any sender. Every reference must
    // outlive the observer.
    ServerBundlesObserver(
        const GatewaysDataProvider& gatewaysDataProvider, BestGatewayConnectionHelper& connectionHelper,
        const UntrustedWiFiState& autoConnectManager, const VPNProtocolProvider& appSettings,
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    void onServerBundlesDidChange(const platform::Notification& notification);
    void onCurrentGatewayDeleted();
    void onCurrentServerDeleted();
    void reconnectToBestGateway();

  private:
    const GatewaysDataProvider& gatewaysDataProvider_;
    BestGatewayConnectionHelper& connectionHelper_;
    const UntrustedWiFiState& autoConnectManager_;
    const VPNProtocolProvider& appSettings_;
    platform::Observation observation_;
};

}  // namespace orbis
