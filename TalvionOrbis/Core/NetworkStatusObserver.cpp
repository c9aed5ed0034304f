/*
 * Turns reachability reports from the platform monitor into a current status and a posted
 * notification when that status changes. make() builds the observer, then its retrier, then the
 * monitor's listener, and starts listening last. A failed start goes to the retrier, which comes
 * back to the same start method on the main queue. Listener and retrier hold the observer weakly,
 * so neither keeps it alive.
 */
#include "Core/NetworkStatusObserver.h"

#include "Core/NotificationNames.h"
#include "Logger/AppLogger.h"
#include "dispatch/DispatchQueue.h"
#include "wifi/SsidText.h"

namespace orbis {

using platform::network::Reachability;

// A network name passes through ssidDisplayText before it reaches a log line; a missing one prints
// as "nil".
std::string describe(const NetworkStatus& status) {
    switch (status.kind) {
        case NetworkStatus::Case::reachable:
            return "reachable(ssid: " + (status.ssid ? platform::wifi::ssidDisplayText(*status.ssid) : std::string("nil")) +
                   ")";
        case NetworkStatus::Case::notReachable:
            return "notReachable";
        case NetworkStatus::Case::unknown:
            break;
    }
    return "unknown";
}

// The order is fixed: setUpRetrier() calls weak_from_this(), which works only once a shared_ptr
// owns the object, and the start needs the retrier ready in case it fails. The listener is set
// before the start so that no early report is lost.
std::shared_ptr<NetworkStatusObserver> NetworkStatusObserver::make(
    std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
    std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider, Environment environment) {
    if (!monitor) {
        LOG_ERROR("[NetworkStatusObserver] Failed to initialize `NetworkStatusObserver` because `ReachabilityMonitor` is `nil`");
        return nullptr;
    }
    std::shared_ptr<NetworkStatusObserver> observer(
        new NetworkStatusObserver(std::move(monitor), std::move(ssidProvider), std::move(environment)));
    observer->setUpRetrier();
    std::weak_ptr<NetworkStatusObserver> weak = observer;
    observer->monitor_->setListener([weak](Reachability reachability) {
        if (auto self = weak.lock()) self->handleReachabilityChange(reachability);
    });
    observer->startObseringNetworkStatusChanges();
    return observer;
}

std::shared_ptr<NetworkStatusObserver> NetworkStatusObserver::make(
    std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
    std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider) {
    return make(std::move(monitor), std::move(ssidProvider), Environment{});
}

NetworkStatusObserver::NetworkStatusObserver(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                                             std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider,
                                             Environment environment)
    : monitor_(std::move(monitor)), ssidProvider_(std::move(ssidProvider)), environment_(std::move(environment)) {}

// The monitor is shared and may live on, so its listener is removed here.
NetworkStatusObserver::~NetworkStatusObserver() {
    if (monitor_) monitor_->setListener({});
}

void NetworkStatusObserver::setUpRetrier() {
    std::weak_ptr<NetworkStatusObserver> weak = weak_from_this();
    // The retried start runs on the global queue; the monitor is the main thread's.
    retrier_ = std::make_unique<Retrier>(
        0, environment_.retryPolicy,
        [weak] {
            // The weak pointer is locked only inside the main queue's block, so this retry never
            // holds, and never releases, the last reference on another thread.
            platform::DispatchQueue::main().async([weak] {
                if (auto self = weak.lock()) self->startObseringNetworkStatusChanges();
            });
        },
        environment_.scheduler);
}

void NetworkStatusObserver::startObseringNetworkStatusChanges() {
    if (monitor_->startListening()) {
        LOG_INFO("[NetworkStatusObserver] Did start observing network changes");
        return;
    }
    LOG_ERROR("[NetworkStatusObserver] Failed to start network changes observer");
    LOG_ERROR("[NetworkStatusObserver] Will retry to start network changes observer");
    // A retry that fails ends up here again, so each failure asks for the next attempt until a
    // start succeeds or the policy allows no more.
    retrier_->retry();
}

void NetworkStatusObserver::handleReachabilityChange(Reachability reachability) {
    NetworkStatus status;
    switch (reachability) {
        case Reachability::reachable:
            // The name is read at the moment of the report. Without a provider the status is
            // reachable with no name.
            status = NetworkStatus::reachable(ssidProvider_ ? ssidProvider_->ssid() : std::nullopt);
            break;
        case Reachability::notReachable:
            status = NetworkStatus::notReachable();
            break;
        case Reachability::unknown:
            status = NetworkStatus::unknown();
            break;
    }
    // The comparison includes the network name, so moving from one Wi-Fi to another counts as a
    // change although both are reachable. The status begins as unknown, so a first report of
    // unknown posts nothing.
    if (status == currentStatus_) return;
    setCurrentStatus(std::move(status));
}

void NetworkStatusObserver::setCurrentStatus(NetworkStatus status) {
    // Stored before posting, so a receiver that reads currentStatus() gets the same value as the
    // one in the user info.
    currentStatus_ = std::move(status);
    LOG_INFO("[NetworkStatusObserver] Network status did change: " + describe(currentStatus_));
    environment_.center.post(NotificationName::networkStatusDidChange, nullptr,
                             {{NotificationUserInfoKey::networkStatus, currentStatus_}});
}

}  // namespace orbis
