#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "IkeTunnelKit/IKEv2VPNManager.h"
#include "IkeTunnelKit/IkeTunnelKitLogger.h"
#include "VPN/VPNDriverProtocol.h"
#include "dispatch/DispatchQueue.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// A profile operation of the IKEv2 library that failed, as handed to a driver's failure action.
class IKEv2OperationFailure : public std::runtime_error {
  public:
    explicit IKEv2OperationFailure(IkeTunnelKit::VPNOperationError error)
        : std::runtime_error(error.description), error_(std::move(error)) {}
    const IkeTunnelKit::VPNOperationError& error() const { return error_; }

  private:
    IkeTunnelKit::VPNOperationError error_;
};

// The driver for IKEv2 tunnels over the IKEv2 library's manager. It turns a try into the library's
// connection request, forwards connects, disconnects and profile requests, maps each library status
// to a VPNStatus for its delegate, asks IP insights for the member's address once connected, and
// passes the library's connect failures on.
//
// Main thread: library statuses, failure notices and "serverBundlesDidChangeNotification" are moved
// to the main queue before they are handled (the driver is held weakly there). A `connected` status
// is reported with the member's address " " (one space) until IP insights answer, and not again
// while it stays the same.
class IKEv2Driver final : public VPNDriverProtocol,
                          public IkeTunnelKit::IKEv2VPNManagerStatusObserver,
                          public IkeTunnelKit::IKEv2VPNManagerDelegate,
                          public std::enable_shared_from_this<IKEv2Driver> {
  public:
    // The library's own work queue: a stuck profile operation blocks only the library, never the
    // application's queue.
    static constexpr const char* kLibraryQueueLabel = "com.talvion.macos.orbis.IkeTunnelKit";

    // Registers as the manager's status observer (the manager answers at once with its current
    // status) and delegate, and observes `notificationCenter` (the default centre when none) for
    // "serverBundlesDidChangeNotification". With a logger, hands the library a serial queue and a
    // dispatch group of its own together with that logger.
    static std::shared_ptr<IKEv2Driver> make(std::shared_ptr<IkeTunnelKit::IKEv2VPNManager> ikeManager,
                                             std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager,
                                             std::optional<std::string> profileName,
                                             std::shared_ptr<IkeTunnelKit::IkeTunnelKitLogger> logger,
                                             platform::NotificationCenter* notificationCenter = nullptr);
    ~IKEv2Driver() override;
    IKEv2Driver(const IKEv2Driver&) = delete;
    IKEv2Driver& operator=(const IKEv2Driver&) = delete;

    // The library's request for a try: the profile name, "wardmode" as remote identifier while
    // threat blocking is on, the server, the VPN username, the keychain reference of its password
    // and the tag. None when the keychain holds no reference for the password.
    static std::optional<IkeTunnelKit::IKEv2VPNConnectionConfig> connectionConfig(
        const std::optional<std::string>& profileName, const VPNConfig& config);
    static constexpr const char* kThreatBlockingRemoteIdentifier = "wardmode";

    VPNDriverDelegate* delegate() const override { return delegate_; }
    void setDelegate(VPNDriverDelegate* delegate) override { delegate_ = delegate; }
    std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager() const override {
        return ipInsightsManager_;
    }
    void setIPInsightsManager(std::shared_ptr<IPInsightsManagerProtocol> manager) override {
        ipInsightsManager_ = std::move(manager);
    }
    std::optional<std::string> profileName() const override { return profileName_; }
    void setProfileName(std::optional<std::string> name) override { profileName_ = std::move(name); }
    std::optional<IPInsightsTask>& currentIPInsightsTask() override { return currentIPInsightsTask_; }
    VPNStatus status() const override { return status_; }
    void setStatus(const VPNStatus& status) override { status_ = status; }

    // A try without a password reference reaches no library: it is reported as failed (on the
    // main queue), so the connect run moves on to its next try.
    void connect(VPNConfig::Ref config) override;
    // Without a password reference the failure action gets VPNError::invalidConfiguration at once;
    // otherwise the library's outcome arrives on the main queue (a failure as IKEv2OperationFailure).
    void createProfile(VPNConfig::Ref config, std::function<void()> onSuccess,
                       ErrorHandler onFailure) override;
    void disconnect(bool disableOnDemand) override;
    void isVPNProfileSet(std::function<void(bool)> completion) override;
    void deleteProfile() override;
    std::string typeName() const override { return "orbis.IKEv2Driver"; }

    const std::shared_ptr<IkeTunnelKit::IKEv2VPNManager>& ikeManager() const { return ikeManager_; }

    void ikev2VPNManagerStatusDidChange(const IkeTunnelKit::IKEv2VPNManagerStatus& status) override;
    void didFailToConnectToVPN() override;
    void onServerBundlesDidChange(const platform::Notification& notification);

  private:
    IKEv2Driver(std::shared_ptr<IkeTunnelKit::IKEv2VPNManager> ikeManager,
                std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager,
                std::optional<std::string> profileName);
    // On the main queue.
    void handle(const IkeTunnelKit::IKEv2VPNManagerStatus& status);
    void report(const VPNStatus& status);
    void reportFailure();

    VPNDriverDelegate* delegate_ = nullptr;
    std::shared_ptr<IkeTunnelKit::IKEv2VPNManager> ikeManager_;
    std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager_;
    std::optional<std::string> profileName_;
    std::optional<IPInsightsTask> currentIPInsightsTask_;
    VPNStatus status_;
    platform::Observation bundlesObservation_;
};

}  // namespace orbis
