/*
 * Turns application state changes into local notifications and a connection report to the backend.
 * Each notice brings the previous and the current state; a connected state is reported first, then
 * the pair goes to handleAppStateTransition(), which shows a notification, arms the one timer or
 * only updates shouldNotifyNextConnected_. That flag carries over from one transition to the next
 * whether a coming "connected" deserves a notification. showNotification() applies the window and
 * settings checks at the moment of showing, not when the timer is armed.
 */
#include "Core/AppStateObserver.h"

#include <QGuiApplication>
#include <QWindow>

#include "Core/NotificationNames.h"
#include "Helpers/IPHelper.h"
#include "Logger/AppLogger.h"
#include "Shared/API/API.h"
#include "Shared/API/ActivityLoggingEndpoint.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {

using Case = AppState::Case;

// A template's "%1" filled with `value` in one pass.
std::string fill(const std::string& format, const std::string& value) {
    std::string out;
    // Inserted text is not scanned again, so a gateway name that itself contains "%1" stays as it
    // is. "To %1" with "Oslo" gives "To Oslo"; a "%" followed by anything else is copied
    // unchanged.
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '1') {
            out += value;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::optional<std::string> bundleName(const AppState& state) {
    return state.bundle() ? state.bundle()->name : std::nullopt;
}

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

AppStateObserver::AppStateObserver(LocalNotificator& notificator, AppSettings& appSettings, std::shared_ptr<API> api,
                                   AppStateTransitionConfig transitionConfig, platform::Scheduler& scheduler,
                                   ActiveWindowQuery hasActiveWindow, TunnelAddressLookup tunnelAddress,
                                   platform::NotificationCenter& center)
    : notificator_(notificator),
      appSettings_(appSettings),
      api_(std::move(api)),
      transitionConfig_(transitionConfig),
      scheduler_(scheduler),
      hasActiveWindow_(std::move(hasActiveWindow)),
      tunnelAddress_(std::move(tunnelAddress)),
      self_(std::make_shared<AppStateObserver*>(this)) {
    observation_ = platform::observe(center, NotificationName::appStateDidChange, nullptr,
                                     [this](const platform::Notification& notification) { onAppStateDidChange(notification); });
}

AppStateObserver::~AppStateObserver() {
    // Cancelling deals with a timer still pending; clearing the shared pointer's target makes a
    // callback that runs afterwards return without touching the observer.
    cancelTimer();
    *self_ = nullptr;
}

bool AppStateObserver::applicationHasActiveWindow() {
    // The cast fails when there is no application object or it is not a GUI one, and the answer is
    // then false without asking for a focus window.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QGuiApplication::focusWindow() != nullptr;
}

std::optional<std::string> AppStateObserver::systemTunnelAddress(const std::string& interfacePrefix) {
    return IPHelper::tunnelAddress(interfacePrefix);
}

void AppStateObserver::onAppStateDidChange(const platform::Notification& notification) {
    const auto* previous = notification.value<AppState>(NotificationUserInfoKey::previousAppState);
    const auto* current = notification.value<AppState>(NotificationUserInfoKey::currentAppState);
    if (previous == nullptr || current == nullptr) return;
    // Copies: the handlers below may post again.
    const AppState from = *previous;
    const AppState to = *current;
    // Looks at the new state alone, so a change from connected to connected with other details is
    // reported as well.
    if (to.kind() == Case::connected) onDidBecomeConnected(to);
    handleAppStateTransition(from, to);
}

void AppStateObserver::cancelTimer() {
    if (notificationTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(notificationTimer_);
    notificationTimer_ = platform::Scheduler::kNoTimer;
}

void AppStateObserver::schedule(double seconds, std::function<void(AppStateObserver&)> fire) {
    std::weak_ptr<AppStateObserver*> weak = self_;
    const auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
    // The callback has to know its own id, but after() returns it only once the callback has been
    // handed over; both share this box, which is filled on return.
    std::shared_ptr<platform::Scheduler::TimerId> id = std::make_shared<platform::Scheduler::TimerId>();
    *id = scheduler_.after(delay, platform::DispatchQueue::main(), [weak, id, fire = std::move(fire)] {
        auto self = weak.lock();
        if (!self || *self == nullptr) return;
        AppStateObserver& observer = **self;
        // A timer that was cancelled or replaced no longer matches the current id, so its late
        // callback does nothing.
        if (observer.notificationTimer_ != *id) return;
        // Cleared before the action runs, so the action could arm a new timer without its id being
        // wiped afterwards.
        observer.notificationTimer_ = platform::Scheduler::kNoTimer;
        fire(observer);
    });
    // Nothing here cancels an earlier timer; the caller does that first, which keeps at most one
    // current.
    notificationTimer_ = *id;
}

void AppStateObserver::handleAppStateTransition(const AppState& from, const AppState& to) {
    if (from == to) return;
    // Each real change drops the pending "connecting" notice. With the default 10 seconds, an
    // interruption that ends after 4 shows nothing; one that ends after 12 shows "connecting" at
    // 10 and "connected" at 12.
    cancelTimer();
    const Case a = from.kind();
    const Case b = to.kind();
    const auto name = bundleName(to);
    if (a == Case::connected && b == Case::disconnected) {
        showNotification(std::nullopt, ConnectionNotificationKind::disconnected);
    } else if (a == Case::connected && b == Case::connecting) {
        schedule(transitionConfig_.connectionInteruptionPostponeTime, [name](AppStateObserver& observer) {
            // Set only once the delay has passed, so a short interruption leaves the flag alone
            // and the return to connected stays silent.
            observer.shouldNotifyNextConnected_ = true;
            observer.showNotification(name, ConnectionNotificationKind::connecting);
        });
    } else if (a == Case::connecting && b == Case::disconnected) {
        // The attempt ended without a connection, so a later "connected" must not be announced on
        // its account.
        shouldNotifyNextConnected_ = false;
    } else if (a == Case::connecting && b == Case::connected) {
        if (shouldNotifyNextConnected_) {
            shouldNotifyNextConnected_ = false;
            showNotification(name, ConnectionNotificationKind::connected);
        }
    } else if (a == Case::disconnected && b == Case::connecting) {
        // Set at once, unlike after an interruption: a connect that takes 2 seconds skips the
        // "connecting" notice but still announces "connected".
        shouldNotifyNextConnected_ = true;
        schedule(transitionConfig_.connectionStartPostponeTime, [name](AppStateObserver& observer) {
            observer.showNotification(name, ConnectionNotificationKind::connecting);
        });
    } else if (a == Case::disconnected && b == Case::connected) {
        // Nothing: a tunnel found up (at launch) is no news.
    } else {
        LOG_ERROR("[AppStateObserver] got unknown state transition from `" + from.description() + "` to `" +
                  to.description() + "`");
    }
}

void AppStateObserver::showNotification(const std::optional<std::string>& gatewayName, ConnectionNotificationKind kind) {
    // An empty query counts as no active window. Suppressing a notice here does not undo the flag,
    // so a later "connected" can still be shown if the member has left the window by then.
    if (hasActiveWindow_ && hasActiveWindow_()) return;
    if (!appSettings_.statusNotificationsEnabled()) return;
    std::string title;
    std::string body;
    switch (kind) {
        case ConnectionNotificationKind::connecting:
            title = fill(localized("local_notification_connecting_template"), gatewayName.value_or(""));
            body = localized("local_notification_connecting_description");
            break;
        case ConnectionNotificationKind::connected:
            title = fill(localized("local_notification_connected_template"), gatewayName.value_or(""));
            body = localized("local_notification_connected_description");
            break;
        case ConnectionNotificationKind::disconnected:
            title = localized("local_notification_disconnected_title");
            body = localized("local_notification_disconnected_description");
            break;
    }
    notificator_.show(title, body);
}

void AppStateObserver::onDidBecomeConnected(const AppState& state) {
    if (!state.serverIp() || state.serverIp()->empty()) {
        LOG_DEBUG("[AppStateObserver] Could not parse server IP, will not log connection data.");
        return;
    }
    // The member's address only decides whether to report; the request carries the server address,
    // the tunnel's own address and the protocol. The kind is tested again because this method is
    // public and can be called with any state.
    if (state.kind() != Case::connected || !state.userIp() || blank(*state.userIp())) {
        LOG_DEBUG("[AppStateObserver] Could not parse user IP, will not log connection data.");
        return;
    }
    if (!state.serverProtocol()) {
        LOG_DEBUG("[AppStateObserver] Could not parse server protocol, will not log connection data.");
        return;
    }
    const auto protocol = *state.serverProtocol();
    // Each protocol other than IKEv2 is looked up under the OpenVPN prefix.
    const std::string prefix = protocol == BackendClientKit::ServerProtocol::ikev2 ? IPHelper::kIKEv2InterfacePrefix
                                                                                   : IPHelper::kOpenVPNInterfacePrefix;
    const auto privateIp = tunnelAddress_ ? tunnelAddress_(prefix) : std::nullopt;
    if (!privateIp) {
        LOG_DEBUG("[AppStateObserver] Could not parse internal IP, will not log connection data.");
        return;
    }
    LOG_DEBUG("[AppStateObserver] Will log connection data");
    if (!api_ || !api_->activityLoggingAPIManager) return;
    // The handlers capture nothing, so an answer that arrives after the observer is gone does not
    // reach into it.
    performWholeAnswer<BackendClientKit::Bytes>(*api_->activityLoggingAPIManager,
                                                ActivityLoggingEndpoint::logConnection(*state.serverIp(), *privateIp, protocol))
        .done([](const ResponsePtr<BackendClientKit::Bytes>&) { LOG_INFO("[AppStateObserver] Did log connection successfully"); },
              [](const ErrorPtr& error) {
                  LOG_ERROR(std::string("[AppStateObserver] Did fail to log connection with: ") +
                            (error ? error->what() : "unknown error"));
              });
}

}  // namespace orbis
