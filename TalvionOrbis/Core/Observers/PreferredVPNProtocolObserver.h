#pragma once

#include "DB/Storages/BundlesStorageProtocol.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "VPN/VPNProtocolType.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// Moves a tunnel that is up or coming up to the protocol the member just chose
// ("vpnProtocolDidChange"): the same gateway again when it offers the chosen technology, else a
// disconnect. Writes no log lines. Main thread.
class PreferredVPNProtocolObserver final {
  public:
    // Registers for "vpnProtocolDidChange" from any sender. Every reference must outlive the
    // observer.
    PreferredVPNProtocolObserver(
        const BundlesStorageProtocol& serversRepository, ConnectionHelperProtocol& connectionHelper,
        const VPNProtocolProvider& appSettings,
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    void onPreferredProtocolChange(const platform::Notification& notification);
    void reconnect(VPNProtocolType type);

  private:
    const BundlesStorageProtocol& serversRepository_;
    ConnectionHelperProtocol& connectionHelper_;
    const VPNProtocolProvider& appSettings_;
    platform::Observation observation_;
};

}  // namespace orbis
