/*
 * Restarts an active tunnel on its own gateway when the threat-blocking setting changes, taking
 * the gateway from the status's tag.
 */
#include "Core/Observers/SablegateObserver.h"

#include "Core/NotificationNames.h"
#include "Core/Observers/CurrentGateway.h"

namespace orbis {

SablegateObserver::SablegateObserver(const BundlesStorageProtocol& serversRepository,
                                     ConnectionHelperProtocol& connectionHelper,
                                     platform::NotificationCenter& center)
    : serversRepository_(serversRepository), connectionHelper_(connectionHelper) {
    observation_ = platform::observe(center, NotificationName::sablegateDidChange, nullptr,
                                     [this](const platform::Notification& n) { onSablegateDidChange(n); });
}

void SablegateObserver::onSablegateDidChange(const platform::Notification&) {
    // One copy of the status serves both the activity check and the bundle lookup, so both judge
    // the same moment. If no bundle matches, nothing happens.
    const VPNStatus status = connectionHelper_.status();
    if (!status.isActive()) return;
    if (const auto bundle = currentBundle(status, serversRepository_))
        connectionHelper_.connect(bundle, false);
}

}  // namespace orbis
