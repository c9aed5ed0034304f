/*
 * Stands in front of the connection manager and holds a connect back until it can go ahead.
 * connect may park the bundle until the network is reachable or until the keychain notice calls
 * back; both paths then call connect again without the network wait. disconnect leaves a mark that
 * reconnectIfDisconnectionIsUnexpected takes, which is how an asked-for disconnection is told from
 * a dropped one.
 */
#include "VPN/ConnectionHelper.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "Core/AppSettings.h"
#include "Core/NetworkStatus.h"
#include "Core/NotificationNames.h"
#include "Logger/AppLogger.h"

namespace orbis {

namespace {
std::string identifierOf(const BackendClientKit::ServerBundle& bundle) { return bundle.identifier.value_or(""); }
}  // namespace

ConnectionHelper::ConnectionHelper(ConnectionManager& connectionManager,
                                   const SablegateConfigProvider& sablegateConfigProvider,
                                   NetworkReachabilityMaker makeReachability,
                                   std::shared_ptr<KeychainNotice> keychainNotice, platform::UserDefaults& defaults,
                                   platform::NotificationCenter& center)
    : connectionManager_(connectionManager),
      sablegateConfigProvider_(sablegateConfigProvider),
      makeReachability_(std::move(makeReachability)),
      keychainNotice_(std::move(keychainNotice)),
      defaults_(defaults),
      center_(center) {}

ConnectionHelper::~ConnectionHelper() = default;

void ConnectionHelper::connect(std::shared_ptr<BackendClientKit::ServerBundle> bundle, bool shouldWaitForBeingOnline) {
    if (!bundle) return;
    if (shouldWaitForBeingOnline) {
        // A monitor is made for each such call. Without a maker or a monitor the connect goes
        // ahead as if the network were there.
        const auto monitor = makeReachability_ ? makeReachability_() : nullptr;
        if (monitor && !monitor->isReachable()) {
            LOG_INFO("[ConnectionHelper] Network is not reachable, wait for being online before connecting to: " +
                     identifierOf(*bundle));
            // The latest request wins: if A and then B are asked for while offline, the single
            // observation stays and only B is connected later.
            bundleToReconnect_ = bundle;
            if (!waitingForNetwork_) {
                waitingForNetwork_ = true;
                networkObservation_ =
                    platform::observe(center_, NotificationName::networkStatusDidChange, nullptr,
                                      [this](const platform::Notification& n) { networkStatusDidChange(n); });
            }
            return;
        }
    }
    // The notice announces the keyring's prompt: with the keyring open there is none, and the notice
    // stays due for a connection that will meet it locked.
    if (defaults_.boolean(AppSettings::Key::shouldInformAboutKeychain) &&
        (!keychainNotice_ || keychainNotice_->promptWillFollow())) {
        // Kept for the notice's callback, which receives no bundle. A further connect while the
        // notice is due replaces it.
        lastBundle_ = bundle;
        showKeychainInformation();
        return;
    }
    connectionManager_.connect(*bundle, std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()},
                               sablegateConfigProvider_.config());
}

void ConnectionHelper::showKeychainInformation() {
    if (delegate_ != nullptr) delegate_->closePopover();
    if (!keychainNotice_) return;
    std::weak_ptr<int> alive = lifetime_;
    keychainNotice_->show([this, alive] {
        // The handle is tested first because lastBundle_ and everything after it are read through
        // `this`.
        if (alive.expired() || !lastBundle_) return;
        // Must be cleared before connect is called: with the flag still set and a prompt still to
        // come, connect would show the notice again instead of connecting.
        defaults_.set(AppSettings::Key::shouldInformAboutKeychain, false);
        connect(lastBundle_, false);
        if (keychainNotice_) keychainNotice_->close();
        if (delegate_ != nullptr) delegate_->showPopover();
    });
}

void ConnectionHelper::networkStatusDidChange(const platform::Notification& notification) {
    const auto* status = notification.value<NetworkStatus>(NotificationUserInfoKey::networkStatus);
    if (status == nullptr) {
        LOG_INFO(
            "[ConnectionHelper] Got network status change notification but the current network status is not "
            "present. Ignoring this notification.");
        return;
    }
    if (status->kind != NetworkStatus::Case::reachable) {
        LOG_INFO("[ConnectionHelper] Skipping because the internet is not reachable");
        return;
    }
    // The first reachable status ends the wait, even if no connection follows. Doing it before
    // connect leaves the flag and observation ready for a new wait.
    waitingForNetwork_ = false;
    networkObservation_.reset();
    // Only a known, disconnected VPN is reconnected; an invalid status also ends up here despite
    // the log text.
    if (connectionManager_.status().kind() != VPNStatus::Case::disconnected) {
        LOG_INFO("[ConnectionHelper] Skipping because the user is connected to the Gateway at the moment");
    } else if (!bundleToReconnect_) {
        LOG_INFO("[ConnectionHelper] Skipping because there is no reconnection bundle");
    } else {
        LOG_INFO("[ConnectionHelper] Will evaluate reconnection to bundle: " + identifierOf(*bundleToReconnect_));
        // Passes false because the notification has just reported the network reachable; another
        // check could park the bundle again.
        connect(bundleToReconnect_, false);
    }
}

// Reading the mark also clears it. After one disconnect(), the first call returns without
// reconnecting, and a second call with no new disconnect() in between does reconnect.
void ConnectionHelper::reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle> bundle) {
    // The mark of an asked-for disconnect is for this disconnection, whether or not its gateway is
    // still known (a removed gateway is not): left over, it would hide the next unexpected one.
    if (std::exchange(userInitiatedDisconnect_, false)) return;
    if (!bundle) return;
    LOG_INFO("[ConnectionHelper] Unexpected disconnection occured, going to reconnect to: " + identifierOf(*bundle));
    // Passes true because a lost network may be what ended the connection, and the attempt should
    // then wait for its return.
    connect(bundle, true);
}

void ConnectionHelper::disconnect() {
    // Set before anything is stopped, so that a disconnection reported during the calls below
    // already finds the mark.
    userInitiatedDisconnect_ = true;
    auto& connector = connectionManager_.connector();
    // A connect run still under way is stopped before the driver disconnects, so that it does not
    // go on with further tries.
    if (connector.inProgress()) connector.stop();
    connectionManager_.vpn().activeDriver().disconnect(true);
}

// Goes straight to the connection manager: neither the network wait nor the keychain notice of
// connect applies here.
void ConnectionHelper::connectToBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles) {
    connectionManager_.connectToBestOf(
        bundles, std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()},
        sablegateConfigProvider_.config());
}

VPNStatusSummary ConnectionHelper::currentStatus() const {
    const VPNStatus& status = connectionManager_.status();
    // The protocol may be absent even under a valid status; TelemetraHelper then writes
    // "Automatic" in its label.
    return VPNStatusSummary{status.kind() == VPNStatus::Case::invalid, status.serverProtocol()};
}

}  // namespace orbis
