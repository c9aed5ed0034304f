/*
 * Starts VPN connections from two triggers: construction and network-change notifications. A
 * network change passes a chain of checks, which also records the current and previous SSID, and
 * then evaluateConnectionOnChange applies the Wi-Fi rule and connects through the connection
 * helper. If the VPN status is still invalid, the evaluation is put off until onVPNStatusDidChange
 * sees a known one, and it then uses the SSID stored by that time.
 */
#include "VPN/AutoConnectManager.h"

#include <algorithm>
#include <cstdio>

#include "Core/NetworkStatus.h"
#include "Core/NotificationNames.h"
#include "Logger/AppLogger.h"
#include "dispatch/DispatchQueue.h"
#include "wifi/SsidText.h"

namespace orbis {

namespace {

// An SSID for a log line: bytes that are not UTF-8 as the display text escapes them, and control
// characters as "\xNN", so that a network's name cannot start a line of its own in the log.
std::string loggable(const std::string& ssid) {
    std::string text;
    for (char c : platform::wifi::ssidDisplayText(ssid)) {
        // The cast keeps UTF-8 text intact: where char is signed, a byte such as 0xc3 would be
        // negative, count as less than 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // Room for the backslash, the x, two hex digits and the terminator: a newline becomes
            // "\x0a".
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

// The comparison is exact, byte for byte: "Home" in the list does not cover "home".
bool contains(const std::vector<std::string>& list, const std::string& ssid) {
    return std::find(list.begin(), list.end(), ssid) != list.end();
}

}  // namespace

AutoConnectManager::AutoConnectManager(const AppStateSource& appStateManager,
                                       const AutoConnectConfigStorage& autoConnectConfigStorage,
                                       const ServerBundlesStorage& serverBundlesStorage,
                                       const ServerPicker& serverPicker,
                                       const UsersStorageProtocol& userSessionManager,
                                       ConnectionHelperProtocol& connectionHelper,
                                       TelemetraMaker makeTelemetra, platform::NotificationCenter& center)
    : appStateManager_(appStateManager),
      autoConnectConfigStorage_(autoConnectConfigStorage),
      serverBundlesStorage_(serverBundlesStorage),
      serverPicker_(serverPicker),
      userSessionManager_(userSessionManager),
      connectionHelper_(connectionHelper),
      makeTelemetra_(std::move(makeTelemetra)),
      center_(center) {
    networkObservation_ =
        platform::observe(center_, NotificationName::networkStatusDidChange, nullptr,
                          [this](const platform::Notification& n) { onNetworkStatusDidChange(n); });
    // Called from the constructor body, when the members, lifetime_ among them, are already
    // initialised; the weak handle taken there depends on that.
    connectOnLaunchIfNeeded();
}

AutoConnectManager::~AutoConnectManager() = default;

std::shared_ptr<BackendClientKit::ServerBundle> AutoConnectManager::gatewayForAutoConnect() const {
    const AutoConnectConfig config = autoConnectConfigStorage_.config();
    if (config.connectToGatewayId) {
        if (auto chosen = serverBundlesStorage_.bundle(*config.connectToGatewayId)) return chosen;
    }
    const auto user = userSessionManager_.currentUser();
    // A plain pointer into `user`, which must stay in scope until the picker has returned. It is
    // null when there is no user or the user has no location.
    const BackendClientKit::Location* location = user && user->location ? user->location.get() : nullptr;
    // A non-empty organization list settles the choice: the picker's answer is returned as it is,
    // and the shared list is not consulted even if that answer is null.
    if (const auto organization = serverBundlesStorage_.privateBundles(); !organization.empty()) {
        return serverPicker_.nearestBundle(organization, location);
    }
    if (const auto shared = serverBundlesStorage_.sharedCountryBundles(); !shared.empty()) {
        return serverPicker_.nearestBundle(shared, location);
    }
    return nullptr;
}

bool AutoConnectManager::isOnUntrustedWiFi() const {
    const AutoConnectConfig config = autoConnectConfigStorage_.config();
    return config.connectOnUntrustedWiFi && !config.connectWhenAppLaunches && currentSSID_ &&
           !contains(config.trustedWiFiNetworks, *currentSSID_);
}

void AutoConnectManager::connectOnLaunchIfNeeded() {
    if (appStateManager_.currentState().kind() == AppState::Case::inactive) return;
    if (!autoConnectConfigStorage_.config().connectWhenAppLaunches) return;
    auto gateway = gatewayForAutoConnect();
    if (!gateway) return;
    // The event half of the task touches no member: sendAutoConnectEvent is static and works on
    // the captured copy of the maker. The connect half reads connectionHelper_ through `this`, so
    // it needs the weak handle to tell whether the manager still exists.
    std::weak_ptr<int> alive = lifetime_;
    platform::DispatchQueue::main().async([this, alive, gateway, makeTelemetra = makeTelemetra_] {
        // The event goes out whatever became of the manager; the connect only while it exists.
        sendAutoConnectEvent(makeTelemetra, gateway);
        if (alive.expired()) return;
        connectionHelper_.connect(gateway, false);
    });
}

void AutoConnectManager::connect(const std::shared_ptr<BackendClientKit::ServerBundle>& gateway) {
    sendAutoConnectEvent(makeTelemetra_, gateway);
    connectionHelper_.connect(gateway, false);
}

void AutoConnectManager::sendAutoConnectEvent(
    const TelemetraMaker& makeTelemetra, const std::shared_ptr<BackendClientKit::ServerBundle>& gateway) {
    if (!makeTelemetra) return;
    if (auto telemetra = makeTelemetra())
        telemetra->sendGatewayEvent(TelemetraAction::autoConnectToGateway, gateway);
}

void AutoConnectManager::onNetworkStatusDidChange(const platform::Notification& notification) {
    const auto* status = notification.value<NetworkStatus>(NotificationUserInfoKey::networkStatus);
    if (status == nullptr) {
        LOG_INFO(
            "[Auto-connect] Got network status change notification but the current network status is not "
            "present. "
            "Ignoring this notification.");
        return;
    }
    // This check and the gateway check below return before the SSIDs are recorded, so currentSSID_
    // and lastSSID_ keep their earlier values while either applies.
    if (autoConnectConfigStorage_.config().connectWhenAppLaunches) {
        LOG_INFO(
            "[Auto-connect] Skipping network change evaluation because `connect when app launches` is on");
        return;
    }
    if (!gatewayForAutoConnect()) {
        LOG_INFO("[Auto-connect] Skipping because there is no gateway which app could connect to");
        return;
    }
    if (status->kind != NetworkStatus::Case::reachable) {
        LOG_INFO("[Auto-connect] Skipping because the internet is not reachable");
        // Clearing both makes a return to the same network count as new: after "Home", offline,
        // "Home", lastSSID_ is empty at the comparison below and the rule is evaluated again.
        lastSSID_.reset();
        currentSSID_.reset();
        return;
    }
    if (!status->ssid) {
        LOG_INFO("[Auto-connect] Skipping because there is no current SSID (probably using WAN)");
        return;
    }
    const std::string ssid = *status->ssid;
    // The old value must be moved along before it is overwritten. Both are recorded ahead of the
    // ignoreNetworkChanges check, so the SSIDs stay current while the member manages the
    // connection.
    lastSSID_ = currentSSID_;
    currentSSID_ = ssid;
    LOG_INFO("[Auto-connect] Got network change from " +
             (lastSSID_ ? loggable(*lastSSID_) : std::string("null")) + " to: " + loggable(ssid));
    if (ignoreNetworkChanges) {
        LOG_INFO("[Auto-connect] Skipping because user manually manages connection at the moment");
        return;
    }
    // Stops repeated notifications for one network. For "Home", "Home", "Cafe", the first goes on
    // because lastSSID_ is empty, the second stops here, and the third goes on.
    if (lastSSID_ && lastSSID_ == currentSSID_) {
        LOG_INFO("[Auto-connect] Skipping because the current SSID is same as before");
        return;
    }
    const VPNStatus vpnStatus = connectionHelper_.status();
    // Every status but disconnected stops here, connecting and invalid included, whatever the log
    // line says.
    if (vpnStatus.kind() != VPNStatus::Case::disconnected) {
        LOG_INFO("[Auto-connect] Skipping because the user is connected to the Gateway at the moment");
        // Only an invalid status is worth waiting for. The SSID needs no copy, since it is already
        // in currentSSID_: if "Home" and then "Cafe" arrive during the wait, "Cafe" is the one
        // evaluated.
        if (vpnStatus.kind() == VPNStatus::Case::invalid && !waitingForVPNStatus_) {
            waitingForVPNStatus_ = true;
            vpnStatusObservation_ =
                platform::observe(center_, NotificationName::vpnStatusDidChangeNotification, nullptr,
                                  [this](const platform::Notification& n) { onVPNStatusDidChange(n); });
        }
        return;
    }
    LOG_INFO("[Auto-connect] Will evaluate connection with SSID: " + loggable(ssid));
    evaluateConnectionOnChange(ssid);
}

void AutoConnectManager::onVPNStatusDidChange(const platform::Notification& notification) {
    const auto* status = notification.value<VPNStatus>(NotificationUserInfoKey::vpnStatus);
    if (status == nullptr || status->kind() == VPNStatus::Case::invalid) return;  // still waiting
    if (!waitingForVPNStatus_) return;
    // The wait ends before the evaluation, so a status change posted while connecting finds the
    // flag clear and cannot start a second one.
    stopWaitingForVPNStatus();
    // Any other known status ends the wait without connecting, because the VPN is then already up
    // or changing.
    if (status->kind() == VPNStatus::Case::disconnected && currentSSID_)
        evaluateConnectionOnChange(*currentSSID_);
}

void AutoConnectManager::stopWaitingForVPNStatus() {
    waitingForVPNStatus_ = false;
    vpnStatusObservation_.reset();
}

// Repeats the launch-setting check because the preferences and the VPN status wait come here
// without passing through it, and the settings may have changed during the wait.
void AutoConnectManager::evaluateConnectionOnChange(const std::string& ssid) {
    if (appStateManager_.currentState().kind() == AppState::Case::inactive) return;
    const AutoConnectConfig config = autoConnectConfigStorage_.config();
    if (config.connectWhenAppLaunches) return;
    if (!config.connectOnUntrustedWiFi) {
        LOG_INFO("[Auto-connect] Skipping the change because connectOnUntrustedWiFi is false");
        return;
    }
    if (contains(config.trustedWiFiNetworks, ssid)) {
        LOG_INFO("[Auto-connect] Skipping the change because current SSID is trusted");
        return;
    }
    // The gateway is looked up again rather than handed over from the earlier check, so the latest
    // choice and stored bundles count.
    if (auto gateway = gatewayForAutoConnect()) {
        LOG_INFO("[Auto-connect] Auto-connecting to the Gateway");
        connect(gateway);
        return;
    }
    LOG_INFO("[Auto-connect] Skipping the change because there is no gateway set for auto-connect");
}

}  // namespace orbis
