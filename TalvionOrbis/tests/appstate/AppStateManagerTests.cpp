/*
 * Drives a real AppStateManager over the fixture's database, defaults and notification centre,
 * checking which state it derives, what it stores under lastAppState and when it asks the helper
 * to connect. The tests set up the service, the stored state and helper.current before
 * makeManager, because the manager already reads them while it is constructed. Later changes reach
 * it as notifications or power events. Posted changes and helper calls land in the same events
 * list, so comparing that list checks their order across both as well as their content.
 */
#include <gtest/gtest.h>

#include "AppStateTestSupport.h"
#include "power/testing/ManualPowerEventSource.h"

namespace orbis {
namespace {

using BackendClientKit::ServerProtocol;
using platform::power::testing::ManualPowerEventSource;
using testing::gateway;
using Json = nlohmann::json;
using namespace std::chrono_literals;

class AppStateManagerTest : public testing::AppStateFixture {
protected:
    // Declared in the fixture, so it outlives the managers, which are locals of the test bodies
    // and hold subscriptions to it.
    ManualPowerEventSource workspace;
};

TEST_F(AppStateManagerTest, UpdateStateDerivesFromServiceStatusAndStoredGateways) {
    // The scheduler's clock moves only when a test moves it, so one second either side of this
    // value stays past or future for the whole table.
    const auto now = scheduler.now();
    const auto connected12 = VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, " ");
    // This bundle is a new object, not the one the manager loads from the database, so a match
    // cannot rest on pointer identity.
    const auto deFra = AppState::connected(gateway(12, "de-fra"), "192.0.2.1", ServerProtocol::ikev2, " ");
    struct Case {
        const char* name;
        bool service;
        std::optional<platform::TimePoint> expiresAt;
        // Empty means the flag was absent from the answer, which is a separate case from an
        // explicit false.
        std::optional<bool> ignoreExpiresAt;
        VPNStatus status;
        AppState expected;
    };
    // The service is judged before the tunnel: without a valid one, even a connected status gives
    // inactive. The tag must be an integer as a whole: "12|openvpn_udp" begins with a stored id
    // but yields no bundle, and 99 parses but matches neither 12 nor 13. In these cases the
    // address is still carried over with a null bundle.
    const Case cases[] = {
        {"no vpn service", false, std::nullopt, false, connected12, AppState::inactive()},
        {"expired", true, now - 1s, false, connected12, AppState::inactive()},
        // A flag missing from the backend's answer is stored as false.
        {"expired, flag never sent", true, now - 1s, std::nullopt, connected12, AppState::inactive()},
        {"expired but disregarded", true, now - 1s, true, connected12, deFra},
        {"no end", true, std::nullopt, false, connected12, deFra},
        {"ends later", true, now + 1s, false, connected12, deFra},
        {"tag not an integer", true, std::nullopt, false, VPNStatus::connecting("12|openvpn_udp", "192.0.2.1", std::nullopt),
         AppState::connecting(nullptr, "192.0.2.1", std::nullopt)},
        {"placeholder tag", true, std::nullopt, false, VPNStatus::connecting(" ", "192.0.2.1", std::nullopt),
         AppState::connecting(nullptr, "192.0.2.1", std::nullopt)},
        {"tag of no stored bundle", true, std::nullopt, false, VPNStatus::disconnected("99", "192.0.2.1", std::nullopt),
         AppState::disconnected(nullptr, "192.0.2.1", std::nullopt)},
        {"invalid status", true, std::nullopt, false, VPNStatus::invalid(),
         AppState::disconnected(nullptr, std::nullopt, std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setVpnService(c.expiresAt, c.ignoreExpiresAt, c.service);
        helper.current = c.status;
        // The database and defaults last through the loop, so a state stored by the case before
        // could otherwise turn this launch into a reconnect.
        defaults.remove(AppSettings::Key::lastAppState);  // nothing to reconnect: the launch derives the state
        auto manager = makeManager(workspace);
        EXPECT_EQ(manager->currentState(), c.expected);
    }
}

TEST_F(AppStateManagerTest, EachChangeIsPostedAndStoredTheReconnectRuleFirst) {
    setVpnService(std::nullopt, false);
    auto manager = makeManager(workspace);
    // The first derived state equals the initial one: nothing posted, nothing stored.
    EXPECT_EQ(manager->currentState(), AppState::disconnected(nullptr, std::nullopt, std::nullopt));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stored(), std::nullopt);

    // Created after the manager, so the counts below leave out whatever the launch logged.
    testing::LogWatch log;
    postStatus(VPNStatus::connecting("12", "192.0.2.1", ServerProtocol::ikev2));
    postStatus(VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, " "));
    // The stored form is an object with one key, the state's name, whose value is the bundle id.
    EXPECT_EQ(stored(), (Json{{"connected", 12}}));
    postStatus(VPNStatus::connected("12", "192.0.2.1", ServerProtocol::ikev2, " "));  // no change
    postStatus(VPNStatus::disconnecting("12", "192.0.2.1", ServerProtocol::ikev2));
    EXPECT_EQ(stored(), (Json{{"disconnecting", 12}}));
    postStatus(VPNStatus::disconnected("12", "192.0.2.1", ServerProtocol::ikev2));
    EXPECT_EQ(stored(), (Json{{"disconnected", 12}}));
    // A notification without its status, or from the services, recomputes from the sources.
    helper.current = VPNStatus::connecting("13", "192.0.2.2", ServerProtocol::udp);
    center.post(NotificationName::vpnStatusDidChangeNotification);
    // The helper still reports connecting to 13, so the inactive state that follows comes from the
    // missing service alone.
    setVpnService(std::nullopt, std::nullopt, false);
    center.post(NotificationName::userServicesDidChange);
    EXPECT_EQ(stored(), (Json{{"inactive", "NaN"}}));

    // The repeated connected status leaves no entry. The reconnect rule runs once, after Connected
    // is posted and before Disconnecting is, and a call on any other change would break this exact
    // match.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "posted Disconnected -> Connecting to de-fra",
                          "posted Connecting to de-fra -> Connected to de-fra",
                          "reconnect rule 12",
                          "posted Connected to de-fra -> Disconnecting",
                          "posted Disconnecting -> Disconnected from de-fra",
                          "posted Disconnected from de-fra -> Connecting to us-nyc",
                          "posted Connecting to us-nyc -> Account is inactive",
                      }));
    EXPECT_EQ(log.count("[AppStateManager] Connected to de-fra"), 2u);  // every update logs its state
    EXPECT_EQ(log.count("[AppStateManager] Disconnected from de-fra"), 1u);
}

TEST_F(AppStateManagerTest, LaunchReconnectsOnlyASessionThatEndedWhileConnected) {
    const std::string reconnectLine =
        "[AppStateManager] Last session has unhandled termination, going to reconnect to: de-fra";
    struct Case {
        const char* name;
        std::optional<Json> stored;
        bool connectAtLaunch;
        bool reconnects;
    };
    // A reconnect needs a stored connected or connecting state, an id that is still in storage and
    // connect at launch turned off. The last four rows hold JSON of the wrong shape, which must
    // count as nothing to reconnect rather than throw.
    const Case cases[] = {
        {"connected", Json{{"connected", 12}}, false, true},
        {"connecting", Json{{"connecting", 12}}, false, true},
        {"connect at launch on", Json{{"connected", 12}}, true, false},
        {"disconnecting keeps no bundle", Json{{"disconnecting", 12}}, false, false},
        {"disconnected", Json{{"disconnected", 12}}, false, false},
        {"no bundle id", Json{{"connected", "NaN"}}, false, false},
        {"bundle no longer stored", Json{{"connected", 99}}, false, false},
        {"inactive", Json{{"inactive", "NaN"}}, false, false},
        {"nothing stored", std::nullopt, false, false},
        {"a list", Json::array({Json{{"connected", 12}}}), false, false},
        {"a number", Json(12), false, false},
        {"empty", Json::object(), false, false},
        {"nested garbage", Json{{"connected", Json{{"connected", Json::array({12})}}}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        setConnectAtLaunch(c.connectAtLaunch);
        if (c.stored) {
            defaults.set(AppSettings::Key::lastAppState, *c.stored);
        } else {
            defaults.remove(AppSettings::Key::lastAppState);
        }
        helper.current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
        // Has to exist before the manager, since the line it counts is logged during construction.
        testing::LogWatch log;
        auto manager = makeManager(workspace);
        EXPECT_EQ(log.count(reconnectLine), c.reconnects ? 1u : 0u);
        // The helper's manager pointer is still null while the constructor runs, so this entry can
        // never end in "while storing is off", unlike a reconnect at wake.
        EXPECT_EQ(events, c.reconnects ? std::vector<std::string>{"connect 12 waiting"} : std::vector<std::string>{});
        // The state is left to the status that follows.
        EXPECT_EQ(manager->currentState(), AppState::disconnected(nullptr, std::nullopt, std::nullopt));
    }
}

TEST_F(AppStateManagerTest, PowerNoticesHoldTheStoredStateUntilWakeChecksIt) {
    helper.current = VPNStatus::connected("13", "192.0.2.2", ServerProtocol::tcp, " ");
    auto manager = makeManager(workspace);
    ASSERT_EQ(stored(), (Json{{"connected", 13}}));
    // Drops what the launch recorded, so the final list starts at the power event.
    events.clear();

    workspace.post(platform::power::PowerEvent::willPowerOff);
    EXPECT_FALSE(manager->canLogLastAppState());
    postStatus(VPNStatus::disconnected("13", "192.0.2.2", ServerProtocol::tcp));
    // The disconnect is still derived and posted; just the stored copy is held, so the session
    // that was cut off can be recognised later.
    EXPECT_EQ(stored(), (Json{{"connected", 13}}));
    // While the tunnel is being set up again at wake, the check only updates the state.
    helper.current = VPNStatus::connecting("13", "192.0.2.2", ServerProtocol::tcp);
    postStatus(helper.current);
    workspace.post(platform::power::PowerEvent::didWake);
    EXPECT_TRUE(manager->canLogLastAppState());
    // Storing is allowed again, yet the value stays connected: the state was already connecting
    // before the wake, and an update without a change stores nothing.
    EXPECT_EQ(stored(), (Json{{"connected", 13}}));
    // No connect entry appears, so the wake did not start a second attempt beside the one under
    // way.
    EXPECT_EQ(events, (std::vector<std::string>{"posted Connected to us-nyc -> Disconnected from us-nyc",
                                                "posted Disconnected from us-nyc -> Connecting to us-nyc"}));

    // Destroying the manager must withdraw its power handlers, because the source lives on and
    // would otherwise call into a dead object.
    manager.reset();
    EXPECT_EQ(workspace.handlerCount(), 0u);
}

}  // namespace
}  // namespace orbis
