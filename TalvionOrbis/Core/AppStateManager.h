#pragma once

#include "Core/AppSettings.h"
#include "Core/AppState.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/BundlesStorageProtocol.h"
#include "DB/Storages/UserServicesStorage.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "notification/NotificationCenter.h"
#include "power/PowerEventSource.h"
#include "time/Scheduler.h"

namespace orbis {

// Where the current application state is read (the auto-connect rules ask whether the member has
// a usable service).
class AppStateSource {
public:
    virtual ~AppStateSource() = default;
    virtual const AppState& currentState() const = 0;
};

// Owns the one current application state. It derives the state from the VPN layer's status, the
// member's VPN service and the stored gateways whenever the status or the services change,
// announces each change as "appStateDidChange" and stores it under "lastAppState", so that a
// session that ended without a disconnect (power-off, crash, sleep) is reconnected at the next
// launch or wake. Between will-sleep (or will-power-off) and did-wake the stored state keeps the
// state from before, because the system drops the tunnel meanwhile. Main thread only.
class AppStateManager final : public AppStateSource {
public:
    // Registers for the status, services and power notices, then, unless the member wants to
    // connect at launch (auto-connect does that), reconnects a session that ended unexpectedly.
    // Every reference must outlive the manager.
    AppStateManager(const UserServicesStorageProtocol& userServicesRepository, ConnectionHelperProtocol& connectionHelper,
                    const BundlesStorageProtocol& gatewaysDataProvider, AppSettings& appSettings,
                    const AutoConnectConfigStorage& autoConnectConfigStorage,
                    platform::power::PowerEventSource& workspace,
                    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                    platform::Scheduler& scheduler = platform::Scheduler::system());
    ~AppStateManager() override;
    AppStateManager(const AppStateManager&) = delete;
    AppStateManager& operator=(const AppStateManager&) = delete;

    const AppState& currentState() const override { return currentState_; }
    bool canLogLastAppState() const { return canLogLastAppState_; }

    // Recomputes the state: inactive without a VPN service or with one that expired (unless the
    // backend said to disregard its end time); otherwise the VPN status with the bundle its tag
    // names.
    void updateState();
    // While a tunnel is (being) set up or torn down, updates the state. Otherwise, when the stored
    // state names a bundle it was connected, connecting or disconnecting to, connects to it again
    // once the network is reachable; else updates the state.
    void checkLastSessionState();

private:
    void setCurrentState(AppState state);
    void setCanLogLastAppState(bool allowed);
    void registerObservers();
    void workspaceWillPowerOff();
    void workspaceWillSleep();
    void workspaceDidWake();

    const UserServicesStorageProtocol& userServicesRepository_;
    ConnectionHelperProtocol& connectionHelper_;
    const BundlesStorageProtocol& gatewaysDataProvider_;
    AppSettings& appSettings_;
    platform::power::PowerEventSource& workspace_;
    platform::NotificationCenter& center_;
    platform::Scheduler& scheduler_;

    bool canLogLastAppState_ = true;
    AppState currentState_ = AppState::disconnected(nullptr, std::nullopt, std::nullopt);

    platform::Observation vpnStatusObservation_;
    platform::Observation userServicesObservation_;
    platform::power::PowerEventSource::HandlerId powerHandler_ = 0;
};

}  // namespace orbis
