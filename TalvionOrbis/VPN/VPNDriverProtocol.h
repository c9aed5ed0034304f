#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VPN/IPInsightsManagerProtocol.h"
#include "VPN/VPNConfig.h"
#include "VPN/VPNDriverDelegate.h"
#include "VPN/VPNDriverStatusProtocol.h"
#include "VPN/VPNStatus.h"

namespace orbis {

// The surface both tunnel drivers (IKEv2 through the system VPN profile, OpenVPN through the
// privileged helper) offer the VPN facade. Main thread only: a driver moves every library callback
// to the main queue before it reports.
class VPNDriverProtocol : public VPNDriverStatusProtocol {
public:
    using ErrorHandler = std::function<void(const std::exception_ptr&)>;

    // Not owned; the facade sets itself and outlives its drivers' reports. Null: reports are dropped.
    virtual VPNDriverDelegate* delegate() const = 0;
    virtual void setDelegate(VPNDriverDelegate* delegate) = 0;

    // Asked for the member's address once the tunnel is up; none: no request.
    virtual std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager() const = 0;
    virtual void setIPInsightsManager(std::shared_ptr<IPInsightsManagerProtocol> manager) = 0;

    // Name of the system VPN profile (IKEv2); none for drivers without one.
    virtual std::optional<std::string> profileName() const = 0;
    virtual void setProfileName(std::optional<std::string> name) = 0;

    // The IP-insights request under way; see startIPInsightsTask.
    virtual std::optional<IPInsightsTask>& currentIPInsightsTask() = 0;

    // The last status; invalid until the first report.
    virtual void setStatus(const VPNStatus& status) = 0;

    // Creates (or replaces) the system VPN profile for `config`; exactly one of the actions runs.
    virtual void createProfile(VPNConfig::Ref config, std::function<void()> onSuccess, ErrorHandler onFailure) = 0;
    // Starts one try. Its outcome arrives as status reports and, on failure, vpnDriverDidFailToConnect.
    virtual void connect(VPNConfig::Ref config) = 0;
    // Stops the tunnel; with `disableOnDemand` the profile's on-demand connect is turned off too.
    // The status then goes disconnecting, then disconnected.
    virtual void disconnect(bool disableOnDemand) = 0;
    // Whether the system VPN profile exists; `completion` runs on the main thread.
    virtual void isVPNProfileSet(std::function<void(bool)> completion) = 0;
    virtual void deleteProfile() = 0;

    // For log lines: the driver's type name.
    virtual std::string typeName() const = 0;
};

}  // namespace orbis
