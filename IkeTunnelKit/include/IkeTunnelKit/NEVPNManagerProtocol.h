#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "IkeTunnelKit/OnDemandRule.h"
#include "IkeTunnelKit/VPNConfig.h"
#include "IkeTunnelKit/VPNOperationError.h"
#include "notification/NotificationCenter.h"
#include "time/Scheduler.h"
#include "vpnprofile/VpnTypes.h"

namespace IkeTunnelKit {

// What the library needs of the system IKEv2 profile: its connection's status, and the seven
// profile operations. Each operation returns at once and ends in exactly one call of its success
// or failure callback (profileExists: one call of its completion), on a queue other than the
// library's work queue; an absent callback is simply not called. Operations run one at a time in
// submission order. Connect, set and createProfile first have the server's certificate checked.
class NEVPNManagerProtocol {
public:
    using OnSuccess = std::function<void()>;
    using OnFailure = std::function<void(const VPNOperationError&)>;
    using Completion = std::function<void(bool)>;
    // Absent rules and an empty list differ: absent lets connect choose (see the implementation).
    using OnDemandRules = std::optional<std::vector<OnDemandRule>>;

    virtual ~NEVPNManagerProtocol() = default;

    // The connection: its status now, when it came up, and the object its status notices
    // (platform::vpnprofile::VpnConnection::kStatusDidChangeNotification, user info "status") are
    // posted with on notificationCenter(), on the main queue.
    virtual platform::vpnprofile::VpnStatus connectionStatus() const = 0;
    virtual std::optional<platform::TimePoint> connectedDate() const = 0;
    virtual const void* connection() const = 0;
    virtual platform::NotificationCenter& notificationCenter() const = 0;
    // The IKEv2 settings of the profile as last loaded or saved.
    virtual std::optional<platform::vpnprofile::IKEv2Protocol> protocolConfiguration() const = 0;
    virtual void loadFromPreferences(std::function<void(std::optional<VPNOperationError>)> completion) = 0;

    // Checks the server, writes the profile with on-demand on, starts the tunnel.
    virtual void connect(const VPNConfig& config, OnDemandRules onDemandRules, OnSuccess onSuccess,
                         OnFailure onFailure) = 0;
    // Optionally switches on-demand off, stops the tunnel, saves.
    virtual void disconnect(bool disableOnDemand, OnSuccess onSuccess, OnFailure onFailure) = 0;
    // Checks the server, rewrites the whole profile with exactly these rules and flag; no start.
    virtual void set(const VPNConfig& config, OnDemandRules onDemandRules, bool enableOnDemand, OnSuccess onSuccess,
                     OnFailure onFailure) = 0;
    // Rewrites only the on-demand rules and flag.
    virtual void setOnDemandRules(OnDemandRules onDemandRules, bool enableOnDemand, OnSuccess onSuccess,
                                  OnFailure onFailure) = 0;
    // Whether the saved profile has IKEv2 settings.
    virtual void profileExists(Completion completion) = 0;
    // Checks the server, writes a new profile with on-demand off; no start.
    virtual void createProfile(const VPNConfig& config, OnSuccess onSuccess, OnFailure onFailure) = 0;
    // Clears and removes the profile.
    virtual void deleteProfile(OnSuccess onSuccess, OnFailure onFailure) = 0;
};

}  // namespace IkeTunnelKit
