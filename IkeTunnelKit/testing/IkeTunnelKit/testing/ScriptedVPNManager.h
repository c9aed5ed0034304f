#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IkeTunnelKit/NEVPNManagerProtocol.h"

namespace IkeTunnelKit::testing {

// A profile layer whose connection status the test sets and whose operations only record their
// call and answer at once, on the calling thread: success, or the failure set for that operation.
class ScriptedVPNManager final : public NEVPNManagerProtocol {
public:
    struct Call {
        std::string operation;  // "connect", "disconnect", "set", "setOnDemandRules", "profileExists", ...
        std::optional<VPNConfig> config;
        OnDemandRules onDemandRules;
        std::optional<bool> flag;  // enableOnDemand / disableOnDemand
    };

    explicit ScriptedVPNManager(platform::NotificationCenter& center) : center_(center) {}

    // Sets the connection's status and posts its notice now, on the calling thread.
    void setStatus(platform::vpnprofile::VpnStatus status);
    // The next calls of `operation` fail with `error` (until cleared).
    void setFailure(const std::string& operation, std::optional<VPNOperationError> error);
    std::vector<Call> calls() const;

    // Runs after each call is recorded and before it answers, on the calling thread: a test moves
    // the connection's status here as the real layer would (a started connect goes connecting).
    std::function<void(const Call&)> onCall;

    std::optional<platform::vpnprofile::IKEv2Protocol> savedProtocol;
    bool profileExistsAnswer = false;

    platform::vpnprofile::VpnStatus connectionStatus() const override;
    std::optional<platform::TimePoint> connectedDate() const override { return connectedDate_; }
    const void* connection() const override { return this; }
    platform::NotificationCenter& notificationCenter() const override { return center_; }
    std::optional<platform::vpnprofile::IKEv2Protocol> protocolConfiguration() const override { return savedProtocol; }
    void loadFromPreferences(std::function<void(std::optional<VPNOperationError>)> completion) override;

    void connect(const VPNConfig& config, OnDemandRules onDemandRules, OnSuccess onSuccess, OnFailure onFailure) override;
    void disconnect(bool disableOnDemand, OnSuccess onSuccess, OnFailure onFailure) override;
    void set(const VPNConfig& config, OnDemandRules onDemandRules, bool enableOnDemand, OnSuccess onSuccess,
             OnFailure onFailure) override;
    void setOnDemandRules(OnDemandRules onDemandRules, bool enableOnDemand, OnSuccess onSuccess,
                          OnFailure onFailure) override;
    void profileExists(Completion completion) override;
    void createProfile(const VPNConfig& config, OnSuccess onSuccess, OnFailure onFailure) override;
    void deleteProfile(OnSuccess onSuccess, OnFailure onFailure) override;

    // Changes the date reported with connected.
    void setConnectedDate(std::optional<platform::TimePoint> date) { connectedDate_ = date; }

private:
    void answer(Call call, const OnSuccess& onSuccess, const OnFailure& onFailure);

    platform::NotificationCenter& center_;
    mutable std::mutex mutex_;
    platform::vpnprofile::VpnStatus status_ = platform::vpnprofile::VpnStatus::invalid;
    std::optional<platform::TimePoint> connectedDate_;
    std::map<std::string, VPNOperationError> failures_;
    std::vector<Call> calls_;
};

}  // namespace IkeTunnelKit::testing
