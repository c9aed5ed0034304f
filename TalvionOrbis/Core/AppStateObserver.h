#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Core/AppSettings.h"
#include "Core/AppState.h"
#include "Core/LocalNotificator.h"
#include "notification/NotificationCenter.h"
#include "time/Scheduler.h"

namespace orbis {

class API;

// How long the "connecting" notification is held back, in seconds: after a connect from
// disconnected, and after an interruption of a connection.
struct AppStateTransitionConfig {
    double connectionStartPostponeTime = 5.0;
    double connectionInteruptionPostponeTime = 10.0;
};

enum class ConnectionNotificationKind { connecting, connected, disconnected };

// Follows "appStateDidChange": tells the member about connection changes with local notifications
// (holding back "connecting" so that a quick connect or a short interruption makes no noise), and
// reports each connection whose member address is known to the backend's activity log. Main
// thread only; lives for the process.
class AppStateObserver {
public:
    // Whether one of the application's windows is active (the member is looking at it).
    using ActiveWindowQuery = std::function<bool()>;
    // The tunnel's own address on interfaces whose names begin with the prefix.
    using TunnelAddressLookup = std::function<std::optional<std::string>(const std::string& interfacePrefix)>;

    // `api` may be null (nothing is reported). The references must outlive the observer.
    AppStateObserver(LocalNotificator& notificator, AppSettings& appSettings, std::shared_ptr<API> api,
                     AppStateTransitionConfig transitionConfig,
                     platform::Scheduler& scheduler = platform::Scheduler::system(),
                     ActiveWindowQuery hasActiveWindow = applicationHasActiveWindow,
                     TunnelAddressLookup tunnelAddress = systemTunnelAddress,
                     platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~AppStateObserver();
    AppStateObserver(const AppStateObserver&) = delete;
    AppStateObserver& operator=(const AppStateObserver&) = delete;

    void handleAppStateTransition(const AppState& from, const AppState& to);
    void showNotification(const std::optional<std::string>& gatewayName, ConnectionNotificationKind kind);
    void onDidBecomeConnected(const AppState& state);

    static bool applicationHasActiveWindow();
    // IPHelper::tunnelAddress with the settings' address prefix.
    static std::optional<std::string> systemTunnelAddress(const std::string& interfacePrefix);

private:
    void onAppStateDidChange(const platform::Notification& notification);
    void schedule(double seconds, std::function<void(AppStateObserver&)> fire);
    void cancelTimer();

    LocalNotificator& notificator_;
    AppSettings& appSettings_;
    std::shared_ptr<API> api_;
    AppStateTransitionConfig transitionConfig_;
    platform::Scheduler& scheduler_;
    ActiveWindowQuery hasActiveWindow_;
    TunnelAddressLookup tunnelAddress_;

    bool shouldNotifyNextConnected_ = false;
    platform::Scheduler::TimerId notificationTimer_ = platform::Scheduler::kNoTimer;
    // Timers hold the observer through this; it goes with the observer.
    std::shared_ptr<AppStateObserver*> self_;
    platform::Observation observation_;
};

}  // namespace orbis
