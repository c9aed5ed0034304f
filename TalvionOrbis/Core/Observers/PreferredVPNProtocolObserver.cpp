/*
 * Reacts to a changed protocol setting by restarting or ending the current tunnel. The
 * notification is only a trigger: the handler filters on the tunnel's state and the setting, and
 * reconnect then reads both again before it picks connect or disconnect.
 */
#include "Core/Observers/PreferredVPNProtocolObserver.h"

#include "Core/NotificationNames.h"
#include "Core/Observers/CurrentGateway.h"
#include "VPN/ServerBundleQueries.h"

namespace orbis {

PreferredVPNProtocolObserver::PreferredVPNProtocolObserver(const BundlesStorageProtocol& serversRepository,
                                                           ConnectionHelperProtocol& connectionHelper,
                                                           const VPNProtocolProvider& appSettings,
                                                           platform::NotificationCenter& center)
    : serversRepository_(serversRepository), connectionHelper_(connectionHelper), appSettings_(appSettings) {
    observation_ =
        platform::observe(center, NotificationName::vpnProtocolDidChange, nullptr,
                          [this](const platform::Notification& n) { onPreferredProtocolChange(n); });
}

void PreferredVPNProtocolObserver::onPreferredProtocolChange(const platform::Notification&) {
    switch (connectionHelper_.status().kind()) {
        case VPNStatus::Case::disconnected:
        case VPNStatus::Case::disconnecting:
        case VPNStatus::Case::invalid:
            return;
        case VPNStatus::Case::connected:
        case VPNStatus::Case::connecting:
            break;
    }
    const VPNProtocolType preference = appSettings_.vpnProtocol();
    // The setting is read at delivery, so it can be automatic by now whatever it was at posting.
    // Automatic demands no particular technology, and the running tunnel stays as it is.
    if (preference == VPNProtocolType::automatic) return;
    reconnect(preference);
}

void PreferredVPNProtocolObserver::reconnect(VPNProtocolType) {
    const auto bundle = currentBundle(connectionHelper_.status(), serversRepository_);
    // Without a stored bundle there is nothing to connect to or to check for support, so the
    // tunnel is left alone, not disconnected.
    if (!bundle) return;
    // The choice of this moment, not the one that started the call.
    if (supports(*bundle, preferredTechnology(appSettings_.vpnProtocol()))) {
        connectionHelper_.connect(bundle, false);
    } else {
        connectionHelper_.disconnect();
    }
}

}  // namespace orbis
