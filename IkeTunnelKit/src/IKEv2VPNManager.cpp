/*
 * Forwards the library's public calls to the engine and turns the states the engine reports into
 * statuses for registered observers. Requests go down as VPNConfig values; states come back
 * through vpnManagerStateChange, are mapped by statusFrom and stored in statusManager_, which
 * tells the observers. The process-wide instance is made on the first shared() call, so
 * prepareShared must have supplied a profile layer before that.
 */
#include "IkeTunnelKit/IKEv2VPNManager.h"

#include <mutex>
#include <stdexcept>

namespace IkeTunnelKit {
namespace {

struct SharedState {
    std::mutex mutex;
    std::shared_ptr<NEVPNManagerProtocol> profileManager;
    platform::Scheduler* scheduler = nullptr;
    std::shared_ptr<IKEv2VPNManager> instance;
};

SharedState& sharedState() {
    static auto* s = new SharedState();  // for the process: statuses may arrive during exit
    return *s;
}

}  // namespace

bool IKEv2VPNManager::prepareShared(std::shared_ptr<NEVPNManagerProtocol> profileManager,
                                    platform::Scheduler* scheduler) {
    auto& s = sharedState();
    std::lock_guard lock(s.mutex);
    // An existing instance is already bound to its profile layer and scheduler, so a late call
    // changes nothing. Before the first shared(), a repeated call simply replaces the earlier
    // values.
    if (s.instance) return false;
    s.profileManager = std::move(profileManager);
    s.scheduler = scheduler;
    return true;
}

const std::shared_ptr<IKEv2VPNManager>& IKEv2VPNManager::shared() {
    auto& s = sharedState();
    std::lock_guard lock(s.mutex);
    if (!s.instance) {
        if (!s.profileManager) {
            throw std::logic_error("IKEv2VPNManager::shared() before the profile layer was prepared");
        }
        // Built under the lock, so two threads arriving together get the same instance. Nothing
        // that runs on this thread during the build may call shared(), as the mutex is not
        // recursive. The instance is not reassigned afterwards, which keeps the returned reference
        // valid.
        s.instance = make(VPNManager::make(s.profileManager, s.scheduler));
    }
    return s.instance;
}

std::shared_ptr<IKEv2VPNManager> IKEv2VPNManager::make(std::shared_ptr<VPNManager> vpnManager) {
    if (!vpnManager) throw std::invalid_argument("IKEv2VPNManager needs an engine");
    std::shared_ptr<IKEv2VPNManager> manager(new IKEv2VPNManager(vpnManager));
    // The engine holds the facade weakly, so the caller must keep the returned pointer for states
    // to arrive. This cannot move into the constructor: a weak pointer needs the shared owner made
    // above.
    vpnManager->setDelegate(manager);
    return manager;
}

void IKEv2VPNManager::connect(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules) {
    connectionConfig_ = config;
    vpnManager_->connect(VPNConfig::from(config), std::move(onDemandRules));
}

void IKEv2VPNManager::disconnect(bool disableOnDemand) {
    vpnManager_->disconnect(disableOnDemand);
}

void IKEv2VPNManager::isVPNProfileSet(std::function<void(bool)> completion) {
    vpnManager_->isVPNProfileSet(std::move(completion));
}

void IKEv2VPNManager::createProfile(const IKEv2VPNConnectionConfig& config, std::function<void()> onSuccess,
                                    OnFailure onFailure) {
    vpnManager_->createProfile(VPNConfig::from(config), std::move(onSuccess), std::move(onFailure));
}

void IKEv2VPNManager::set(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules,
                          bool enableOnDemand) {
    vpnManager_->set(VPNConfig::from(config), std::move(onDemandRules), enableOnDemand);
}

void IKEv2VPNManager::deleteProfile() {
    vpnManager_->deleteProfile();
}

void IKEv2VPNManager::setOnDemandRules(OnDemandRules onDemandRules, bool enableOnDemand) {
    vpnManager_->set(std::move(onDemandRules), enableOnDemand);
}

void IKEv2VPNManager::registerStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer) {
    if (!observer) return;
    statusManager_.add(observer);
    // A new observer gets the present status at once instead of waiting for the next change.
    observer->ikev2VPNManagerStatusDidChange(statusManager_.status());
}

void IKEv2VPNManager::unregisterStatusObserver(const IKEv2VPNManagerStatusObserver* observer) {
    statusManager_.unregister(observer);
}

void IKEv2VPNManager::registerStatusObserver(
    const std::shared_ptr<ObjCIKEv2VPNManagerStatusObserver>& observer) {
    // Unlike the overload above, nothing is sent on registration; this observer first hears at the
    // next status change.
    statusManager_.add(observer);
}

void IKEv2VPNManager::unregisterStatusObserver(const ObjCIKEv2VPNManagerStatusObserver* observer) {
    statusManager_.unregister(observer);
}

IKEv2VPNManagerStatus IKEv2VPNManager::statusFrom(const VPNManagerState& state) {
    using S = IKEv2VPNManagerStatus;
    const auto& ip = state.serverAddress;
    const auto& tag = state.tag;
    switch (state.vpnState) {
        case VPNState::invalid:
            return S::invalid();
        case VPNState::disconnected:
            return S::disconnected(ip, tag);
        case VPNState::connecting:
            return S::connecting(ip, tag);
        case VPNState::connected:
            return S::connected(ip, tag, state.connectedDate);
        case VPNState::reasserting:
            return S::reasserting(ip, tag);
        case VPNState::disconnecting:
            return S::disconnecting(ip, tag);
        case VPNState::error:
            // Only this case reads state.error; an error arriving with another state is dropped.
            // Code 5 gives readWriteFailed, and an error state without an error gives unknown.
            return S::error(
                ip, tag,
                errorFromVPNErrorCode(state.error ? std::optional(state.error->code) : std::nullopt));
    }
    return S::invalid();
}

void IKEv2VPNManager::vpnManagerStateChange(const VPNManagerState& state) {
    auto status = statusFrom(state);
    // The engine may report the same state repeatedly; a status equal to the stored one is not
    // passed on to observers.
    if (status == statusManager_.status()) return;
    statusManager_.setStatus(std::move(status));
}

void IKEv2VPNManager::vpnManagerDidFailToConnect() {
    // Kept apart from the status path: a failed connect reaches the facade's own delegate, not the
    // status observers, and is dropped when that delegate is gone.
    if (auto d = delegate_.lock()) d->didFailToConnectToVPN();
}

}  // namespace IkeTunnelKit
