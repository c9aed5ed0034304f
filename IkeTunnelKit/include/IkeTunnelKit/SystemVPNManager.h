#pragma once

#include <chrono>
#include <memory>

#include "IkeTunnelKit/NEVPNManagerProtocol.h"
#include "vpnprofile/VpnManager.h"

namespace IkeTunnelKit {

// The profile operations over the platform's IKEv2 profile (platform::vpnprofile::VpnManager).
//
// Each operation is one block on the library's work queue (IkeTunnelKitConfiguration): the block
// enters the library's dispatch group, starts the first step (the server check, or a load) and
// waits on the group until the chain of steps has ended; every later step runs in the completion
// of the one before, on the profile layer's or the checker's queue. Every end of the chain calls
// the operation's callback once and leaves the group, which releases the queue for the next one.
// A chain that has not ended after kOperationTimeLimit (on the scheduler) ends there with
// configurationReadWriteFailed (code 5); its later steps are dropped, so one stuck exchange with
// charon cannot hold back every later operation.
//
// The object must outlive the operations submitted through it (the engine keeps it for the process).
//
// Connect's on-demand rules: the given rules; none given and the profile has rules: they stay;
// none given and none saved: one connect rule.
class SystemVPNManager final : public NEVPNManagerProtocol {
public:
    static constexpr std::chrono::seconds kOperationTimeLimit{60};

    struct Environment {
        std::shared_ptr<platform::vpnprofile::VpnManager> manager;
        // The centre the manager posts its status notices to (the default centre when none).
        platform::NotificationCenter* notificationCenter = nullptr;
        platform::Scheduler* scheduler = nullptr;  // Scheduler::system() when none
    };

    explicit SystemVPNManager(Environment environment);

    platform::vpnprofile::VpnStatus connectionStatus() const override;
    std::optional<platform::TimePoint> connectedDate() const override;
    const void* connection() const override;
    platform::NotificationCenter& notificationCenter() const override;
    std::optional<platform::vpnprofile::IKEv2Protocol> protocolConfiguration() const override;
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

    // The error of an operation that ran past kOperationTimeLimit.
    static VPNOperationError timeLimitError();

private:
    struct Frame;
    using Step = std::function<void(const std::shared_ptr<Frame>&)>;
    // Runs `first` inside the serialised frame; `timedOut` is the callback of a chain that ran too long.
    void submit(Step first, std::function<void()> timedOut);
    void checkServer(const std::shared_ptr<Frame>& frame, const std::string& serverIp, OnFailure onFailure,
                     std::function<void()> next);
    // Load, then `next`; a load error fails the operation.
    void load(const std::shared_ptr<Frame>& frame, OnFailure onFailure, std::function<void()> next);
    void save(const std::shared_ptr<Frame>& frame, OnFailure onFailure, std::function<void()> next);
    // Save, load again, onSuccess.
    void saveAndReload(const std::shared_ptr<Frame>& frame, OnSuccess onSuccess, OnFailure onFailure);
    void writeSettings(const VPNConfig& config);

    Environment env_;
};

}  // namespace IkeTunnelKit
