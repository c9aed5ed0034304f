#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "VPN/ServersListBuilder.h"
#include "VPN/VPN.h"
#include "VPN/VPNConnector.h"
#include "VPN/VPNProtocolPicker.h"

namespace orbis {

// The profile operations of the application core and onboarding: whether the system IKEv2 profile
// exists, installing it, and removing it at log-out (which also ends any running tunnel). Main
// thread. The facade, the storages and the connector must outlive it.
class VPNProfileManager {
public:
    VPNProfileManager(VPN& vpn, const UsersStorageProtocol& usersStorage,
                      const UserServicesCredentialsStorageProtocol& credentialsStorage,
                      const UserServicesStorageProtocol& userServicesStorage,
                      std::shared_ptr<const ServersListBuilder> serversListBuilder,
                      std::shared_ptr<VPNProtocolPicker> protocolPicker, VPNConnector* connector);

    // Asks the IKEv2 driver; `completion` runs on the main thread.
    void isVPNProfileSet(std::function<void(bool)> completion);
    // Installs the system IKEv2 profile with the stored VPN credentials. Without stored credentials
    // `onFailure` is called at once with no error (a null exception) and no driver is asked.
    void installProfile(std::function<void()> onSuccess, std::function<void(std::exception_ptr)> onFailure);
    // Log-out: stops the connect run, disconnects every driver that is connected or connecting
    // (the facade's active driver, and the other one while the facade switches) with on-demand
    // off, then removes the IKEv2 profile. A tunnel of either technology goes down.
    void deleteProfile();

    VPN& vpn() const { return vpn_; }

private:
    VPN& vpn_;
    const UsersStorageProtocol& usersStorage_;
    const UserServicesCredentialsStorageProtocol& credentialsStorage_;
    const UserServicesStorageProtocol& userServicesStorage_;
    std::shared_ptr<const ServersListBuilder> serversListBuilder_;
    std::shared_ptr<VPNProtocolPicker> protocolPicker_;
    VPNConnector* connector_;
};

}  // namespace orbis
