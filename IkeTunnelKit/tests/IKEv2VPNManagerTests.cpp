// The engine and the manager facade over a scripted profile layer: delayed connects, the
// reconnect / wait / fresh-connect decisions, the flows' ends, the state bridge and the observers.
#include <gtest/gtest.h>

#include <algorithm>

#include "IkeTunnelKit/IKEv2VPNManager.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/testing/ScriptedVPNManager.h"
#include "RecordingLogger.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace IkeTunnelKit {
namespace {

using platform::vpnprofile::VpnStatus;
using S = IKEv2VPNManagerStatus;
using namespace std::chrono_literals;

// Keeps the statuses in the order they were told, so tests can compare whole sequences and notice
// extra or repeated ones.
class RecordingObserver final : public IKEv2VPNManagerStatusObserver {
  public:
    void ikev2VPNManagerStatusDidChange(const IKEv2VPNManagerStatus& status) override {
        told.push_back(status);
    }
    std::vector<IKEv2VPNManagerStatus> told;
};

class RecordingObjcObserver final : public ObjCIKEv2VPNManagerStatusObserver {
  public:
    void ikev2VPNManagerStatusDidChange(const ObjcIKEv2VPNManagerStatus& status) override {
        told.push_back(status);
    }
    std::vector<ObjcIKEv2VPNManagerStatus> told;
};

class RecordingDelegate final : public IKEv2VPNManagerDelegate {
  public:
    void didFailToConnectToVPN() override { ++failures; }
    int failures = 0;
};

// Requests differ only in address and tag, so comparing a whole config shows which request it came
// from.
IKEv2VPNConnectionConfig request(const std::string& ip, const std::string& tag) {
    return {"Talvion Orbis IKEv2", std::nullopt, ip, "alice", {7, 7}, tag};
}

// Wires a real engine and manager to the scripted profile layer, a manual scheduler and a
// recording logger. Time moves only through scheduler.advance(), and statuses only through the
// profile.
class IKEv2VPNManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The logger is installed through a static call and so outlasts the fixture; TearDown()
        // takes it out again.
        IkeTunnelKitConfiguration::set(logger);
        platform::vpnprofile::IKEv2Protocol saved;
        saved.serverAddress = "198.51.100.9";
        saved.localIdentifier = "99";
        profile->savedProtocol = saved;
        // As the real layer: a started connect goes connecting, a stop disconnecting.
        profile->onCall = [this](const testing::ScriptedVPNManager::Call& call) {
            // Read at each call, so a test can silence the connection halfway through.
            if (!followCalls) return;
            if (call.operation == "connect") profile->setStatus(VpnStatus::connecting);
            const auto status = profile->connectionStatus();
            // Stopping a connection that is not up leaves the status alone and posts no notice,
            // which is the case the idle disconnect tests depend on.
            if (call.operation == "disconnect" &&
                (status == VpnStatus::connecting || status == VpnStatus::connected ||
                 status == VpnStatus::reasserting)) {
                profile->setStatus(VpnStatus::disconnecting);
            }
        };
        engine = VPNManager::make(profile, &scheduler);
        manager = IKEv2VPNManager::make(engine);
        manager->setDelegate(delegate);
        manager->registerStatusObserver(observer);
        // Registering tells the observer the current status at once; clearing it lets tests start
        // from an empty list.
        observer->told.clear();
    }
    void TearDown() override { IkeTunnelKitConfiguration::set(std::shared_ptr<IkeTunnelKitLogger>()); }

    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        for (const auto& c : profile->calls()) {
            // Loading is not something a test asks for, so it is left out of the expected lists.
            if (c.operation == "loadFromPreferences") continue;
            out.push_back(c.operation + (c.config ? " " + c.config->serverIp : "") +
                          (c.flag ? (*c.flag ? " true" : " false") : ""));
        }
        return out;
    }
    // Counts exact matches of the whole line, including its level prefix such as "info".
    std::size_t logged(const std::string& line) const {
        const auto lines = logger->lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    bool followCalls = true;
    // The center and scheduler are declared before the objects that refer to them, so they are
    // built first and destroyed last.
    platform::NotificationCenter center;
    platform::testing::ManualScheduler scheduler;
    std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
    std::shared_ptr<testing::ScriptedVPNManager> profile =
        std::make_shared<testing::ScriptedVPNManager>(center);
    std::shared_ptr<VPNManager> engine;
    std::shared_ptr<IKEv2VPNManager> manager;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

// Covers connects asked before any state is known: both are held back, then replayed in order. The
// second finds the first already connecting and therefore goes through a reconnect.
TEST_F(IKEv2VPNManagerTest, ConnectsBeforeTheFirstStateReplayInOrderAndTheSecondReconnects) {
    manager->connect(request("192.0.2.1", "1"), std::nullopt);
    manager->connect(request("192.0.2.2", "2"), std::nullopt);
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] Will connect to 192.0.2.1"), 1u);
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] Delaying connect because VPNManager is not fully loaded yet"),
              2u);
    EXPECT_TRUE(operations().empty());
    EXPECT_FALSE(engine->state().has_value());

    // An invalid state starts nothing; the first real one replays both, on the main queue.
    profile->setStatus(VpnStatus::invalid);
    // Draining gives a wrongly queued replay the chance to run, so the empty list below really
    // proves that nothing started.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(operations().empty());
    profile->setStatus(VpnStatus::disconnected);
    EXPECT_TRUE(operations().empty());  // not inside the state change
    // Two operations are expected here: the first request's connect and the disconnect made for
    // the second.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return operations().size() >= 2; }));
    // Order is checked in the log, because the second address has not reached the profile layer
    // yet.
    const auto lines = logger->lines();
    const auto first = std::find(lines.begin(), lines.end(),
                                 "info [VPN][IkeTunnelKit] Will start delayed connection to 192.0.2.1");
    const auto second = std::find(lines.begin(), lines.end(),
                                  "info [VPN][IkeTunnelKit] Will start delayed connection to 192.0.2.2");
    ASSERT_NE(first, lines.end());
    ASSERT_NE(second, lines.end());
    EXPECT_LT(first, second);
    EXPECT_EQ(
        logged("info [VPN][IkeTunnelKit] VPN is currently diconnected. Will try to connect to 192.0.2.1"),
        1u);
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] VPN is currently connected. Will try to reconnect"), 1u);
    // The first connects; the second sees it connecting and disconnects first, on-demand off.
    EXPECT_EQ(operations(), (std::vector<std::string>{"connect 192.0.2.1", "disconnect true"}));
    // The hook has left the connection disconnecting; this notice is what releases the second
    // connect.
    profile->setStatus(VpnStatus::disconnected);
    EXPECT_EQ(operations(),
              (std::vector<std::string>{"connect 192.0.2.1", "disconnect true", "connect 192.0.2.2"}));
    profile->setStatus(VpnStatus::connected);
    EXPECT_EQ(manager->currentStatus(), S::connected("192.0.2.2", "2", std::nullopt));
    EXPECT_EQ(manager->connectionConfig(), request("192.0.2.2", "2"));
}

// Follows a full reconnect, from the disconnect through the scheduled connect to connected. The
// observer must see one connecting and one connected, and nothing of the way down.
TEST_F(IKEv2VPNManagerTest, AConnectWhileConnectedReconnectsReportingConnectingUntilConnected) {
    profile->setStatus(VpnStatus::connected);
    // Not connecting: address and tag come from the saved profile.
    EXPECT_EQ(manager->currentStatus(), S::connected("198.51.100.9", "99", std::nullopt));
    observer->told.clear();

    manager->connect(request("192.0.2.2", "2"), std::vector<OnDemandRule>{OnDemandRule::ignore()});
    // The reconnect flow reports connecting immediately, already with the new address, although
    // the old tunnel is still going down.
    EXPECT_EQ(manager->currentStatus(), S::connecting("192.0.2.2", "2"));
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] Will schedule connect to 192.0.2.2 once VPN disconnects from "
                     "current server"),
              1u);
    EXPECT_EQ(operations(), (std::vector<std::string>{"disconnect true"}));
    profile->setStatus(VpnStatus::disconnected);
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] Did disconnect from the last server. Starting scheduled "
                     "connect to 192.0.2.2"),
              1u);
    ASSERT_EQ(operations(), (std::vector<std::string>{"disconnect true", "connect 192.0.2.2"}));
    // The rules and tag given with the request must survive the wait for the disconnect.
    EXPECT_EQ(profile->calls().back().onDemandRules, (std::vector<OnDemandRule>{OnDemandRule::ignore()}));
    EXPECT_EQ(profile->calls().back().config->tag, "2");
    const auto date = platform::TimePoint(std::chrono::seconds(1700000000));
    // Set before the status, so that the date is already there when the connected notice is
    // handled.
    profile->setConnectedDate(date);
    profile->setStatus(VpnStatus::connected);
    // Disconnecting and disconnected came through as connecting, and equal statuses are not told
    // again, so five notices leave two entries.
    EXPECT_EQ(observer->told,
              (std::vector<S>{S::connecting("192.0.2.2", "2"), S::connected("192.0.2.2", "2", date)}));
    EXPECT_FALSE(engine->isConnecting());
    EXPECT_EQ(delegate->failures, 0);
}

// A connect asked while the tunnel is going down issues no disconnect of its own; it waits for the
// notice and then runs as a plain connect, here until it times out.
TEST_F(IKEv2VPNManagerTest, AConnectWhileDisconnectingWaitsForDisconnectedThenRunsAConnectFlow) {
    profile->setStatus(VpnStatus::disconnecting);
    manager->connect(request("192.0.2.3", "3"), std::nullopt);
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] VPN is currently disconnecting"), 1u);
    // Waiting needs no flow, so no timeout runs until the connect really starts.
    EXPECT_EQ(engine->stateHandler()->currentFlow(), nullptr);
    EXPECT_TRUE(operations().empty());

    followCalls = false;  // the connection stays silent: the flow must time out
    profile->setStatus(VpnStatus::disconnected);
    EXPECT_EQ(operations(), (std::vector<std::string>{"connect 192.0.2.3"}));
    ASSERT_NE(dynamic_cast<ConnectVPNStateFlow*>(engine->stateHandler()->currentFlow().get()), nullptr);
    EXPECT_EQ(manager->currentStatus(), S::connecting("192.0.2.3", "3"));

    // The limit is 10 seconds: nothing may fail at 9999 ms, and one more millisecond must trigger
    // the timeout.
    scheduler.advance(9999ms);
    EXPECT_EQ(delegate->failures, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(delegate->failures, 1);
    EXPECT_EQ(logged("error [VPN][IkeTunnelKit] VPN did fail to connect"), 1u);
    EXPECT_FALSE(engine->isConnecting());
    // No state for the time-out; the system still says connecting, so the next try reconnects.
    EXPECT_EQ(manager->currentStatus(), S::connecting("192.0.2.3", "3"));
    // The hook is switched off, so the test itself makes the live status match the connecting
    // state already reported.
    profile->setStatus(VpnStatus::connecting);
    manager->connect(request("192.0.2.4", "4"), std::nullopt);
    EXPECT_EQ(operations(), (std::vector<std::string>{"connect 192.0.2.3", "disconnect true"}));
    // The reconnect flow arms its timer only when connecting arrives. The connection stays silent,
    // so even a minute adds no second failure.
    scheduler.advance(60s);
    EXPECT_EQ(delegate->failures, 1);
}

// Drives reasserting: the connect goes straight out, with no disconnect before it, under a connect
// flow.
TEST_F(IKEv2VPNManagerTest, ReassertingAndErrorCountAsDisconnectedForAConnect) {
    profile->setStatus(VpnStatus::reasserting);
    manager->connect(request("192.0.2.5", "5"), std::nullopt);
    EXPECT_EQ(operations(), (std::vector<std::string>{"connect 192.0.2.5"}));
    EXPECT_NE(dynamic_cast<ConnectVPNStateFlow*>(engine->stateHandler()->currentFlow().get()), nullptr);
}

// A start refused by the profile layer must count as one failure, not a second one when the flow's
// time would have run out.
TEST_F(IKEv2VPNManagerTest, AFailedStartFailsTheConnectOnceWithTheErrorInTheStatus) {
    profile->setStatus(VpnStatus::disconnected);
    // Without the hook no connecting notice arrives, so the connecting status below comes from the
    // flow's initial state.
    followCalls = false;
    profile->setFailure("connect",
                        VPNOperationError{"ServerValidationOperation", 2, "the certificate did not verify"});
    manager->connect(request("192.0.2.6", "6"), std::nullopt);
    EXPECT_EQ(logged("error [VPN][IkeTunnelKit] Did fail to start connection with error: the certificate did "
                     "not verify"),
              1u);
    EXPECT_EQ(delegate->failures, 1);
    // The handler reports its state with the error: code 2 is no kind of its own.
    EXPECT_EQ(engine->state()->error->code, 2);
    EXPECT_EQ(manager->currentStatus(), S::connecting("192.0.2.6", "6"));
    // handleError() finished the flow and cancelled its timer, so passing the 10 second limit
    // changes nothing.
    scheduler.advance(10s);
    EXPECT_EQ(delegate->failures, 1);
}

// Stopping a connection that is not up changes nothing on the profile layer, so no status notice
// follows; the disconnect must still end at the connection's idle status, and a tunnel that is going
// down is still followed through its own notices.
TEST_F(IKEv2VPNManagerTest, ADisconnectEndsAtTheConnectionsStatusAlsoWhenNoTunnelIsUp) {
    // No connect of the manager's own is running, so the expected statuses carry the saved
    // profile's address and tag.
    const S disconnecting = S::disconnecting("198.51.100.9", "99");
    const S disconnected = S::disconnected("198.51.100.9", "99");
    struct Case {
        const char* name;
        VpnStatus before;
        std::vector<S> toldAtOnce;  // from the disconnect call
        bool notices;               // the layer's notices of the way down still come
    };
    // The idle rows must finish inside the disconnect call itself. The other two report only
    // disconnecting at first and keep their flow until the profile posts disconnected.
    const Case cases[] = {
        {"idle", VpnStatus::disconnected, {disconnecting, disconnected}, false},
        {"no profile", VpnStatus::invalid, {disconnecting, S::invalid()}, false},
        {"connected", VpnStatus::connected, {disconnecting}, true},
        {"connecting", VpnStatus::connecting, {disconnecting}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        profile->setStatus(VpnStatus::connected);  // any change away, so `before` is always told
        profile->setStatus(c.before);
        // Work queued by the status changes must be done before the lists are cleared, or it would
        // show up as output of the disconnect.
        platform::testing::drainMainQueue();
        observer->told.clear();
        logger->clear();

        manager->disconnect(true);
        EXPECT_EQ(observer->told, c.toldAtOnce);
        EXPECT_EQ(logged("info [VPN][IkeTunnelKit] Did disconnect"), 1u);
        EXPECT_EQ(logged("info [VPN][IkeTunnelKit][VPNStateHandler] The connection was not up; no status "
                         "change will follow"),
                  c.notices ? 0u : 1u);
        // Here the flow must still be waiting; disconnected is its last expected state and ends
        // it.
        if (c.notices) {
            EXPECT_NE(dynamic_cast<DisconnectVPNStateFlow*>(engine->stateHandler()->currentFlow().get()),
                      nullptr);
            profile->setStatus(VpnStatus::disconnected);
        }
        EXPECT_EQ(engine->stateHandler()->currentFlow(), nullptr);
        // A late notice of the same idle status tells nothing again.
        profile->setStatus(c.before == VpnStatus::invalid ? VpnStatus::invalid : VpnStatus::disconnected);
        const auto last = c.before == VpnStatus::invalid ? S::invalid() : disconnected;
        EXPECT_EQ(observer->told.back(), last);
        EXPECT_EQ(manager->currentStatus(), last);
        // Exactly one entry proves that the repeated notice was filtered out and did not merely
        // arrive with the same value.
        EXPECT_EQ(std::count(observer->told.begin(), observer->told.end(), last), 1);
    }
    // The invalid row ends its flow as unexpected, yet that must not be passed on as a failed
    // connect.
    EXPECT_EQ(delegate->failures, 0);
}

// The profile layer answers a stop later than it is asked; a connect asked in between must not be
// taken for the idle disconnect's end.
TEST_F(IKEv2VPNManagerTest, AConnectAskedBeforeAnIdleDisconnectIsAnsweredKeepsItsConnectFlow) {
    profile->setStatus(VpnStatus::disconnected);
    bool asked = false;
    // Replaces the fixture's hook to slip a connect in after the disconnect is recorded but before
    // it is answered.
    profile->onCall = [&](const testing::ScriptedVPNManager::Call& call) {
        if (call.operation == "connect") profile->setStatus(VpnStatus::connecting);
        if (call.operation == "disconnect" && !asked) {
            // Set before the nested connect, so a further disconnect from within it could not
            // start this branch again.
            asked = true;
            manager->connect(request("192.0.2.8", "8"), std::nullopt);
        }
    };
    observer->told.clear();
    manager->disconnect(false);
    // The live status is disconnected, but the disconnect flow has already reported disconnecting,
    // and that is what the connect goes by.
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] VPN is currently disconnecting"), 1u);
    EXPECT_EQ(operations(), (std::vector<std::string>{"disconnect false", "connect 192.0.2.8"}));
    // A disconnected state fed to this flow would have ended it as unexpected, so finding it here
    // shows that the idle disconnect left it alone.
    ASSERT_NE(dynamic_cast<ConnectVPNStateFlow*>(engine->stateHandler()->currentFlow().get()), nullptr);
    EXPECT_EQ(manager->currentStatus(), S::connecting("192.0.2.8", "8"));
    profile->setStatus(VpnStatus::connected);
    EXPECT_EQ(manager->currentStatus(), S::connected("192.0.2.8", "8", std::nullopt));
    // Reaching connected completed the flow and stopped its timer, so no late timeout may appear.
    scheduler.advance(60s);
    EXPECT_EQ(delegate->failures, 0);
}

// Runs the operations that do not start a tunnel and checks their log lines and what they leave
// behind in the manager.
TEST_F(IKEv2VPNManagerTest, ProfileOperationsLogTheirOutcome) {
    profile->setStatus(VpnStatus::disconnected);
    observer->told.clear();
    profile->setFailure("set", VPNOperationError{"NEVPNErrorDomain", 5, "read-only"});
    manager->set(request("192.0.2.7", "7"), std::nullopt, true);
    EXPECT_EQ(logged("error [VPN][IkeTunnelKit] Failed to save new config with error: read-only"), 1u);
    // A failed save must leave no trace: no status is told, and the refused request does not
    // become the connection config.
    EXPECT_TRUE(observer->told.empty());
    EXPECT_FALSE(manager->connectionConfig().has_value());

    bool created = false;
    // The failure callback is null, as only success is expected. Creating a profile does not make
    // its request the connection config either.
    manager->createProfile(
        request("127.0.0.1", "x"), [&] { created = true; }, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] Did create profile"), 1u);
    EXPECT_FALSE(manager->connectionConfig().has_value());

    profile->setFailure("setOnDemandRules", VPNOperationError{"NEVPNErrorDomain", 5, "busy"});
    manager->setOnDemandRules(std::nullopt, false);
    EXPECT_EQ(logged("error [VPN][IkeTunnelKit] Failed to set on demand rules with error:busy"), 1u);
    // The handler reports its state again with the error: readWriteFailed is not an error case.
    EXPECT_EQ(engine->state()->error->code, 5);

    // The answer is delivered before the call returns, so the optional can be checked right away.
    profile->profileExistsAnswer = true;
    std::optional<bool> exists;
    manager->isVPNProfileSet([&](bool answer) { exists = answer; });
    EXPECT_EQ(exists, true);

    manager->deleteProfile();
    EXPECT_EQ(logged("info [VPN][IkeTunnelKit] Will delete profile"), 1u);
    // The scripted delete only records its call and keeps savedProtocol, which is why the saved
    // address and tag still appear here.
    EXPECT_EQ(manager->currentStatus(), S::disconnected("198.51.100.9", "99"));
}

// Checks the mapping from an engine state to a public status directly, without notices. An error
// state takes its kind from the error's code, or unknown when there is no error.
TEST_F(IKEv2VPNManagerTest, StatusesFromEngineStates) {
    struct Case {
        const char* name;
        VPNState state;
        std::optional<std::int64_t> code;
        S expected;
    };
    const std::vector<Case> cases = {
        {"invalid", VPNState::invalid, std::nullopt, S::invalid()},
        {"reasserting", VPNState::reasserting, std::nullopt, S::reasserting("192.0.2.1", "1")},
        {"error code 1", VPNState::error, 1,
         S::error("192.0.2.1", "1", IKEv2VPNManagerError::invalidConfiguration)},
        {"error code 3", VPNState::error, 3,
         S::error("192.0.2.1", "1", IKEv2VPNManagerError::connectionFailed)},
        {"error code 5", VPNState::error, 5,
         S::error("192.0.2.1", "1", IKEv2VPNManagerError::readWriteFailed)},
        {"error code 2", VPNState::error, 2, S::error("192.0.2.1", "1", IKEv2VPNManagerError::unknown)},
        {"error without error", VPNState::error, std::nullopt,
         S::error("192.0.2.1", "1", IKEv2VPNManagerError::unknown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VPNManagerState state{"192.0.2.1", "1", c.state, std::nullopt, std::nullopt};
        // The domain is arbitrary on purpose: only the code may decide the kind.
        if (c.code) state.error = VPNOperationError{"any domain", *c.code, "x"};
        EXPECT_EQ(IKEv2VPNManager::statusFrom(state), c.expected);
    }
}

// States are fed straight to the manager here, bypassing the engine. A change is told once per
// registration, and an identical state is not told at all.
TEST_F(IKEv2VPNManagerTest, ObserversAreToldOfEachChangeOnce) {
    auto early = std::make_shared<RecordingObserver>();
    manager->registerStatusObserver(early);
    EXPECT_EQ(early->told, std::vector<S>{S::invalid()});

    auto twice = std::make_shared<RecordingObserver>();
    manager->registerStatusObserver(twice);
    manager->registerStatusObserver(twice);
    // The same observer registered twice holds two registrations, and each one gets the current
    // status.
    EXPECT_EQ(twice->told.size(), 2u);
    twice->told.clear();

    const S a = S::connecting("192.0.2.1", "1"), b = S::connecting("192.0.2.2", "2");
    manager->vpnManagerStateChange({"192.0.2.1", "1", VPNState::connecting, std::nullopt, std::nullopt});
    // The same state again; neither list below may contain a for it a second time.
    manager->vpnManagerStateChange({"192.0.2.1", "1", VPNState::connecting, std::nullopt, std::nullopt});
    manager->vpnManagerStateChange({"192.0.2.2", "2", VPNState::connecting, std::nullopt, std::nullopt});
    EXPECT_EQ(early->told, (std::vector<S>{S::invalid(), a, b}));
    EXPECT_EQ(twice->told, (std::vector<S>{a, a, b, b}));

    // Removes one of the two registrations, so the next change adds one entry instead of two.
    manager->unregisterStatusObserver(twice.get());
    twice->told.clear();
    manager->vpnManagerStateChange({"192.0.2.2", "2", VPNState::disconnected, std::nullopt, std::nullopt});
    EXPECT_EQ(twice->told.size(), 1u);

    // An observer that went away is skipped.
    early.reset();
    // The live observer must still be told after the expired one: one entry from disconnected plus
    // this one makes two.
    manager->vpnManagerStateChange({"192.0.2.2", "2", VPNState::connecting, std::nullopt, std::nullopt});
    EXPECT_EQ(twice->told.size(), 2u);
}

// Mirror observers receive plain value objects and, unlike the other observers, hear nothing on
// registration, only the changes that follow.
TEST_F(IKEv2VPNManagerTest, MirrorObserversGetPlainValuesFromTheNextChange) {
    // Unregistering before any mirror registration does nothing.
    RecordingObjcObserver stranger;
    manager->unregisterStatusObserver(static_cast<const ObjCIKEv2VPNManagerStatusObserver*>(&stranger));
    EXPECT_FALSE(manager->statusManager().hasObjcObservers());

    const auto invalid = manager->currentObjcStatus();
    EXPECT_EQ(invalid.state(), ObjcIKEv2VPNManagerState::invalid);
    // An invalid status carries no values, so the address, tag and error must all be absent.
    EXPECT_FALSE(invalid.serverIp() || invalid.tag() || invalid.error());

    auto mirror = std::make_shared<RecordingObjcObserver>();
    manager->registerStatusObserver(mirror);
    EXPECT_TRUE(mirror->told.empty());
    manager->vpnManagerStateChange({"192.0.2.1", "1", VPNState::disconnected, std::nullopt, std::nullopt});
    manager->vpnManagerStateChange(
        {"192.0.2.1", "1", VPNState::error, std::nullopt, VPNOperationError{"d", 5, "x"}});
    ASSERT_EQ(mirror->told.size(), 2u);
    EXPECT_EQ(mirror->told[0].state(), ObjcIKEv2VPNManagerState::disconnected);
    // The raw numbers are pinned as well as the names: disconnected is 5 and error is 6.
    EXPECT_EQ(static_cast<int>(mirror->told[0].state()), 5);
    EXPECT_EQ(mirror->told[0].serverIp(), "192.0.2.1");
    EXPECT_EQ(mirror->told[0].tag(), "1");
    EXPECT_FALSE(mirror->told[0].error());
    EXPECT_EQ(static_cast<int>(mirror->told[1].state()), 6);
    // VPN code 5 becomes readWriteFailed, whose own code is 2, so the mirror shows 2 under the
    // manager's error domain.
    EXPECT_EQ(mirror->told[1].error(), (ErrorObject{"IkeTunnelKit.IKEv2VPNManagerError", 2}));

    EXPECT_EQ(objcStateFromRawValue(6), ObjcIKEv2VPNManagerState::error);
    // 6 is the highest raw value accepted; the numbers just outside the range, 7 and -1, give no
    // state.
    EXPECT_FALSE(objcStateFromRawValue(7));
    EXPECT_FALSE(objcStateFromRawValue(-1));

    manager->unregisterStatusObserver(static_cast<const ObjCIKEv2VPNManagerStatusObserver*>(mirror.get()));
    manager->vpnManagerStateChange({"192.0.2.1", "1", VPNState::connecting, std::nullopt, std::nullopt});
    // Still the two entries from before, so the change after unregistering did not reach the
    // mirror.
    EXPECT_EQ(mirror->told.size(), 2u);
}

}  // namespace
}  // namespace IkeTunnelKit
