#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IkeTunnelKit/VPNState.h"
#include "time/Scheduler.h"

namespace IkeTunnelKit {

enum class VPNStateFlowError {
    unexpectedState,  // a state the flow neither expected next nor as its last
    flowIsInvalid,    // a state handed to a flow with no expected states left
};
std::string_view caseName(VPNStateFlowError error);

class VPNStateFlow;

class VPNStateFlowDelegate {
public:
    virtual ~VPNStateFlowDelegate() = default;
    virtual void stateFlowDidTimeout(VPNStateFlow& flow) = 0;
};

// One operation's expected course of states, optionally bounded by a one-shot timer on the
// scheduler that fires on the main queue. Flows live on the main queue.
class VPNStateFlow : public std::enable_shared_from_this<VPNStateFlow> {
public:
    using Duration = std::chrono::milliseconds;

    // What handle() made of a state: the state to report, or why the flow failed.
    struct Step {
        std::optional<VPNState> state;
        std::optional<VPNStateFlowError> error;
    };

    virtual ~VPNStateFlow();
    VPNStateFlow(const VPNStateFlow&) = delete;
    VPNStateFlow& operator=(const VPNStateFlow&) = delete;

    // The states a new flow of this kind expects, and the state reported when it is installed.
    const std::vector<VPNState>& flowStates() const { return flowStates_; }
    VPNState initialState() const { return initialState_; }
    virtual std::string name() const = 0;
    std::string description() const;

    std::weak_ptr<VPNStateFlowDelegate> delegate;
    std::optional<Duration> timeoutInterval;
    std::deque<VPNState> expectedStates;

    bool finished() const { return expectedStates.empty(); }
    bool hasTimer() const { return timer_ != platform::Scheduler::kNoTimer; }

    // Advances the flow by one state.
    virtual Step handle(VPNState state);
    // Stops the timer and empties the expected states.
    void finish();
    // (Re)arms the one-shot timer with timeoutInterval; nothing without one.
    void startTimeoutTimer();
    void stopTimeoutTimer();
    // The timer's action: tells the delegate when states were still expected, then finishes.
    void onTimeoutTimer();

protected:
    VPNStateFlow(platform::Scheduler& scheduler, std::vector<VPNState> flowStates, VPNState initialState);
    platform::Scheduler& scheduler_;

private:
    std::vector<VPNState> flowStates_;
    VPNState initialState_;
    platform::Scheduler::TimerId timer_ = platform::Scheduler::kNoTimer;
};

// connecting, connected; reports connecting when installed; its timer runs from creation.
class ConnectVPNStateFlow final : public VPNStateFlow {
public:
    static std::shared_ptr<ConnectVPNStateFlow> make(platform::Scheduler& scheduler, std::optional<Duration> timeout);
    std::string name() const override { return "ConnectVPNStateFlow"; }

private:
    explicit ConnectVPNStateFlow(platform::Scheduler& scheduler);
};

// disconnecting, disconnected; reports disconnecting when installed; no timer.
class DisconnectVPNStateFlow final : public VPNStateFlow {
public:
    static std::shared_ptr<DisconnectVPNStateFlow> make(platform::Scheduler& scheduler);
    std::string name() const override { return "DisconnectVPNStateFlow"; }

private:
    explicit DisconnectVPNStateFlow(platform::Scheduler& scheduler);
};

// disconnecting, disconnected, connecting, connected, reported as one long connect: the going
// down reports connecting; a disconnected without its disconnecting is taken as both. Its timer
// is armed only when the new connection first reports connecting, so a slow teardown never times
// it out.
class ReconnectVPNStateFlow final : public VPNStateFlow {
public:
    static std::shared_ptr<ReconnectVPNStateFlow> make(platform::Scheduler& scheduler);
    std::string name() const override { return "ReconnectVPNStateFlow"; }
    Step handle(VPNState state) override;

private:
    explicit ReconnectVPNStateFlow(platform::Scheduler& scheduler);
};

}  // namespace IkeTunnelKit
