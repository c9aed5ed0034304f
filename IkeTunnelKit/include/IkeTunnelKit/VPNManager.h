#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "IkeTunnelKit/NEVPNManagerProtocol.h"
#include "IkeTunnelKit/TasksQueue.h"
#include "IkeTunnelKit/VPNConfig.h"
#include "IkeTunnelKit/VPNManagerState.h"
#include "IkeTunnelKit/VPNStateHandler.h"

namespace IkeTunnelKit {

// Implemented by the manager facade: every state the engine settles on, and the end of a connect
// that did not come up.
class VPNManagerDelegate {
  public:
    virtual ~VPNManagerDelegate() = default;
    virtual void vpnManagerStateChange(const VPNManagerState& state) = 0;
    // A connect or reconnect failed or timed out; the facade tells its own delegate.
    virtual void vpnManagerDidFailToConnect() = 0;
};

// The library's engine between the facade and the profile layer. It decides what a connect means
// in the current state: hold it until the first state is known (then replay it on the main queue),
// start it, reconnect by disconnecting first, or wait for a disconnect under way. It installs the
// matching flow in its state handler, runs the profile operations, and hands each state the
// handler settles on to its delegate as a VPNManagerState.
//
// Called on the main thread; the profile operations call back on other threads and only log and
// pass failures to the handler (which moves them to the main queue). Callbacks hold the engine
// weakly: once it is gone only the log lines and the caller's own actions run.
class VPNManager final : public VPNStateHandlerDelegate, public std::enable_shared_from_this<VPNManager> {
  public:
    using OnSuccess = NEVPNManagerProtocol::OnSuccess;
    using OnFailure = NEVPNManagerProtocol::OnFailure;
    using OnDemandRules = NEVPNManagerProtocol::OnDemandRules;

    // Creates the state handler over `manager` (flow timers on `scheduler`, the system's when
    // none) and loads the profile; a load error goes to the handler.
    static std::shared_ptr<VPNManager> make(std::shared_ptr<NEVPNManagerProtocol> manager,
                                            platform::Scheduler* scheduler = nullptr);

    void setDelegate(std::weak_ptr<VPNManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VPNManagerDelegate> delegate() const { return delegate_.lock(); }

    // None until the handler first reports.
    const std::optional<VPNManagerState>& state() const { return state_; }
    bool isConnecting() const { return isConnecting_; }
    const std::optional<VPNConfig>& currentConfig() const { return currentConfig_; }
    const std::shared_ptr<VPNStateHandler>& stateHandler() const { return stateHandler_; }

    void isVPNProfileSet(std::function<void(bool)> completion);
    void createProfile(const VPNConfig& config, OnSuccess onSuccess, OnFailure onFailure);
    // Writes the whole profile; the outcome is only logged.
    void set(const VPNConfig& config, OnDemandRules onDemandRules, bool enableOnDemand);
    void set(OnDemandRules onDemandRules, bool enableOnDemand);
    void deleteProfile();
    void connect(const VPNConfig& config, OnDemandRules onDemandRules);
    void disconnect(bool disableOnDemand);

    void onVPNStateDidChange(VPNState state, const std::optional<VPNOperationError>& error) override;
    void onCurrentFlowDidFail(const std::shared_ptr<VPNStateFlow>& flow) override;
    void onCurrentFlowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) override;
    void onCurrentFlowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) override;

  private:
    explicit VPNManager(std::shared_ptr<NEVPNManagerProtocol> manager);
    void setState(VPNManagerState state);
    // The manager's connect, with the log lines and error handling every connect shares.
    void startConnection(const VPNConfig& config, const OnDemandRules& onDemandRules);
    // The step at the next disconnected: a new connect flow when `withFlow`, then the connect.
    void scheduleConnect(const VPNConfig& config, const OnDemandRules& onDemandRules, bool withFlow);
    void connectDidFail();
    // The handler's handleError, when the engine still exists.
    static void handleError(const std::weak_ptr<VPNManager>& weak, const VPNOperationError& error);

    std::weak_ptr<VPNManagerDelegate> delegate_;
    std::shared_ptr<NEVPNManagerProtocol> manager_;
    std::shared_ptr<VPNStateHandler> stateHandler_;
    TasksQueue onVPNManagerDidInitializeQueue_;
    std::optional<VPNManagerState> state_;
    bool isConnecting_ = false;
    std::optional<VPNConfig> currentConfig_;
};

}  // namespace IkeTunnelKit
