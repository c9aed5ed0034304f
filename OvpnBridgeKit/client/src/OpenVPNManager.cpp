/*
 * Passes the application's connect and disconnect requests down to a VPNManager and turns the
 * driver states that come back into OpenVPNManagerStatus values for observers. Reports arrive
 * through a shared Reports object, which is VPNManager's delegate and holds both the status
 * manager and the application's weak delegate. The two Constants have to be set before VPNManager
 * is built, because its queue takes its name from the helper service name. The profile and
 * on-demand methods keep nothing: they call their success callback at once or just return.
 */
#include "OvpnBridgeKit/OpenVPNManager.h"

#include <mutex>

namespace OvpnBridgeKit {

// Only failed carries the state's error along. A driverState that matches no case gives invalid.
OpenVPNManagerStatus statusFrom(const VPNManagerState& state) {
    switch (state.driverState) {
        case DriverState::connected:
            return OpenVPNManagerStatus::connected(state.serverAddress, state.tag);
        case DriverState::disconnected:
            return OpenVPNManagerStatus::disconnected(state.serverAddress, state.tag);
        case DriverState::reconnecting:
            return OpenVPNManagerStatus::reasserting(state.serverAddress, state.tag);
        case DriverState::error:
            return OpenVPNManagerStatus::failed(state.serverAddress, state.tag, state.error);
        case DriverState::disconnecting:
            return OpenVPNManagerStatus::disconnecting(state.serverAddress, state.tag);
    }
    return OpenVPNManagerStatus::invalid();
}

// The client's delegate: owns the status manager and the weak delegate, so that reports that
// arrive on other threads never reach a manager that is being destroyed.
class OpenVPNManager::Reports final : public VPNManagerDelegate {
  public:
    void vpnManagerStateChange(const VPNManagerState& state) override {
        statusManager.setStatus(statusFrom(state));
    }

    void vpnManagerDidFailToConnect(const VPNManagerState& state) override {
        // The delegate hears of the failure before the observers do, so currentStatus() still
        // gives the earlier status inside this callback. The mutex is already released when the
        // delegate runs, since delegate() holds it only while locking the weak pointer.
        if (auto d = delegate()) d->didFailToConnectToVPN();
        statusManager.setStatus(OpenVPNManagerStatus::failed(state.serverAddress, state.tag, state.error));
    }

    std::shared_ptr<OpenVPNManagerDelegate> delegate() const {
        std::lock_guard lock(mutex);
        return weakDelegate.lock();
    }

    OpenVPNStatusManager statusManager;
    mutable std::mutex mutex;
    std::weak_ptr<OpenVPNManagerDelegate> weakDelegate;
};

OpenVPNManager::OpenVPNManager(const std::string& helperServiceName,
                               const std::string& mainExecutableBundleId,
                               HelperClientEnvironment environment) {
    Constants::setHelperServiceName(helperServiceName);
    Constants::setMainExecutableBundleId(mainExecutableBundleId);
    reports_ = std::make_shared<Reports>();
    vpnManager_ = std::make_shared<VPNManager>(std::move(environment));
    // Set before the helper is contacted, so that a state message arriving during registration
    // already finds its receiver. VPNManager keeps only a weak pointer; reports_ is what keeps the
    // object alive.
    vpnManager_->setDelegate(reports_);
    // Reach the helper now rather than at the first connect: its version query and its check of
    // this application's signature are then done before the member asks for a tunnel.
    vpnManager_->registerAhead();
}

OpenVPNManager::~OpenVPNManager() {
    // Drops the helper connection and waits for the queued work before the members are released.
    vpnManager_->shutdown();
}

void OpenVPNManager::setDelegate(std::weak_ptr<OpenVPNManagerDelegate> delegate) {
    // The same mutex as in Reports::delegate(), so a report on another thread sees either the old
    // delegate or the new one.
    std::lock_guard lock(reports_->mutex);
    reports_->weakDelegate = std::move(delegate);
}

std::shared_ptr<OpenVPNManagerDelegate> OpenVPNManager::delegate() const {
    return reports_->delegate();
}

OpenVPNStatusManager& OpenVPNManager::statusManager() {
    return reports_->statusManager;
}

OpenVPNManagerStatus OpenVPNManager::currentStatus() const {
    return reports_->statusManager.status();
}

std::shared_ptr<const ObjcOpenVPNManagerStatus> OpenVPNManager::objcCurrentStatus() const {
    // Each call wraps the status of that moment in a new object; later changes do not show in it.
    return std::make_shared<const ObjcOpenVPNManagerStatus>(currentStatus());
}

void OpenVPNManager::connect(const OpenVPNConnectionConfig& config) {
    vpnManager_->connect(config);
}

void OpenVPNManager::disconnect(bool /*disableOnDemand: the OpenVPN path has no on-demand rules*/) {
    vpnManager_->disconnect();
}

void OpenVPNManager::isVPNProfileSet(const std::function<void(bool)>& completion) {
    // Answers true on the caller's thread, before this method returns.
    if (completion) completion(true);
}

void OpenVPNManager::createProfile(const OpenVPNConnectionConfig&, const std::function<void()>& onSuccess,
                                   const std::function<void(const ErrorObject&)>&) {
    // The failure callback is left unnamed because it is never called.
    if (onSuccess) onSuccess();
}

void OpenVPNManager::set(const OpenVPNConnectionConfig&, const std::optional<std::vector<std::string>>&,
                         bool) {}
void OpenVPNManager::deleteProfile() {}
void OpenVPNManager::setOnDemandRules(const std::optional<std::vector<std::string>>&, bool) {}

void OpenVPNManager::registerStatusObserver(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer) {
    if (!observer) return;
    // Added before the current status is read, so a change between the two steps is not missed.
    // The observer may therefore be told the same status twice.
    reports_->statusManager.add(observer);
    observer->openVPNManagerStatusDidChange(currentStatus());
}

void OpenVPNManager::unregisterStatusObserver(const OpenVPNManagerStatusObserver* observer) {
    reports_->statusManager.remove(observer);
}

void OpenVPNManager::registerStatusObserver(
    const std::shared_ptr<ObjCOpenVPNManagerStatusObserver>& observer) {
    // Unlike the overload for plain observers, this one does not report the current status at
    // once; the observer first hears of the next change.
    if (observer) reports_->statusManager.addObjc(observer);
}

void OpenVPNManager::unregisterStatusObserver(const ObjCOpenVPNManagerStatusObserver* observer) {
    reports_->statusManager.removeObjc(observer);
}

}  // namespace OvpnBridgeKit
