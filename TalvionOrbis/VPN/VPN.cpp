/*
 * Routes each try to one of two drivers by its technology and brings the reports of both back to a
 * single observer. This object is the delegate of both drivers at once, so a report may come from
 * the one that is being stopped; each status is therefore reduced against both drivers before it
 * is passed on.
 */
#include "VPN/VPN.h"

#include "VPN/VPNStatusReducer.h"
#include "VPN/VPNWrapper.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

VPN::VPN(std::shared_ptr<VPNDriverProtocol> ikeDriver, std::shared_ptr<VPNDriverProtocol> openVPNDriver,
         std::shared_ptr<const VPNProtocolProvider> protocolProvider, std::shared_ptr<VPNWrapperLogger> logger)
    : ikeDriver_(std::move(ikeDriver)),
      openVPNDriver_(std::move(openVPNDriver)),
      protocolProvider_(std::move(protocolProvider)) {
    VPNWrapper::setLogger(std::move(logger));
    ikeDriver_->setDelegate(this);
    openVPNDriver_->setDelegate(this);
}

// A driver that has since been given another delegate keeps it. Otherwise the pointer is cleared,
// so the driver cannot call back into a destroyed object.
VPN::~VPN() {
    if (ikeDriver_->delegate() == this) ikeDriver_->setDelegate(nullptr);
    if (openVPNDriver_->delegate() == this) openVPNDriver_->setDelegate(nullptr);
}

void VPN::connect(VPNConfig::Ref config) {
    const bool ike = config->serverProtocol == ServerProtocol::ikev2;
    VPNDriverProtocol& driver = ike ? *ikeDriver_ : *openVPNDriver_;
    VPNDriverProtocol& other = ike ? *openVPNDriver_ : *ikeDriver_;
    if (other.status().isActive()) other.disconnect(true);
    driver.connect(std::move(config));
}

void VPN::installProfile(std::shared_ptr<const VPNCredentials> credentials, std::function<void()> onSuccess,
                         VPNDriverProtocol::ErrorHandler onFailure) {
    VPNConfig config;
    config.serverIp = "127.0.0.1";
    config.serverProtocol = ServerProtocol::ikev2;
    config.credentials = std::move(credentials);
    config.onDemandConfig = OnDemandConfig{std::nullopt, false};
    ikeDriver_->createProfile(
        VPNConfig::make(std::move(config)),
        [onSuccess = std::move(onSuccess)] {
            // The success callback may be empty, and calling an empty std::function would throw.
            if (onSuccess) onSuccess();
        },
        std::move(onFailure));
}

// A running tunnel wins over the protocol choice, so a disconnect still reaches it after the
// choice has changed: with IKEv2 active and UDP chosen, the IKEv2 driver is returned.
VPNDriverProtocol& VPN::activeDriver() const {
    if (ikeDriver_->status().isActive()) return *ikeDriver_;
    if (openVPNDriver_->status().isActive()) return *openVPNDriver_;
    switch (protocolProvider_->vpnProtocol()) {
        case VPNProtocolType::ovpnUdp:
        case VPNProtocolType::ovpnTcp:
            return *openVPNDriver_;
        case VPNProtocolType::automatic:
        case VPNProtocolType::ikev2:
            break;
    }
    return *ikeDriver_;
}

void VPN::vpnDriverStatusDidChange(VPNDriverProtocol& driver, const VPNStatus& status) {
    VPNWrapper::info("[VPN][Status] " + driver.typeName() + " status changed to " + status.description());
    const VPNStatus reduced = VPNStatusReducer::reduce(status, *ikeDriver_, *openVPNDriver_);
    VPNWrapper::info("[VPN][Status] Reduced status to " + reduced.description());
    if (statusObserver_ != nullptr) statusObserver_->vpnStatusDidChange(reduced);
}

// Unlike a status, a failure is passed on without reduction and without naming the driver it came
// from.
void VPN::vpnDriverDidFailToConnect(VPNDriverProtocol&) {
    if (statusObserver_ != nullptr) statusObserver_->vpnDidFailToConnect();
}

}  // namespace orbis
