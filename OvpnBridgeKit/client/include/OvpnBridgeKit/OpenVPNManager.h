#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"
#include "OvpnBridgeKit/VPNManager.h"

namespace OvpnBridgeKit {

// The application's one entry to the OpenVPN path. Its operations match the IKEv2 library's
// manager, so that both drivers treat the libraries alike; those that only make sense for a system
// VPN profile do nothing or answer at once.
//
// connect() and disconnect() return at once; outcomes arrive as status changes, and failures as
// a didFailToConnectToVPN() delegate call followed by an `error` status. Observers and the delegate
// are held weakly and called synchronously on the thread that delivered the helper's report (the
// caller's, the service queue or the helper connection's reader thread); the application's driver
// moves them to its main thread itself.
class OpenVPNManager {
  public:
    // Stores both names in Constants, creates the status manager (status `invalid`) and the
    // helper connection client. Contacts no helper.
    OpenVPNManager(const std::string& helperServiceName, const std::string& mainExecutableBundleId,
                   HelperClientEnvironment environment);
    ~OpenVPNManager();
    OpenVPNManager(const OpenVPNManager&) = delete;
    OpenVPNManager& operator=(const OpenVPNManager&) = delete;

    void setDelegate(std::weak_ptr<OpenVPNManagerDelegate> delegate);
    std::shared_ptr<OpenVPNManagerDelegate> delegate() const;
    const std::shared_ptr<VPNManager>& vpnManager() const { return vpnManager_; }
    // Declared like the IKEv2 manager's; never set (the client keeps the request).
    const std::optional<OpenVPNConnectionConfig>& connectionConfig() const { return connectionConfig_; }
    OpenVPNStatusManager& statusManager();

    OpenVPNManagerStatus currentStatus() const;
    std::shared_ptr<const ObjcOpenVPNManagerStatus> objcCurrentStatus() const;

    void connect(const OpenVPNConnectionConfig& config);
    void disconnect(bool disableOnDemand);
    void isVPNProfileSet(const std::function<void(bool)>& completion);
    void createProfile(const OpenVPNConnectionConfig& config, const std::function<void()>& onSuccess,
                       const std::function<void(const ErrorObject&)>& onFailure);
    // On-demand rules belong to the system profile; the OpenVPN path has none.
    void set(const OpenVPNConnectionConfig& config,
             const std::optional<std::vector<std::string>>& onDemandRules, bool enableOnDemand);
    void deleteProfile();
    void setOnDemandRules(const std::optional<std::vector<std::string>>& onDemandRules, bool enableOnDemand);

    // Adds the observer and calls it once at once, on the caller's thread, with the current status.
    void registerStatusObserver(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer);
    void unregisterStatusObserver(const OpenVPNManagerStatusObserver* observer);
    // Message-based observers: added without a call back.
    void registerStatusObserver(const std::shared_ptr<ObjCOpenVPNManagerStatusObserver>& observer);
    void unregisterStatusObserver(const ObjCOpenVPNManagerStatusObserver* observer);

    // The tunnel's own address and openvpn's byte totals as the helper last reported them for the
    // current request (none / zero before the first report).
    std::optional<std::string> tunnelAddress() const { return vpnManager_->assignedIp(); }
    DataUsage dataUsage() const { return vpnManager_->dataUsage(); }

  private:
    class Reports;
    std::shared_ptr<Reports> reports_;
    std::shared_ptr<VPNManager> vpnManager_;
    std::optional<OpenVPNConnectionConfig> connectionConfig_;
};

// The status made from a client report (helper state → status case).
OpenVPNManagerStatus statusFrom(const VPNManagerState& state);

}  // namespace OvpnBridgeKit
