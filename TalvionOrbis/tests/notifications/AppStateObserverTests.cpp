/*
 * Feeds app state changes to an AppStateObserver through a notification centre and checks the
 * desktop notifications, log lines and tunnel lookups that follow. A posted change leads to a
 * notification at once, after a delay, or not at all. Delays run on a manual scheduler, so time
 * passes only when a test advances it. Notifications travel over a bus to a fake server, so a test
 * settles the bus before reading the recorded calls. The observer gets no API here, so the
 * connection report is followed only through its log lines and the address prefixes it asks for.
 */
#include <variant>

#include <nlohmann/json.hpp>

#include "Core/AppSettings.h"
#include "Core/AppStateObserver.h"
#include "Core/NotificationNames.h"
#include "NotificationTestSupport.h"
#include "defaults/UserDefaults.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using BackendClientKit::ServerProtocol;
using namespace std::chrono_literals;

// Notifications show the name "Frankfurt", while the log's state descriptions use "de-fra". Each
// call makes a new bundle, so the states below hold equal but separate objects.
std::shared_ptr<BackendClientKit::ServerBundle> frankfurt() {
    return std::make_shared<BackendClientKit::ServerBundle>(12, "de-fra", "Frankfurt", "gateway", std::nullopt,
                                                            std::nullopt);
}

const AppState kDisconnected = AppState::disconnected(nullptr, std::nullopt, std::nullopt);
const AppState kConnecting = AppState::connecting(frankfurt(), "192.0.2.1", ServerProtocol::udp);
const AppState kConnected = AppState::connected(frankfurt(), "192.0.2.1", ServerProtocol::udp, "198.51.100.7");
const AppState kDisconnecting = AppState::disconnecting(frankfurt(), "192.0.2.1", ServerProtocol::udp);
// Disconnected, but still carrying the gateway and address of the connection that ended, unlike
// kDisconnected, which has none.
const AppState kDroppedFrom = AppState::disconnected(frankfurt(), "192.0.2.1", ServerProtocol::udp);

// The observer between a notification centre the test posts on, a clock it moves and the
// stand-in notification server (with actions).
class AppStateObserverTest : public ::testing::Test {
protected:
    AppStateObserverTest() : defaults(directory.path() / "defaults.json"), settings(defaults, center) {}

    // The two lambdas read the fixture when they are called, so a test can change `activeWindow`
    // or `tunnel` after the observer is built. The observer uses the notificator by reference, so
    // tests create the notificator first and it is destroyed last.
    std::unique_ptr<AppStateObserver> makeObserver(LocalNotificator& notificator) {
        return std::make_unique<AppStateObserver>(
            notificator, settings, nullptr, AppStateTransitionConfig{}, scheduler, [this] { return activeWindow; },
            [this](const std::string& prefix) {
                prefixes.push_back(prefix);
                return tunnel;
            },
            center);
    }

    // Handlers run before this returns: tests read the log right after it without waiting. The
    // caller must pass the true previous state, since the observer judges the pair and not just
    // the new state.
    void post(const AppState& from, const AppState& to) {
        center.post(NotificationName::appStateDidChange, nullptr,
                    {{NotificationUserInfoKey::previousAppState, from}, {NotificationUserInfoKey::currentAppState, to}});
    }

    // The order of these members matters: `defaults` needs the directory's path, and `settings` is
    // built from `defaults` and `center`.
    platform::testing::TemporaryDirectory directory;
    platform::UserDefaults defaults;
    platform::NotificationCenter center;
    AppSettings settings;
    platform::testing::ManualScheduler scheduler;
    bool activeWindow = false;
    std::vector<std::string> prefixes;
    std::optional<std::string> tunnel = "10.8.0.6";
};

// A step of a case: a new state (from the one before), or time passing.
using Step = std::variant<AppState, platform::Duration>;

TEST_F(AppStateObserverTest, TransitionTimingTableAgainstTheNotificationServer) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> summaries;
        std::size_t unknownTransitionLines = 0;
        bool activeWindow = false;
        bool notificationsEnabled = true;
    };
    // The pairs of rows pin both sides of each delay. From disconnected, "Connecting" is shown
    // once 5 s have passed: after 4999 ms the timer has not fired, so only "Connected" appears,
    // while at exactly 5 s both do. From connected, the limit is 10 s, and a shorter interruption
    // shows nothing at all, not even the reconnection.
    const std::vector<Case> cases = {
        {"connect within 5 s", {kDisconnected, kConnecting, 4999ms, kConnected}, {"Connected to Frankfurt"}},
        {"connect taking 5 s", {kDisconnected, kConnecting, 5s, kConnected},
         {"Connecting to Frankfurt", "Connected to Frankfurt"}},
        {"interruption under 10 s", {kConnected, kConnecting, 9999ms, kConnected}, {}},
        {"interruption of 10 s", {kConnected, kConnecting, 10s, kConnected},
         {"Connecting to Frankfurt", "Connected to Frankfurt"}},
        {"tunnel dropped", {kConnected, kDroppedFrom}, {"Disconnected"}},
        {"disconnect asked for", {kConnected, kDisconnecting, kDroppedFrom, 60s}, {}, 2},
        {"failed connect clears the pending connected", {kDisconnected, kConnecting, kDroppedFrom, 60s, kConnected},
         {}, 0},
        {"a tunnel found up", {kDisconnected, kConnected}, {}},
        {"active window", {kDisconnected, kConnecting, 5s, kConnected, kDroppedFrom}, {}, 0, true},
        {"status notifications off", {kDisconnected, kConnecting, 5s, kConnected, kDroppedFrom}, {}, 0, false, false},
    };
    // One bus serves all rows, so its recorded calls pile up; `before` marks where a row's own
    // calls start.
    testing::NotificationBus bus({"actions", "body"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activeWindow = c.activeWindow;
        defaults.set(AppSettings::Key::statusNotificationsEnabled, c.notificationsEnabled);
        auto notificator = LocalNotificator::make(bus.client);
        auto observer = makeObserver(*notificator);
        const std::size_t before = bus.fake.calls().size();
        testing::LogWatch log;
        std::optional<AppState> current;
        for (const auto& step : c.steps) {
            if (const auto* state = std::get_if<AppState>(&step)) {
                // The first state of a row is only the starting point and is not posted, so
                // {kConnected, kDroppedFrom} makes a single post.
                if (current) post(*current, *state);
                current = *state;
            } else {
                scheduler.advance(std::get<platform::Duration>(step));
            }
            // Settling after each step lets the server record a step's notification before the
            // next step can cause another.
            bus.settle();
        }
        std::vector<std::string> got;
        for (std::size_t i = before; i < bus.fake.calls().size(); ++i) got.push_back(bus.fake.calls()[i].summary);
        EXPECT_EQ(got, c.summaries);
        EXPECT_EQ(log.count("[AppStateObserver] got unknown state transition"), c.unknownTransitionLines);
        // Only the "disconnect asked for" row expects two lines: connected to disconnecting, then
        // disconnecting to disconnected. The text of the first is checked here.
        if (c.unknownTransitionLines == 2) {
            EXPECT_NE(log.text().find("[AppStateObserver] got unknown state transition from `Connected to de-fra` to "
                                      "`Disconnecting`"),
                      std::string::npos);
        }
        // No row may leave a timer behind, including those where the connection came up before the
        // delay ran out.
        EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
}

TEST_F(AppStateObserverTest, NotificationTextsCarryTheGatewayNameAndTheDescriptions) {
    testing::NotificationBus bus({"actions", "body", "body-markup"});
    auto notificator = LocalNotificator::make(bus.client);
    auto observer = makeObserver(*notificator);
    post(kDisconnected, kConnecting);
    // Reaches the 5 s delay so that "Connecting" is really shown; without it only two
    // notifications would arrive.
    scheduler.advance(5s);
    bus.settle();
    post(kConnecting, kConnected);
    bus.settle();
    post(kConnected, kDroppedFrom);
    bus.settle();
    ASSERT_EQ(bus.fake.calls().size(), 3u);
    EXPECT_EQ(bus.fake.calls()[0].summary, "Connecting to Frankfurt");
    EXPECT_EQ(bus.fake.calls()[0].body, "Establishing a secure connection…");
    EXPECT_EQ(bus.fake.calls()[1].body, "Your connection is secured.");
    EXPECT_EQ(bus.fake.calls()[2].summary, "Disconnected");
    EXPECT_EQ(bus.fake.calls()[2].body, "You are no longer connected to the VPN.");
    // One notification at a time: each replaces the one before.
    EXPECT_EQ(bus.fake.calls()[1].replacesId, bus.fake.calls()[0].id);
    // Compared with the first id because a replacement keeps the id of the notification it
    // replaces.
    EXPECT_EQ(bus.fake.calls()[2].replacesId, bus.fake.calls()[0].id);
}

TEST_F(AppStateObserverTest, AGatewayNameWithMarkupAndControlCharactersStaysPlainText) {
    testing::NotificationBus bus({"actions", "body", "body-markup"});
    auto notificator = LocalNotificator::make(bus.client);
    // Mixes HTML tags, a line break, an escape sequence and a delete character in one name. In the
    // expected summary each control character has become one space and the tags stay as they are.
    auto observer = makeObserver(*notificator);
    auto evil = std::make_shared<BackendClientKit::ServerBundle>(
        7, "evil", "<b>Evil</b> & <a href=\"x\">co</a>\n\x1b[31m\x7f", "gateway", std::nullopt, std::nullopt);
    post(kConnected, AppState::connecting(evil, "192.0.2.9", ServerProtocol::tcp));
    // The change starts from connected, so the 10 s delay applies here, not the 5 s one.
    scheduler.advance(10s);
    bus.settle();
    ASSERT_EQ(bus.fake.calls().size(), 1u);
    // The summary is plain text on every server; line breaks and escapes cannot forge lines.
    EXPECT_EQ(bus.fake.calls()[0].summary, "Connecting to <b>Evil</b> & <a href=\"x\">co</a>  [31m ");
    // And a body goes out escaped where the server reads markup.
    notificator->show("t", "<i>server text</i> & more\n\x07line");
    bus.settle();
    ASSERT_EQ(bus.fake.calls().size(), 2u);
    // Unlike the summary, the body keeps its line break; only the other control character turns
    // into a space.
    EXPECT_EQ(bus.fake.calls()[1].body, "&lt;i&gt;server text&lt;/i&gt; &amp; more\n line");
}

TEST_F(AppStateObserverTest, AppStateNotificationsWithoutTheirKeysOrWithForeignValuesAreIgnored) {
    testing::NotificationBus bus({"actions"});
    auto notificator = LocalNotificator::make(bus.client);
    auto observer = makeObserver(*notificator);
    testing::LogWatch log;
    // Five malformed posts: no keys, only the current state, only the previous one, both of a
    // foreign type, and a valid previous state with a foreign current one.
    center.post(NotificationName::appStateDidChange);
    center.post(NotificationName::appStateDidChange, nullptr, {{NotificationUserInfoKey::currentAppState, kConnected}});
    center.post(NotificationName::appStateDidChange, nullptr, {{NotificationUserInfoKey::previousAppState, kConnected}});
    center.post(NotificationName::appStateDidChange, nullptr,
                {{NotificationUserInfoKey::previousAppState, std::string("connected")},
                 {NotificationUserInfoKey::currentAppState, 3}});
    center.post(NotificationName::appStateDidChange, nullptr,
                {{NotificationUserInfoKey::previousAppState, kConnected},
                 {NotificationUserInfoKey::currentAppState, std::string("disconnected")}});
    // Longer than both delays, so a timer wrongly started by one of these posts would have fired.
    scheduler.advance(60s);
    // An observer gone with its timer pending: the timer is cancelled and nothing fires.
    auto shortLived = makeObserver(*notificator);
    // Both observers are alive and hear this post, so each has a "Connecting" timer that its
    // destruction must cancel.
    post(kDisconnected, kConnecting);
    shortLived.reset();
    observer.reset();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(60s);
    bus.settle();
    EXPECT_TRUE(bus.fake.calls().empty());
    // No prefix was asked for, so the posts that held kConnected under one key did not start a
    // connection report.
    EXPECT_TRUE(prefixes.empty());
    EXPECT_EQ(log.text().find("[AppStateObserver]"), std::string::npos);
}

TEST_F(AppStateObserverTest, ConnectionReportChecksInOrderAndLooksUpTheTunnelByTechnology) {
    testing::NotificationBus bus({"actions"});
    auto notificator = LocalNotificator::make(bus.client);
    auto observer = makeObserver(*notificator);
    struct Case {
        const char* name;
        AppState state;
        const char* line;
        std::vector<std::string> prefixes;
    };
    // Each failing row lacks one value and expects no prefix, as the tunnel is looked up only
    // after the addresses and the protocol have passed. The last two rows pass and show the choice
    // of prefix: "ipsec" for IKEv2, "tun" for OpenVPN.
    const Case cases[] = {
        {"no server address", AppState::connected(frankfurt(), std::nullopt, ServerProtocol::udp, "198.51.100.7"),
         "[AppStateObserver] Could not parse server IP, will not log connection data.", {}},
        {"empty server address", AppState::connected(frankfurt(), "", ServerProtocol::udp, "198.51.100.7"),
         "[AppStateObserver] Could not parse server IP, will not log connection data.", {}},
        {"placeholder member address", AppState::connected(frankfurt(), "192.0.2.1", ServerProtocol::udp, " "),
         "[AppStateObserver] Could not parse user IP, will not log connection data.", {}},
        {"blank member address", AppState::connected(frankfurt(), "192.0.2.1", ServerProtocol::udp, " \n\t"),
         "[AppStateObserver] Could not parse user IP, will not log connection data.", {}},
        {"no protocol", AppState::connected(frankfurt(), "192.0.2.1", std::nullopt, "198.51.100.7"),
         "[AppStateObserver] Could not parse server protocol, will not log connection data.", {}},
        {"IKEv2", AppState::connected(frankfurt(), "192.0.2.1", ServerProtocol::ikev2, "198.51.100.7"),
         "[AppStateObserver] Will log connection data", {"ipsec"}},
        {"OpenVPN TCP", AppState::connected(frankfurt(), "192.0.2.1", ServerProtocol::tcp, "198.51.100.7"),
         "[AppStateObserver] Will log connection data", {"tun"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list grows with each lookup, so it is emptied to hold only this row's.
        prefixes.clear();
        testing::LogWatch log;
        post(kDisconnected, c.state);
        // Exactly one line from the observer: the first failed check ends the report, and going
        // straight from disconnected to connected is not logged as unknown.
        EXPECT_EQ(log.count("[AppStateObserver] "), 1u) << log.text();
        EXPECT_EQ(log.count(c.line), 1u);
        EXPECT_EQ(prefixes, c.prefixes);
    }
    // No tunnel address on the machine.
    tunnel.reset();
    prefixes.clear();
    testing::LogWatch log;
    post(kDisconnected, kConnected);
    EXPECT_EQ(log.count("[AppStateObserver] Could not parse internal IP, will not log connection data."), 1u);
    EXPECT_EQ(log.count("[AppStateObserver] Will log"), 0u);
    // The lookup did take place, with the OpenVPN prefix for UDP as well, and its empty result is
    // what stopped the report.
    EXPECT_EQ(prefixes, std::vector<std::string>{"tun"});
}

}  // namespace
}  // namespace orbis
