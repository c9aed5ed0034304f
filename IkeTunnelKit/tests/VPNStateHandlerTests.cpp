/*
 * Checks a VPNStateHandler by feeding it status notices and time, then comparing the exact,
 * ordered list of strings that its delegate recorded. A scripted manager supplies the notices and
 * a manual scheduler supplies the clock, so a ten second limit is tested without waiting. The
 * will… calls install a flow, which then decides how later notices are told and whether they
 * finish or fail it; without a flow, changes of state are passed on as they come. Because whole
 * lists are compared, a missing, extra or reordered report fails a test. Tests that start in the
 * middle of a scenario clear the list first.
 */
#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/VPNStateHandler.h"
#include "IkeTunnelKit/testing/ScriptedVPNManager.h"
#include "RecordingLogger.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace IkeTunnelKit {
namespace {

using platform::vpnprofile::VpnStatus;
using namespace std::chrono_literals;

// What the handler told its delegate, in order: "connecting", "disconnected error 5",
// "finished ConnectVPNStateFlow", "failed …", "timed out …".
class RecordingDelegate final : public VPNStateHandlerDelegate {
public:
    // An error adds its code after the state name, so code 5 at disconnected becomes "disconnected
    // error 5". The entry is written before onState runs, so reports caused by that callback land
    // after the one that triggered it.
    void onVPNStateDidChange(VPNState state, const std::optional<VPNOperationError>& error) override {
        events.push_back(std::string(caseName(state)) + (error ? " error " + std::to_string(error->code) : ""));
        if (onState) onState(state);
    }
    void onCurrentFlowDidFail(const std::shared_ptr<VPNStateFlow>& flow) override { events.push_back("failed " + flow->name()); }
    void onCurrentFlowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) override {
        events.push_back("finished " + flow->name());
    }
    void onCurrentFlowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) override {
        events.push_back("timed out " + flow->name());
    }
    std::vector<std::string> events;
    std::function<void(VPNState)> onState;
};

// The declaration order matters: the manager is built from the center and the handler receives a
// raw pointer to the scheduler. Members are destroyed in reverse, so the fixture gives up its
// handler before the manager, scheduler and center go.
class VPNStateHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler = VPNStateHandler::make(manager, &scheduler);
        handler->setDelegate(delegate);
    }

    platform::NotificationCenter center;
    platform::testing::ManualScheduler scheduler;
    std::shared_ptr<testing::ScriptedVPNManager> manager = std::make_shared<testing::ScriptedVPNManager>(center);
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VPNStateHandler> handler;
};

// One step of a scenario: a status notice of the connection, or time passing.
using Event = std::variant<VpnStatus, platform::Duration>;

// The events are played in order against a newly installed flow. The first entry of told comes
// from the installing call itself, before any event is played.
struct FlowCase {
    const char* name;
    enum { connect, disconnect, reconnect } flow;
    std::vector<Event> events;
    std::vector<std::string> told;  // everything the delegate heard after installing the flow
};

TEST_F(VPNStateHandlerTest, FlowsFollowTheirTransitionTables) {
    // Left alive, the fixture's handler would hear the same notices from the shared manager and
    // add its own reports to the shared delegate's list.
    handler.reset();  // each case has a handler of its own
    const auto C = VpnStatus::connecting, D = VpnStatus::disconnected, Dg = VpnStatus::disconnecting,
               U = VpnStatus::connected;
    // Reading a row: for reconnect with Dg, D, C, U, the first "connecting" comes from
    // willReconnect, the next three stand for Dg, D and C, and U gives "connected" followed by the
    // finish. The rows that split the wait into 9999 ms and 1 ms place the time-out at 10 s,
    // counted from the last notice before the wait. In the connect row without any notice it
    // counts from the installation.
    const std::vector<FlowCase> cases = {
        {"connect: connecting then connected", FlowCase::connect, {C, U},
         {"connecting", "connecting", "connected", "finished ConnectVPNStateFlow"}},
        {"connect: connected alone finishes", FlowCase::connect, {U}, {"connecting", "connected", "finished ConnectVPNStateFlow"}},
        {"connect: connecting twice fails", FlowCase::connect, {C, C},
         {"connecting", "connecting", "connecting", "failed ConnectVPNStateFlow"}},
        {"connect: disconnected fails", FlowCase::connect, {C, D},
         {"connecting", "connecting", "disconnected", "failed ConnectVPNStateFlow"}},
        {"connect: no connected within 10 s times out, no state told", FlowCase::connect, {C, platform::Duration(9999ms), platform::Duration(1ms)},
         {"connecting", "connecting", "timed out ConnectVPNStateFlow"}},
        {"connect: after the time-out states pass through raw", FlowCase::connect, {platform::Duration(10s), U},
         {"connecting", "timed out ConnectVPNStateFlow", "connected"}},
        {"disconnect: disconnecting then disconnected", FlowCase::disconnect, {Dg, D},
         {"disconnecting", "disconnecting", "disconnected", "finished DisconnectVPNStateFlow"}},
        {"disconnect: never times out", FlowCase::disconnect, {platform::Duration(600s), D},
         {"disconnecting", "disconnected", "finished DisconnectVPNStateFlow"}},
        {"disconnect: connected fails", FlowCase::disconnect, {U}, {"disconnecting", "connected", "failed DisconnectVPNStateFlow"}},
        {"reconnect: the teardown is told as connecting", FlowCase::reconnect, {Dg, D, C, U},
         {"connecting", "connecting", "connecting", "connecting", "connected", "finished ReconnectVPNStateFlow"}},
        {"reconnect: disconnected without disconnecting", FlowCase::reconnect, {D, C, U},
         {"connecting", "connecting", "connecting", "connected", "finished ReconnectVPNStateFlow"}},
        {"reconnect: a 30 s teardown does not time out", FlowCase::reconnect, {Dg, platform::Duration(30s), D, C, U},
         {"connecting", "connecting", "connecting", "connecting", "connected", "finished ReconnectVPNStateFlow"}},
        {"reconnect: 10 s after the new connecting it times out", FlowCase::reconnect,
         {Dg, D, C, platform::Duration(9999ms), platform::Duration(1ms)},
         {"connecting", "connecting", "connecting", "connecting", "timed out ReconnectVPNStateFlow"}},
        {"reconnect: connecting before the teardown fails", FlowCase::reconnect, {C},
         {"connecting", "connecting", "failed ReconnectVPNStateFlow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = VPNStateHandler::make(manager, &scheduler);
        fresh->setDelegate(delegate);
        // Cleared after the delegate is set and before the flow is installed, so the list starts
        // with the state that the installation tells.
        delegate->events.clear();
        switch (c.flow) {
            case FlowCase::connect: fresh->willConnect(); break;
            case FlowCase::disconnect: fresh->willDisconnect(); break;
            case FlowCase::reconnect: fresh->willReconnect(); break;
        }
        for (const auto& e : c.events) {
            if (const auto* status = std::get_if<VpnStatus>(&e)) {
                manager->setStatus(*status);
            } else {
                const auto step = std::get<platform::Duration>(e);
                // Nothing may end before the last nanosecond of a step.
                const auto before = delegate->events.size();
                // A 10 s step first goes to 9.999999999 s, where the number of reports must be
                // unchanged, and then takes the last nanosecond, on which the time-out is due.
                scheduler.advance(step - 1ns);
                EXPECT_EQ(delegate->events.size(), before);
                scheduler.advance(1ns);
            }
        }
        EXPECT_EQ(delegate->events, c.told);
        // Each row ends its flow by finish, failure or time-out, so none may still be installed,
        // even where a notice follows the time-out.
        EXPECT_EQ(fresh->currentFlow(), nullptr);
        // The handler is released before the count, so a timer that outlived both its flow and its
        // handler would show up here.
        fresh.reset();
        EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
}

// The connect flow would time out at 10 s. It is replaced at 5 s and the clock then runs to 65 s,
// so a timer left over from it would add a "timed out" entry. The disconnect flow has no limit of
// its own, which is why nothing is pending at the end.
TEST_F(VPNStateHandlerTest, AReplacedFlowNeverTimesOut) {
    handler->willConnect();
    scheduler.advance(5s);
    handler->willDisconnect();  // the connect flow is dropped without a word
    scheduler.advance(60s);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"connecting", "disconnecting"}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Five notices give three reports, because a notice that repeats the current state is dropped.
// Under a connect flow the handling differs: there a repeated connecting is told again and fails
// the flow.
TEST_F(VPNStateHandlerTest, WithoutAFlowEachChangeIsToldOnce) {
    for (auto s : {VpnStatus::connecting, VpnStatus::connecting, VpnStatus::connected, VpnStatus::connected,
                   VpnStatus::disconnected}) {
        manager->setStatus(s);
    }
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"connecting", "connected", "disconnected"}));
}

TEST_F(VPNStateHandlerTest, OnDisconnectedRunsOnceAtTheNextDisconnectedOrAtOnce) {
    // Set while connected: waits for the notice, runs once.
    manager->setStatus(VpnStatus::connected);
    int runs = 0;
    handler->setOnDisconnected([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    manager->setStatus(VpnStatus::disconnecting);
    EXPECT_EQ(runs, 0);
    manager->setStatus(VpnStatus::disconnected);
    EXPECT_EQ(runs, 1);
    // The action is used up by its run, so the second round of connecting and disconnected below
    // leaves the count at 1.
    EXPECT_FALSE(handler->hasOnDisconnected());
    manager->setStatus(VpnStatus::connecting);
    manager->setStatus(VpnStatus::disconnected);
    EXPECT_EQ(runs, 1);

    // Set while already disconnected: runs at once.
    handler->setOnDisconnected([&] { ++runs; });
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(handler->hasOnDisconnected());

    // The connection is down but the handler has not heard it (a disconnect flow is current):
    // the action runs and the handler settles on disconnected.
    handler->willDisconnect();
    // Removes the "disconnecting" told by willDisconnect, so that only the reports caused by
    // setting the action are compared.
    delegate->events.clear();
    handler->setOnDisconnected([&] { ++runs; });
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"disconnected", "finished DisconnectVPNStateFlow"}));

    // An error or a time-out drops a pending action.
    manager->setStatus(VpnStatus::connected);
    // The connection is up again, so this action has to wait; the error then discards it, and the
    // disconnected notice that follows leaves the count at 3.
    handler->setOnDisconnected([&] { ++runs; });
    handler->handleError({"NEVPNErrorDomain", 5, "save failed"});
    manager->setStatus(VpnStatus::disconnected);
    EXPECT_EQ(runs, 3);
}

TEST_F(VPNStateHandlerTest, DeletingTheProfileReportsDisconnectedEvenWhenItWas) {
    manager->setStatus(VpnStatus::connected);
    // Gives the deletion both a running flow and a waiting action to drop. The flow goes silently:
    // the expected list holds no "failed" entry.
    handler->willConnect();
    handler->setOnDisconnected([] { FAIL() << "dropped by the deletion"; });
    delegate->events.clear();
    handler->willDeleteProfile();
    handler->willDeleteProfile();  // already disconnected: told again
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"disconnected", "disconnected"}));
    scheduler.advance(20s);  // the dropped connect flow does not time out
    // The manager still stood at connected, so this is a real change for it, while the handler has
    // been at disconnected since the deletion. A surviving action would run here and hit FAIL.
    manager->setStatus(VpnStatus::disconnected);  // the same state: not told, and no action left
    EXPECT_EQ(delegate->events.size(), 2u);
}

TEST_F(VPNStateHandlerTest, AnErrorIsToldWithTheCurrentStateAndFailsTheFlow) {
    handler->willConnect();
    manager->setStatus(VpnStatus::connecting);
    handler->handleError({"NEVPNErrorDomain", 1, "invalid"});
    // The three connecting entries have different sources: the installation, the notice, and the
    // error, which repeats the current state with its code. The failure of the flow is told after
    // the error.
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"connecting", "connecting", "connecting error 1", "failed ConnectVPNStateFlow"}));
    EXPECT_EQ(handler->currentFlow(), nullptr);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(VPNStateHandlerTest, TheDelegateMayCallBackIntoTheHandler) {
    // Installing the next flow from inside a report (the engine's scheduled connect does this):
    // the finished flow is told once, the new one is current and reports its own state.
    handler->willDisconnect();
    delegate->onState = [&](VPNState s) {
        if (s == VPNState::disconnected) {
            delegate->onState = nullptr;
            handler->willConnect();
        }
    };
    manager->setStatus(VpnStatus::disconnected);
    // The nested willConnect tells "connecting" while the disconnected report is still being
    // delivered, so the old flow's finish comes last.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"disconnecting", "disconnected", "connecting",
                                                          "finished DisconnectVPNStateFlow"}));
    // Ending the old flow after the callback must not clear the one installed during it; the
    // connected notice below then finishes the new flow.
    ASSERT_NE(handler->currentFlow(), nullptr);
    EXPECT_EQ(handler->currentFlow()->name(), "ConnectVPNStateFlow");
    manager->setStatus(VpnStatus::connected);
    EXPECT_EQ(delegate->events.back(), "finished ConnectVPNStateFlow");
}

TEST_F(VPNStateHandlerTest, CallsFromOtherThreadsRunOnTheMainQueue) {
    handler->willConnect();
    std::thread([&] { handler->handleError({"NEVPNErrorDomain", 3, "failed"}); }).join();
    // The thread has been joined, so handleError has returned, yet nothing new was told: the call
    // only queued its work. The wait below lets that work run and ends once both further reports
    // are in.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"connecting"}));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return delegate->events.size() == 3; }));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"connecting", "connecting error 3", "failed ConnectVPNStateFlow"}));
}

TEST_F(VPNStateHandlerTest, LogsTheStepsItTakes) {
    auto logger = std::make_shared<testing::RecordingLogger>();
    IkeTunnelKitConfiguration::set(logger);
    handler->willReconnect();
    manager->setStatus(VpnStatus::disconnected);
    manager->setStatus(VpnStatus::connecting);
    // The logger is shared by the whole library, so it is taken out again before the comparison
    // and later tests do not write into this one's recorder.
    IkeTunnelKitConfiguration::set(std::shared_ptr<IkeTunnelKitLogger>());
    // The disconnected notice is logged with the result `connecting`, since the reconnect flow
    // hides the teardown. The timer line appears only at the connecting notice, so the time spent
    // on the teardown does not count towards the limit.
    EXPECT_EQ(logger->lines(),
              (std::vector<std::string>{
                  "info [VPN][IkeTunnelKit][VPNStateHandler] Preparing for reconnect",
                  "info [VPN][IkeTunnelKit][VPNStateHandler] Will handle new state disconnected",
                  "info [VPN][IkeTunnelKit][VPNStateHandler] Current flow handled `disconnected` with result: `connecting`",
                  "info [VPN][IkeTunnelKit][VPNStateHandler] Will handle new state connecting",
                  "info [VPN][IkeTunnelKit][VPNStateHandler][ReconnectVPNFlow] Did start connecting. Starting timeout timer.",
                  "info [VPN][IkeTunnelKit][VPNStateHandler] Current flow handled `connecting` with result: `connecting`",
              }));
}

}  // namespace
}  // namespace IkeTunnelKit
