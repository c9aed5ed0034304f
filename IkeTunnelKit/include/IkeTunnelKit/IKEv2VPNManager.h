#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "IkeTunnelKit/IKEv2VPNConnectionConfig.h"
#include "IkeTunnelKit/IKEv2VPNManagerStatusObserver.h"
#include "IkeTunnelKit/IKEv2VPNStatusManager.h"
#include "IkeTunnelKit/VPNManager.h"

namespace IkeTunnelKit {

// The library's public face: creates, updates and deletes the IKEv2 profile, connects and
// disconnects through the engine, turns every engine state into an IKEv2VPNManagerStatus, keeps the
// current one and tells the observers about each change. A connect that fails reaches the delegate
// as didFailToConnectToVPN().
//
// Call it on the main thread. Statuses are set (and observers called) on the thread the engine
// reports on, the main queue.
class IKEv2VPNManager final : public VPNManagerDelegate,
                              public std::enable_shared_from_this<IKEv2VPNManager> {
  public:
    using OnDemandRules = VPNManager::OnDemandRules;
    using OnFailure = VPNManager::OnFailure;

    // The profile layer (and flow scheduler, the system's when none) shared() is built over: the
    // application's IKEv2 access, given once before the first shared(). False, and nothing
    // changes, once shared() exists.
    static bool prepareShared(std::shared_ptr<NEVPNManagerProtocol> profileManager,
                              platform::Scheduler* scheduler = nullptr);
    // The one manager of the process, built on first use over the prepared profile layer.
    // Throws std::logic_error when nothing was prepared.
    static const std::shared_ptr<IKEv2VPNManager>& shared();

    // A manager around `vpnManager`, which it makes report to it (shared() is one of these).
    static std::shared_ptr<IKEv2VPNManager> make(std::shared_ptr<VPNManager> vpnManager);

    // Held weakly.
    void setDelegate(std::weak_ptr<IKEv2VPNManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<IKEv2VPNManagerDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<VPNManager>& vpnManager() const { return vpnManager_; }
    // The request of the latest connect; none before the first.
    const std::optional<IKEv2VPNConnectionConfig>& connectionConfig() const { return connectionConfig_; }
    IKEv2VPNStatusManager& statusManager() { return statusManager_; }

    IKEv2VPNManagerStatus currentStatus() const { return statusManager_.status(); }

    // Returns at once; the outcome arrives as statuses and, on failure, didFailToConnectToVPN().
    void connect(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules);
    void disconnect(bool disableOnDemand);
    // `completion` runs once, on a queue of the profile layer.
    void isVPNProfileSet(std::function<void(bool)> completion);
    // Exactly one of the actions runs, on a queue of the profile layer.
    void createProfile(const IKEv2VPNConnectionConfig& config, std::function<void()> onSuccess,
                       OnFailure onFailure);
    // Rewrites the whole profile; a failure is only logged.
    void set(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules, bool enableOnDemand);
    void deleteProfile();
    void setOnDemandRules(OnDemandRules onDemandRules, bool enableOnDemand);

    // Adds the observer (held weakly, no duplicate check) and tells it the current status at once.
    void registerStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer);
    void unregisterStatusObserver(const IKEv2VPNManagerStatusObserver* observer);

    // The plain-value side: a new mirror of the current status on every call; mirror observers
    // are not told at registration.
    ObjcIKEv2VPNManagerStatus currentObjcStatus() const { return ObjcIKEv2VPNManagerStatus(currentStatus()); }
    void registerStatusObserver(const std::shared_ptr<ObjCIKEv2VPNManagerStatusObserver>& observer);
    void unregisterStatusObserver(const ObjCIKEv2VPNManagerStatusObserver* observer);

    // The status an engine state stands for: the state's server address and tag; connected with
    // its date; error with the kind from the error's code (1, 3, 5; anything else unknown).
    static IKEv2VPNManagerStatus statusFrom(const VPNManagerState& state);

    void vpnManagerStateChange(const VPNManagerState& state) override;
    void vpnManagerDidFailToConnect() override;

  private:
    explicit IKEv2VPNManager(std::shared_ptr<VPNManager> vpnManager) : vpnManager_(std::move(vpnManager)) {}

    std::weak_ptr<IKEv2VPNManagerDelegate> delegate_;
    std::shared_ptr<VPNManager> vpnManager_;
    std::optional<IKEv2VPNConnectionConfig> connectionConfig_;
    IKEv2VPNStatusManager statusManager_;
};

}  // namespace IkeTunnelKit
