/*
 * Stores the latest status and passes each new one to two observer lists, the plain observers
 * first and then the Objective-C ones.
 */
#include "IkeTunnelKit/IKEv2VPNStatusManager.h"

namespace IkeTunnelKit {

void IKEv2VPNStatusManager::setStatus(IKEv2VPNManagerStatus status) {
    status_ = std::move(status);
    // An observer may set a new status from its callback; the copy keeps this round's value the
    // same for everyone, and the snapshots keep the loops valid if observers come or go.
    const IKEv2VPNManagerStatus told = status_;
    for (const auto& observer : observers_.snapshot()) observer->ikev2VPNManagerStatusDidChange(told);
    if (objcObservers_) {
        const ObjcIKEv2VPNManagerStatus mirror(told);
        for (const auto& observer : objcObservers_->snapshot())
            observer->ikev2VPNManagerStatusDidChange(mirror);
    }
}

void IKEv2VPNStatusManager::add(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer) {
    if (observer) observers_.add(observer);
}

void IKEv2VPNStatusManager::add(const std::shared_ptr<ObjCIKEv2VPNManagerStatusObserver>& observer) {
    // The list appears with the first registration, so until then setStatus builds no mirror.
    if (!objcObservers_) objcObservers_.emplace();
    if (observer) objcObservers_->add(observer);
}

void IKEv2VPNStatusManager::unregister(const IKEv2VPNManagerStatusObserver* observer) {
    observers_.remove(observer);
}

void IKEv2VPNStatusManager::unregister(const ObjCIKEv2VPNManagerStatusObserver* observer) {
    if (objcObservers_) objcObservers_->remove(observer);
}

}  // namespace IkeTunnelKit
