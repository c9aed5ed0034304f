#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "IkeTunnelKit/NEVPNManagerProtocol.h"
#include "IkeTunnelKit/VPNOperationError.h"
#include "IkeTunnelKit/VPNState.h"
#include "IkeTunnelKit/VPNStateFlow.h"

namespace IkeTunnelKit {

class VPNStateHandlerDelegate {
public:
    virtual ~VPNStateHandlerDelegate() = default;
    // Every state the handler settles on, with the error of a failed profile operation if any.
    virtual void onVPNStateDidChange(VPNState state, const std::optional<VPNOperationError>& error) = 0;
    virtual void onCurrentFlowDidFail(const std::shared_ptr<VPNStateFlow>& flow) = 0;
    virtual void onCurrentFlowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) = 0;
    virtual void onCurrentFlowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) = 0;
};

// Turns the profile connection's status notices into the library's VPNState, runs them through the
// current flow (connect, disconnect, reconnect) and reports every state it settles on, and each
// flow's end, failure or time-out, to its delegate. It also carries a one-shot action for the next
// disconnected.
//
// Everything runs on the main queue: status notices arrive there, flow timers fire there, and an
// entry point called from another thread is moved there (handleError from a profile operation's
// callback, for instance). No lock is held while the delegate is called, so the delegate may call
// back into the handler (install a flow from inside a report, say); a flow replaced that way is
// dropped without a word and never reported as finished.
class VPNStateHandler final : public VPNStateFlowDelegate, public std::enable_shared_from_this<VPNStateHandler> {
public:
    static constexpr std::chrono::seconds kFlowTimeout{10};

    // Observes `manager`'s status notices; holds the manager weakly.
    static std::shared_ptr<VPNStateHandler> make(const std::shared_ptr<NEVPNManagerProtocol>& manager,
                                                 platform::Scheduler* scheduler = nullptr);
    ~VPNStateHandler() override;

    void setDelegate(std::weak_ptr<VPNStateHandlerDelegate> delegate) { delegate_ = std::move(delegate); }
    VPNState currentState() const { return currentState_; }
    const std::shared_ptr<VPNStateFlow>& currentFlow() const { return currentFlow_; }
    bool hasOnDisconnected() const { return static_cast<bool>(onDisconnected_); }

    // Installs `flow` (none: drops the current one): the old flow is finished without a word; the
    // new one reports its initial state at once.
    void setCurrentFlow(std::shared_ptr<VPNStateFlow> flow);
    // Runs `action` once at the next disconnected; at once when the connection (or the handler's
    // state) already is disconnected.
    void setOnDisconnected(std::function<void()> action);

    void willConnect();        // a connect flow with its 10 s timer
    void willDisconnect();     // a disconnect flow, no timer
    void willReconnect();      // a reconnect flow, timer from its first connecting
    void willDeleteProfile();  // drops flow and action, reports disconnected (even when it was)
    // Called once the profile layer has taken a disconnect request. Stopping a connection that is
    // not up changes nothing, so no status notice follows; a disconnect flow still waiting is then
    // given the connection's idle status as if a notice had brought it. While the connection is
    // still going down, its notices finish the flow as usual.
    void disconnectRequestDone();

    void handleState(VPNState state);
    void handleError(const VPNOperationError& error);
    void onVpnStatusChange(const platform::Notification& notification);
    void stateFlowDidTimeout(VPNStateFlow& flow) override;

private:
    VPNStateHandler(const std::shared_ptr<NEVPNManagerProtocol>& manager, platform::Scheduler& scheduler);
    // Moves `work` to the main queue when called elsewhere; true when it did.
    bool elsewhere(std::function<void(VPNStateHandler&)> work);
    void report(VPNState state, const std::optional<VPNOperationError>& error = std::nullopt);
    VPNState connectionState() const;
    // A status seen on the connection: through the current flow, then the pending action on
    // disconnected.
    void statusSeen(VPNState state);

    std::weak_ptr<VPNStateHandlerDelegate> delegate_;
    std::weak_ptr<NEVPNManagerProtocol> manager_;
    platform::Scheduler& scheduler_;
    VPNState currentState_ = VPNState::invalid;
    std::shared_ptr<VPNStateFlow> currentFlow_;
    std::function<void()> onDisconnected_;
    platform::Observation observation_;
};

}  // namespace IkeTunnelKit
