/*
 * Tracks one expected sequence of VPN states, such as connecting then connected, and decides for
 * an incoming state whether the sequence goes on, completes or breaks. handle() consumes
 * expectedStates from the front, and an empty list means the flow is over. A timer can bound the
 * wait: if it fires while states are still pending, the delegate is told before the flow is
 * finished. The connect flow arms its timer in make(), the disconnect flow arms none, and the
 * reconnect flow arms one only once connecting begins.
 */
#include "IkeTunnelKit/VPNStateFlow.h"

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"

namespace IkeTunnelKit {

std::string_view caseName(VPNState state) {
    switch (state) {
        case VPNState::invalid: return "invalid";
        case VPNState::disconnected: return "disconnected";
        case VPNState::connecting: return "connecting";
        case VPNState::connected: return "connected";
        case VPNState::reasserting: return "reasserting";
        case VPNState::disconnecting: return "disconnecting";
        case VPNState::error: return "error";
    }
    return "invalid";
}

std::string_view caseName(VPNStateFlowError error) {
    return error == VPNStateFlowError::unexpectedState ? "unexpectedState" : "flowIsInvalid";
}

// Members initialise in declaration order, so expectedStates must be declared ahead of
// flowStates_; otherwise it would copy from a vector already moved from.
VPNStateFlow::VPNStateFlow(platform::Scheduler& scheduler, std::vector<VPNState> flowStates, VPNState initialState)
    : expectedStates(flowStates.begin(), flowStates.end()),
      scheduler_(scheduler),
      flowStates_(std::move(flowStates)),
      initialState_(initialState) {}

VPNStateFlow::~VPNStateFlow() { stopTimeoutTimer(); }

std::string VPNStateFlow::description() const {
    std::string text = name() + "(expecting:";
    for (auto s : expectedStates) text += " " + std::string(caseName(s));
    return text + ")";
}

// A state matching the front is consumed. Otherwise the whole list is dropped, and only the final
// state still counts as success: in a fresh connect flow an early connected completes it, while
// disconnected yields unexpectedState.
VPNStateFlow::Step VPNStateFlow::handle(VPNState state) {
    if (expectedStates.empty()) return {std::nullopt, VPNStateFlowError::flowIsInvalid};
    if (expectedStates.front() == state) {
        expectedStates.pop_front();
    } else {
        const VPNState last = expectedStates.back();
        expectedStates.clear();
        // The timer stays: the handler finishes the flow.
        if (last != state) return {std::nullopt, VPNStateFlowError::unexpectedState};
    }
    if (expectedStates.empty()) stopTimeoutTimer();
    return {state, std::nullopt};
}

void VPNStateFlow::finish() {
    stopTimeoutTimer();
    expectedStates.clear();
}

void VPNStateFlow::startTimeoutTimer() {
    stopTimeoutTimer();
    if (!timeoutInterval) return;
    // The callback holds a weak pointer, so a pending timer does not keep the flow alive.
    // weak_from_this() needs an owning shared_ptr, which is why make() arms the timer after
    // construction.
    timer_ = scheduler_.after(*timeoutInterval, platform::DispatchQueue::main(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // The timer has already fired, so its id is cleared first and finish() has nothing
            // left to cancel.
            self->timer_ = platform::Scheduler::kNoTimer;
            self->onTimeoutTimer();
        }
    });
}

void VPNStateFlow::stopTimeoutTimer() {
    if (timer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(timer_);
    timer_ = platform::Scheduler::kNoTimer;
}

void VPNStateFlow::onTimeoutTimer() {
    if (!expectedStates.empty()) {
        if (auto d = delegate.lock()) d->stateFlowDidTimeout(*this);
    }
    finish();
}

ConnectVPNStateFlow::ConnectVPNStateFlow(platform::Scheduler& scheduler)
    : VPNStateFlow(scheduler, {VPNState::connecting, VPNState::connected}, VPNState::connecting) {}

std::shared_ptr<ConnectVPNStateFlow> ConnectVPNStateFlow::make(platform::Scheduler& scheduler,
                                                               std::optional<Duration> timeout) {
    std::shared_ptr<ConnectVPNStateFlow> flow(new ConnectVPNStateFlow(scheduler));
    flow->timeoutInterval = timeout;
    flow->startTimeoutTimer();
    return flow;
}

DisconnectVPNStateFlow::DisconnectVPNStateFlow(platform::Scheduler& scheduler)
    : VPNStateFlow(scheduler, {VPNState::disconnecting, VPNState::disconnected}, VPNState::disconnecting) {}

std::shared_ptr<DisconnectVPNStateFlow> DisconnectVPNStateFlow::make(platform::Scheduler& scheduler) {
    return std::shared_ptr<DisconnectVPNStateFlow>(new DisconnectVPNStateFlow(scheduler));
}

ReconnectVPNStateFlow::ReconnectVPNStateFlow(platform::Scheduler& scheduler)
    : VPNStateFlow(scheduler,
                   {VPNState::disconnecting, VPNState::disconnected, VPNState::connecting, VPNState::connected},
                   VPNState::connecting) {}

std::shared_ptr<ReconnectVPNStateFlow> ReconnectVPNStateFlow::make(platform::Scheduler& scheduler) {
    return std::shared_ptr<ReconnectVPNStateFlow>(new ReconnectVPNStateFlow(scheduler));
}

VPNStateFlow::Step ReconnectVPNStateFlow::handle(VPNState state) {
    // The disconnecting notice may be missing. Without this skip, disconnected would match neither
    // the front nor the final connected and would fail the flow.
    if (state == VPNState::disconnected && !expectedStates.empty() && expectedStates.front() == VPNState::disconnecting) {
        expectedStates.pop_front();
    }
    Step step = VPNStateFlow::handle(state);
    if (step.error) return step;
    // The way down is presented as connecting, so a reconnect never reports that the tunnel
    // dropped.
    if (step.state == VPNState::disconnected || step.state == VPNState::disconnecting) return {VPNState::connecting, std::nullopt};
    if (step.state == VPNState::connecting && !hasTimer()) {
        IkeTunnelKitConfiguration::info(
            "[VPN][IkeTunnelKit][VPNStateHandler][ReconnectVPNFlow] Did start connecting. Starting timeout timer.");
        startTimeoutTimer();
    }
    return step;
}

}  // namespace IkeTunnelKit
