#pragma once

#include <functional>
#include <memory>

#include "DB/Storages/VPNCredentials.h"
#include "VPN/VPNDriverDelegate.h"
#include "VPN/VPNDriverProtocol.h"
#include "VPN/VPNProtocolType.h"
#include "VPN/VPNStatusObserver.h"
#include "VPN/VPNWrapperLogger.h"

namespace orbis {

// The one surface over both tunnel drivers: connects with the driver a try's technology selects
// (stopping the other one first), names the driver a disconnect goes to, installs the system
// profile, and merges the drivers' reports into the one status the connection manager receives.
// Main thread only.
class VPN final : public VPNDriverDelegate {
public:
    // Replaces the VPN layer's logger with `logger` (null: the layer logs nothing) and becomes the
    // delegate of both drivers.
    VPN(std::shared_ptr<VPNDriverProtocol> ikeDriver, std::shared_ptr<VPNDriverProtocol> openVPNDriver,
        std::shared_ptr<const VPNProtocolProvider> protocolProvider, std::shared_ptr<VPNWrapperLogger> logger);
    ~VPN() override;
    VPN(const VPN&) = delete;
    VPN& operator=(const VPN&) = delete;

    // Not owned; the connection manager sets itself and clears it when it goes. Null: reduced
    // statuses are logged and dropped.
    void setStatusObserver(VPNStatusObserver* observer) { statusObserver_ = observer; }
    VPNStatusObserver* statusObserver() const { return statusObserver_; }

    // One try: IKEv2 for "ikev2_ipsec", OpenVPN otherwise. The other driver, while connected or
    // connecting, is told to disconnect (on-demand off) first; nothing waits for it to go down.
    void connect(VPNConfig::Ref config);

    // The system IKEv2 profile for onboarding: a placeholder server "127.0.0.1", no tag, no
    // threat blocking, no on-demand rules and on-demand off.
    void installProfile(std::shared_ptr<const VPNCredentials> credentials, std::function<void()> onSuccess,
                        VPNDriverProtocol::ErrorHandler onFailure);

    // The driver that is connected or connecting (IKEv2 first), else the one of the member's
    // protocol choice (OpenVPN for UDP and TCP, IKEv2 for automatic and IKEv2).
    VPNDriverProtocol& activeDriver() const;

    VPNDriverProtocol& ikeDriver() const { return *ikeDriver_; }
    VPNDriverProtocol& openVPNDriver() const { return *openVPNDriver_; }

    void vpnDriverStatusDidChange(VPNDriverProtocol& driver, const VPNStatus& status) override;
    void vpnDriverDidFailToConnect(VPNDriverProtocol& driver) override;

private:
    VPNStatusObserver* statusObserver_ = nullptr;
    std::shared_ptr<VPNDriverProtocol> ikeDriver_;
    std::shared_ptr<VPNDriverProtocol> openVPNDriver_;
    std::shared_ptr<const VPNProtocolProvider> protocolProvider_;
};

}  // namespace orbis
