/*
 * Turns the connection's status notices into reported VPN states, filtered through the current
 * flow if there is one. A will...() call installs a flow, which reports its initial state at once;
 * later notices pass through statusSeen() to handleState(), which reports the flow's answer and
 * ends the flow on success or failure. Without a flow, raw states are passed on when they change.
 * State is kept on the main thread: the entry points that change it re-post themselves there. A
 * pending onDisconnected_ action runs once, after the disconnected state has been handled.
 */
#include "IkeTunnelKit/VPNStateHandler.h"

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "vpnprofile/VpnManager.h"

namespace IkeTunnelKit {
namespace {

constexpr const char* kTag = "[VPN][IkeTunnelKit][VPNStateHandler] ";

void log(const std::string& text) { IkeTunnelKitConfiguration::info(kTag + text); }

VPNState fromStatus(platform::vpnprofile::VpnStatus status) { return vpnStateFromRawValue(static_cast<int>(status)); }

}  // namespace

VPNStateHandler::VPNStateHandler(const std::shared_ptr<NEVPNManagerProtocol>& manager, platform::Scheduler& scheduler)
    : manager_(manager), scheduler_(scheduler) {}

VPNStateHandler::~VPNStateHandler() {
    if (currentFlow_) currentFlow_->finish();
}

std::shared_ptr<VPNStateHandler> VPNStateHandler::make(const std::shared_ptr<NEVPNManagerProtocol>& manager,
                                                       platform::Scheduler* scheduler) {
    if (!manager) throw std::invalid_argument("VPNStateHandler needs a profile manager");
    std::shared_ptr<VPNStateHandler> handler(
        new VPNStateHandler(manager, scheduler ? *scheduler : platform::Scheduler::system()));
    auto& center = manager->notificationCenter();
    handler->observation_ = platform::Observation(
        center, center.addObserver(platform::vpnprofile::VpnConnection::kStatusDidChangeNotification,
                                   manager->connection(), [weak = std::weak_ptr(handler)](const platform::Notification& n) {
                                       if (auto self = weak.lock()) self->onVpnStatusChange(n);
                                   }));
    return handler;
}

// Returns true when the work was posted to the main queue, in which case the caller must return at
// once. The weak pointer drops queued work if the handler is gone by then.
bool VPNStateHandler::elsewhere(std::function<void(VPNStateHandler&)> work) {
    if (platform::DispatchQueue::isMainThread()) return false;
    platform::DispatchQueue::main().async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
    return true;
}

void VPNStateHandler::report(VPNState state, const std::optional<VPNOperationError>& error) {
    if (auto d = delegate_.lock()) d->onVPNStateDidChange(state, error);
}

VPNState VPNStateHandler::connectionState() const {
    auto manager = manager_.lock();
    return manager ? fromStatus(manager->connectionStatus()) : VPNState::invalid;
}

// The old flow is finished first, so its timer cannot fire for the new one. Passing null only
// drops the flow: currentState_ stays and nothing is reported.
void VPNStateHandler::setCurrentFlow(std::shared_ptr<VPNStateFlow> flow) {
    if (elsewhere([flow](VPNStateHandler& h) { h.setCurrentFlow(flow); })) return;
    if (currentFlow_) currentFlow_->finish();
    currentFlow_ = flow;
    if (!flow) return;
    flow->delegate = weak_from_this();
    currentState_ = flow->initialState();
    report(currentState_);
}

void VPNStateHandler::setOnDisconnected(std::function<void()> action) {
    if (elsewhere([action](VPNStateHandler& h) { h.setOnDisconnected(action); })) return;
    onDisconnected_ = std::move(action);
    if (!onDisconnected_) return;
    const VPNState status = connectionState();
    // Either source is enough, because the live status may already be disconnected while
    // currentState_ still waits for the notice.
    if (status == VPNState::disconnected || currentState_ == VPNState::disconnected) {
        auto run = std::move(onDisconnected_);
        onDisconnected_ = nullptr;
        run();
    }
    // currentState_ and currentFlow_ are read again after run(). If the action has just started a
    // connect flow, the old disconnected status must not be fed to it, since that would fail it as
    // unexpected.
    if (status == VPNState::disconnected && currentState_ != VPNState::disconnected &&
        (!currentFlow_ || dynamic_cast<DisconnectVPNStateFlow*>(currentFlow_.get()) != nullptr)) {
        handleState(VPNState::disconnected);
    }
}

void VPNStateHandler::willConnect() {
    if (elsewhere([](VPNStateHandler& h) { h.willConnect(); })) return;
    log("Preparing for connect");
    setCurrentFlow(ConnectVPNStateFlow::make(scheduler_, std::chrono::duration_cast<VPNStateFlow::Duration>(kFlowTimeout)));
}

void VPNStateHandler::willDisconnect() {
    if (elsewhere([](VPNStateHandler& h) { h.willDisconnect(); })) return;
    log("Preparing for disconnect");
    setCurrentFlow(DisconnectVPNStateFlow::make(scheduler_));
}

void VPNStateHandler::willReconnect() {
    if (elsewhere([](VPNStateHandler& h) { h.willReconnect(); })) return;
    log("Preparing for reconnect");
    auto flow = ReconnectVPNStateFlow::make(scheduler_);
    // Only the interval is set here. The flow arms the timer itself when connecting arrives, so
    // time spent disconnecting does not count.
    flow->timeoutInterval = std::chrono::duration_cast<VPNStateFlow::Duration>(kFlowTimeout);
    flow->expectedStates.assign(flow->flowStates().begin(), flow->flowStates().end());
    setCurrentFlow(flow);
}

void VPNStateHandler::willDeleteProfile() {
    if (elsewhere([](VPNStateHandler& h) { h.willDeleteProfile(); })) return;
    log("Canceling current flow");
    setCurrentFlow(nullptr);
    // Dropping the pending action keeps the disconnected state reported below from being followed
    // by a leftover action.
    onDisconnected_ = nullptr;
    currentState_ = VPNState::disconnected;
    report(currentState_);
}

void VPNStateHandler::handleState(VPNState state) {
    if (elsewhere([state](VPNStateHandler& h) { h.handleState(state); })) return;
    log("Will handle new state " + std::string(caseName(state)));
    // The local copy keeps the flow alive while delegate callbacks replace or clear currentFlow_.
    auto flow = currentFlow_;
    if (!flow || flow->finished()) {
        log("There is no current flow. Retransmitting raw state value.");
        if (currentState_ != state) {
            currentState_ = state;
            report(state);
        }
        return;
    }
    const auto step = flow->handle(state);
    // Read before report(): a delegate that installs another flow finishes this one, and that must
    // not look like a completed sequence.
    const bool ended = flow->finished();
    if (step.state) {
        log("Current flow handled `" + std::string(caseName(state)) + "` with result: `" +
            std::string(caseName(*step.state)) + "`");
        currentState_ = *step.state;
        report(currentState_);
        if (!ended) return;
        log("Current flow has finished");
        // The delegate may have installed a new flow during report(), so only this flow is
        // cleared. Clearing comes before the finish callback, which can then start another flow.
        if (currentFlow_ == flow) setCurrentFlow(nullptr);
        flow->finish();
        if (auto d = delegate_.lock()) d->onCurrentFlowDidFinish(flow);
        return;
    }
    log("Current flow did fail with error: " + std::string(caseName(*step.error)));
    // A failed step carries no state, so the raw one is adopted: disconnected during a connect
    // flow is reported as disconnected, then the flow fails.
    currentState_ = state;
    report(state);
    if (currentFlow_ == flow) setCurrentFlow(nullptr);
    flow->finish();
    if (auto d = delegate_.lock()) d->onCurrentFlowDidFail(flow);
}

// The state itself does not change; it is reported again with the error attached. The pending
// action is dropped, and a running flow ends as failed.
void VPNStateHandler::handleError(const VPNOperationError& error) {
    if (elsewhere([error](VPNStateHandler& h) { h.handleError(error); })) return;
    log("Did receive error: " + error.description);
    onDisconnected_ = nullptr;
    auto flow = currentFlow_;
    report(currentState_, error);
    if (!flow) return;
    if (currentFlow_ == flow) setCurrentFlow(nullptr);
    flow->finish();
    if (auto d = delegate_.lock()) d->onCurrentFlowDidFail(flow);
}

void VPNStateHandler::onVpnStatusChange(const platform::Notification& notification) {
    auto manager = manager_.lock();
    if (!manager || notification.object != manager->connection()) return;
    // The status carried by the notice is preferred, as the live one may have moved on since it
    // was posted.
    const auto* status = notification.value<platform::vpnprofile::VpnStatus>("status");
    statusSeen(status ? fromStatus(*status) : fromStatus(manager->connectionStatus()));
}

void VPNStateHandler::statusSeen(VPNState state) {
    handleState(state);
    if (state == VPNState::disconnected && onDisconnected_) {
        // Moved out and cleared before the call, so the action can register a successor without it
        // being wiped afterwards.
        auto run = std::move(onDisconnected_);
        onDisconnected_ = nullptr;
        run();
    }
}

void VPNStateHandler::disconnectRequestDone() {
    if (elsewhere([](VPNStateHandler& h) { h.disconnectRequestDone(); })) return;
    // A flow of another kind means the disconnect has been superseded, and an idle status would
    // wrongly end the newer flow.
    if (!currentFlow_ || dynamic_cast<DisconnectVPNStateFlow*>(currentFlow_.get()) == nullptr) return;
    const VPNState status = connectionState();
    if (status != VPNState::disconnected && status != VPNState::invalid) return;  // its notices follow
    log("The connection was not up; no status change will follow");
    // With disconnected the flow jumps to its final state and completes. With invalid, which is
    // not in its list, the flow fails and invalid is reported.
    statusSeen(status);
}

void VPNStateHandler::stateFlowDidTimeout(VPNStateFlow& flow) {
    if (currentFlow_.get() != &flow) return;  // a replaced flow's timer never counts
    // Described before the flow is dropped, because finish() empties the list that description()
    // prints.
    log("Current flow (" + flow.description() + ") has timed out");
    auto taken = currentFlow_;
    setCurrentFlow(nullptr);
    onDisconnected_ = nullptr;
    if (auto d = delegate_.lock()) d->onCurrentFlowDidTimeout(taken);
}

}  // namespace IkeTunnelKit
