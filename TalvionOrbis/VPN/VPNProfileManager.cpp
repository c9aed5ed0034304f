#include "VPN/VPNProfileManager.h"

#include "VPN/VPNWrapper.h"

namespace orbis {

VPNProfileManager::VPNProfileManager(VPN& vpn, const UsersStorageProtocol& usersStorage,
                                     const UserServicesCredentialsStorageProtocol& credentialsStorage,
                                     const UserServicesStorageProtocol& userServicesStorage,
                                     std::shared_ptr<const ServersListBuilder> serversListBuilder,
                                     std::shared_ptr<VPNProtocolPicker> protocolPicker,
                                     VPNConnector* connector)
    : vpn_(vpn),
      usersStorage_(usersStorage),
      credentialsStorage_(credentialsStorage),
      userServicesStorage_(userServicesStorage),
      serversListBuilder_(std::move(serversListBuilder)),
      protocolPicker_(std::move(protocolPicker)),
      connector_(connector) {}

void VPNProfileManager::isVPNProfileSet(std::function<void(bool)> completion) {
    vpn_.ikeDriver().isVPNProfileSet(std::move(completion));
}

void VPNProfileManager::installProfile(std::function<void()> onSuccess,
                                       std::function<void(std::exception_ptr)> onFailure) {
    std::shared_ptr<const VPNCredentials> credentials = credentialsStorage_.credentials();
    if (!credentials) {
        if (onFailure) onFailure(nullptr);
        return;
    }
    vpn_.installProfile(std::move(credentials), std::move(onSuccess), std::move(onFailure));
}

void VPNProfileManager::deleteProfile() {
    if (connector_) connector_->stop();
    // While the facade switches technology both drivers may be up for a moment. A driver with no
    // tunnel is left alone: the OpenVPN library would install the helper just to be told nothing
    // runs.
    for (VPNDriverProtocol* driver : {&vpn_.ikeDriver(), &vpn_.openVPNDriver()}) {
        if (driver->status().isActive()) driver->disconnect(true);
    }
    vpn_.ikeDriver().deleteProfile();
}

}  // namespace orbis
