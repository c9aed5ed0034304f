#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/ServerBundle.h"
#include "Core/AppStateManager.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "VPN/ServerPicker.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// Whether auto-connect on untrusted Wi-Fi applies now (the server-bundles observer asks before
// it picks a replacement gateway).
class UntrustedWiFiState {
  public:
    virtual ~UntrustedWiFiState() = default;
    virtual bool isOnUntrustedWiFi() const = 0;
};

// Connects the member without being asked: once at start-up when "connect when the application
// launches" is on, and when the machine joins a Wi-Fi network that is not trusted while "connect
// on untrusted Wi-Fi" is on. The gateway is the member's chosen one, else the nearest of the
// organization's, else the nearest shared one. Every rule reads the stored settings afresh; its
// "[Auto-connect]" lines go to the application log. Main thread only.
//
// While the VPN status is not yet known, a network change waits for the first known status: one
// observation, however many changes arrive meanwhile, so one status starts at most one evaluation.
class AutoConnectManager final : public UntrustedWiFiState {
  public:
    // A new analytics sender for one gateway event; none sends nothing.
    using TelemetraMaker = std::function<std::shared_ptr<TelemetraHelper>()>;

    // Observes "networkStatusDidChange", then applies the launch rule (its connect runs on the
    // next turn of the main queue). Every reference must outlive the manager.
    AutoConnectManager(const AppStateSource& appStateManager,
                       const AutoConnectConfigStorage& autoConnectConfigStorage,
                       const ServerBundlesStorage& serverBundlesStorage, const ServerPicker& serverPicker,
                       const UsersStorageProtocol& userSessionManager,
                       ConnectionHelperProtocol& connectionHelper, TelemetraMaker makeTelemetra,
                       platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~AutoConnectManager() override;
    AutoConnectManager(const AutoConnectManager&) = delete;
    AutoConnectManager& operator=(const AutoConnectManager&) = delete;

    // Set while the member manages the connection from the gateway list: network changes then
    // connect nothing.
    bool ignoreNetworkChanges = false;

    // The member's chosen gateway when it is still stored; else the nearest organization
    // gateway; else the nearest shared one; else none.
    std::shared_ptr<BackendClientKit::ServerBundle> gatewayForAutoConnect() const;

    // Connect on untrusted Wi-Fi on, connect at launch off, and the current Wi-Fi known and not
    // trusted.
    bool isOnUntrustedWiFi() const override;

    // Applies the untrusted Wi-Fi rule to `ssid` (the preferences call it after an edit). Looks
    // neither at ignoreNetworkChanges nor at the VPN status: its callers do.
    void evaluateConnectionOnChange(const std::string& ssid);

    void onNetworkStatusDidChange(const platform::Notification& notification);
    void onVPNStatusDidChange(const platform::Notification& notification);
    void connectOnLaunchIfNeeded();

    const std::optional<std::string>& currentSSID() const { return currentSSID_; }
    const std::optional<std::string>& lastSSID() const { return lastSSID_; }
    bool isWaitingForVPNStatus() const { return waitingForVPNStatus_; }

  private:
    void connect(const std::shared_ptr<BackendClientKit::ServerBundle>& gateway);
    static void sendAutoConnectEvent(const TelemetraMaker& makeTelemetra,
                                     const std::shared_ptr<BackendClientKit::ServerBundle>& gateway);
    void stopWaitingForVPNStatus();

    const AppStateSource& appStateManager_;
    const AutoConnectConfigStorage& autoConnectConfigStorage_;
    const ServerBundlesStorage& serverBundlesStorage_;
    const ServerPicker& serverPicker_;
    const UsersStorageProtocol& userSessionManager_;
    ConnectionHelperProtocol& connectionHelper_;
    TelemetraMaker makeTelemetra_;
    platform::NotificationCenter& center_;

    std::optional<std::string> currentSSID_;
    std::optional<std::string> lastSSID_;
    bool waitingForVPNStatus_ = false;
    platform::Observation networkObservation_;
    platform::Observation vpnStatusObservation_;
    // Work queued on the main queue holds this weakly: it does nothing once the manager is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orbis
