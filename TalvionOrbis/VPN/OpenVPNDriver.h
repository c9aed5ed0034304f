#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"
#include "OvpnBridgeKit/OpenVPNManager.h"
#include "OvpnBridgeKit/OvpnBridgeKitLogger.h"
#include "VPN/VPNDriverProtocol.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// The driver for OpenVPN tunnels over the OpenVPN bridge library's manager (which reaches openvpn
// through the privileged helper). It turns a try into the library's connection descriptor, starts
// and stops the tunnel, maps each library status to a VPNStatus for its delegate, asks IP insights
// for the member's address once connected, and passes the library's connect failures on.
//
// The library has no connecting status of its own: the driver reports `connecting` itself before
// it hands a try to the library. Main thread: library statuses, failure notices and
// "serverBundlesDidChangeNotification" are moved to the main queue before they are handled (the
// driver is held weakly there). A `connected` status is reported with the member's address " "
// (one space) until IP insights answer, and not again while it stays the same.
class OpenVPNDriver final : public VPNDriverProtocol,
                            public OvpnBridgeKit::OpenVPNManagerStatusObserver,
                            public OvpnBridgeKit::OpenVPNManagerDelegate,
                            public std::enable_shared_from_this<OpenVPNDriver> {
  public:
    // Observes `notificationCenter` (the default centre when none) for
    // "serverBundlesDidChangeNotification", registers as the manager's status observer (the
    // manager answers at once with its current status) and delegate, and hands the library
    // `logger` (none: the library logs nothing).
    static std::shared_ptr<OpenVPNDriver> make(std::shared_ptr<OvpnBridgeKit::OpenVPNManager> openVPNManager,
                                               std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager,
                                               std::shared_ptr<OvpnBridgeKit::OvpnBridgeKitLogger> logger,
                                               platform::NotificationCenter* notificationCenter = nullptr);
    ~OpenVPNDriver() override;
    OpenVPNDriver(const OpenVPNDriver&) = delete;
    OpenVPNDriver& operator=(const OpenVPNDriver&) = delete;

    // The library's descriptor for a try: no name, the server, TCP for "openvpn_tcp" and UDP
    // otherwise, the threat-blocking DNS servers while threat blocking is on (none when off), the
    // VPN username and password, and the tag text "<tag or one space>|<technology text>". None for
    // an IKEv2 try and when the keychain has no password for the username.
    static std::optional<OvpnBridgeKit::OpenVPNConnectionConfig> makeConnectionConfig(const VPNConfig& config);

    VPNDriverDelegate* delegate() const override { return delegate_; }
    void setDelegate(VPNDriverDelegate* delegate) override { delegate_ = delegate; }
    std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager() const override { return ipInsightsManager_; }
    void setIPInsightsManager(std::shared_ptr<IPInsightsManagerProtocol> manager) override {
        ipInsightsManager_ = std::move(manager);
    }
    // The OpenVPN path has no system profile: none.
    std::optional<std::string> profileName() const override { return profileName_; }
    void setProfileName(std::optional<std::string> name) override { profileName_ = std::move(name); }
    std::optional<IPInsightsTask>& currentIPInsightsTask() override { return currentIPInsightsTask_; }
    VPNStatus status() const override { return status_; }
    void setStatus(const VPNStatus& status) override { status_ = status; }

    // Reports `connecting` for the try, then hands it to the library. A try without a descriptor
    // (no password in the keychain) reaches no library and reports no status: it is reported as
    // failed (on the main queue), so the connect run moves on to its next try.
    void connect(VPNConfig::Ref config) override;
    // Without a descriptor the failure action gets VPNError::invalidConfiguration at once.
    void createProfile(VPNConfig::Ref config, std::function<void()> onSuccess, ErrorHandler onFailure) override;
    void disconnect(bool disableOnDemand) override;
    // The library always answers true.
    void isVPNProfileSet(std::function<void(bool)> completion) override;
    // The library has nothing to delete.
    void deleteProfile() override;
    std::string typeName() const override { return "orbis.OpenVPNDriver"; }

    const std::shared_ptr<OvpnBridgeKit::OpenVPNManager>& openVPNManager() const { return openVPNManager_; }

    void openVPNManagerStatusDidChange(const OvpnBridgeKit::OpenVPNManagerStatus& status) override;
    void didFailToConnectToVPN() override;
    void onServerBundlesDidChange(const platform::Notification& notification);

  private:
    OpenVPNDriver(std::shared_ptr<OvpnBridgeKit::OpenVPNManager> openVPNManager,
                  std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager);
    // On the main queue.
    void handle(const OvpnBridgeKit::OpenVPNManagerStatus& status);
    void report(const VPNStatus& status);
    void reportFailure();

    VPNDriverDelegate* delegate_ = nullptr;
    std::shared_ptr<OvpnBridgeKit::OpenVPNManager> openVPNManager_;
    std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager_;
    std::optional<std::string> profileName_;
    std::optional<IPInsightsTask> currentIPInsightsTask_;
    VPNStatus status_;
    platform::Observation bundlesObservation_;
};

}  // namespace orbis
