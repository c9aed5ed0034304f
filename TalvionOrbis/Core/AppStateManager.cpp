/*
 * Reduces the VPN status, the member's service and the stored gateways to one state value, then
 * publishes and stores it. Status and service notices run updateState(), while launch and wake can
 * go through checkLastSessionState(), which may ask the connection helper to reconnect instead of
 * recomputing. Each recomputed state passes through setCurrentState(), the one place that replaces
 * currentState_. Sleep and power-off clear canLogLastAppState_ so that the stored state stays as
 * it was until a wake has examined it.
 */
#include "Core/AppStateManager.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "Core/NotificationNames.h"
#include "Logger/AppLogger.h"

namespace orbis {

namespace {

void logInfo(const std::string& text, const char* function) {
    appLogger().info("[AppStateManager] " + text, 0, __FILE__, function, static_cast<unsigned>(__LINE__), {}, {}, true);
}

// The bundle id a tag carries: its whole text as a decimal integer.
std::optional<std::int64_t> bundleId(const std::optional<std::string>& tag) {
    if (!tag || tag->empty()) return std::nullopt;
    std::int64_t id = 0;
    const char* end = tag->data() + tag->size();
    auto [ptr, error] = std::from_chars(tag->data(), end, id);
    // Parsing stops at the first character that does not fit, so the end must be checked too: "42"
    // gives 42, while "42a", " 42" and "+42" give no id, as does a number too large for 64 bits.
    if (error != std::errc() || ptr != end) return std::nullopt;
    return id;
}

bool isTunnelState(AppState::Case kind) {
    return kind == AppState::Case::disconnecting || kind == AppState::Case::connecting ||
           kind == AppState::Case::connected;
}

}  // namespace

AppStateManager::AppStateManager(const UserServicesStorageProtocol& userServicesRepository,
                                 ConnectionHelperProtocol& connectionHelper,
                                 const BundlesStorageProtocol& gatewaysDataProvider, AppSettings& appSettings,
                                 const AutoConnectConfigStorage& autoConnectConfigStorage,
                                 platform::power::PowerEventSource& workspace, platform::NotificationCenter& center,
                                 platform::Scheduler& scheduler)
    : userServicesRepository_(userServicesRepository),
      connectionHelper_(connectionHelper),
      gatewaysDataProvider_(gatewaysDataProvider),
      appSettings_(appSettings),
      workspace_(workspace),
      center_(center),
      scheduler_(scheduler) {
    // Registered before the first evaluation, so a status change set off by the reconnect below
    // already finds a listener.
    registerObservers();
    if (autoConnectConfigStorage.config().connectWhenAppLaunches) {
        updateState();  // auto-connect connects
    } else {
        checkLastSessionState();
    }
}

// The power handler is held by a plain id and its callback captures this, so it must be removed by
// hand before the manager goes.
AppStateManager::~AppStateManager() { workspace_.removeHandler(powerHandler_); }

void AppStateManager::registerObservers() {
    // The notifications' content is never read: every trigger recomputes from the sources.
    vpnStatusObservation_ = platform::observe(center_, NotificationName::vpnStatusDidChangeNotification, nullptr,
                                              [this](const platform::Notification&) { updateState(); });
    userServicesObservation_ = platform::observe(center_, NotificationName::userServicesDidChange, nullptr,
                                                 [this](const platform::Notification&) { updateState(); });
    powerHandler_ = workspace_.addHandler([this](platform::power::PowerEvent event) {
        switch (event) {
            case platform::power::PowerEvent::willPowerOff: workspaceWillPowerOff(); break;
            case platform::power::PowerEvent::willSleep: workspaceWillSleep(); break;
            case platform::power::PowerEvent::didWake: workspaceDidWake(); break;
        }
    });
}

void AppStateManager::updateState() {
    const auto service = userServicesRepository_.vpnService();
    if (!service) {
        setCurrentState(AppState::inactive());
        return;
    }
    // Expiry needs an end time, that time strictly before now, and ignoreExpiresAt present and
    // false. When that flag is absent, a service past its end time still counts as usable.
    if (service->expiresAt && *service->expiresAt < scheduler_.now() && service->ignoreExpiresAt &&
        !*service->ignoreExpiresAt) {
        setCurrentState(AppState::inactive());
        return;
    }
    const VPNStatus status = connectionHelper_.status();
    AppState::Bundle bundle;
    if (status.kind() != VPNStatus::Case::invalid) {
        if (const auto id = bundleId(status.tag())) bundle = gatewaysDataProvider_.bundle(*id);
    }
    setCurrentState(AppState::map(status, std::move(bundle)));
    logInfo(currentState_.description(), "updateState()");
}

void AppStateManager::checkLastSessionState() {
    if (isTunnelState(currentState_.kind())) {
        updateState();
        return;
    }
    const auto last = appSettings_.lastAppState(gatewaysDataProvider_);
    if (last && isTunnelState(last->kind()) && last->bundle()) {
        logInfo("Last session has unhandled termination, going to reconnect to: " +
                    last->bundle()->identifier.value_or(""),
                "checkLastSessionState()");
        // The state is not recomputed here: currentState_ moves on when a later status notice
        // arrives.
        connectionHelper_.connect(last->bundle(), true);
        return;
    }
    updateState();
}

void AppStateManager::setCurrentState(AppState state) {
    // Repeated triggers end here, so an equal state causes neither a post nor a write.
    if (state == currentState_) return;
    AppState previous = std::move(currentState_);
    currentState_ = std::move(state);
    if (currentState_.kind() == AppState::Case::disconnecting) {
        connectionHelper_.reconnectIfDisconnectionIsUnexpected(currentState_.bundle());
    }
    center_.post(NotificationName::appStateDidChange, nullptr,
                 {{NotificationUserInfoKey::previousAppState, previous},
                  {NotificationUserInfoKey::currentAppState, currentState_}});
    // While this is false, changes are still posted but not stored. If the stored state is
    // connected and the tunnel drops during sleep, currentState_ becomes disconnected, the stored
    // one stays connected, and the check at wake still finds a session to restore.
    if (canLogLastAppState_) {
        appSettings_.defaults().set(AppSettings::Key::lastAppState, currentState_.dictionary());
        // A crash right after a change must find the state it left: written now, not behind the queue.
        appSettings_.defaults().flush();
    }
}

void AppStateManager::setCanLogLastAppState(bool allowed) {
    canLogLastAppState_ = allowed;
    logInfo(std::string(allowed ? "Allow" : "Prevent") + " logging app state", "canLogLastAppState");
}

void AppStateManager::workspaceWillPowerOff() {
    logInfo("Workspace is going to power off (or logout)", "workspaceWillPowerOffNotification");
    // Barred before the flush, so tunnel changes during shutdown cannot replace the state being
    // kept.
    setCanLogLastAppState(false);
    // The stored state is what the next launch or wake relies on: on the disk before the system goes.
    appSettings_.defaults().flush();
}

void AppStateManager::workspaceWillSleep() {
    logInfo("Workspace is going to sleep", "workspaceWillSleepNotification");
    setCanLogLastAppState(false);
    // The stored state is what the next launch or wake relies on: on the disk before the system goes.
    appSettings_.defaults().flush();
}

void AppStateManager::workspaceDidWake() {
    logInfo("Workspace did wake", "workspaceDidWakeNotification");
    // Runs while storing is still barred: in the other order, a disconnected state computed by the
    // check could overwrite the session it is meant to restore.
    checkLastSessionState();
    setCanLogLastAppState(true);
}

}  // namespace orbis
