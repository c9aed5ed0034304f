#pragma once

#include "DB/Storages/BundlesStorageProtocol.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// When the member switches threat blocking ("sablegateDidChange") while a tunnel is up or coming
// up, connects to the same gateway again so that the new connect run applies the new setting.
// Writes no log lines. Main thread.
class SablegateObserver final {
  public:
    // Registers for "sablegateDidChange" from any sender. Every reference must outlive the observer.
    SablegateObserver(const BundlesStorageProtocol& serversRepository,
                      ConnectionHelperProtocol& connectionHelper,
                      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    void onSablegateDidChange(const platform::Notification& notification);

  private:
    const BundlesStorageProtocol& serversRepository_;
    ConnectionHelperProtocol& connectionHelper_;
    platform::Observation observation_;
};

}  // namespace orbis
