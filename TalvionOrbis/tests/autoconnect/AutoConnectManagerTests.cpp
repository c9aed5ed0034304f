// The auto-connect rules over scripted network and VPN statuses: the launch rule, the untrusted
// Wi-Fi rule with its SSID memory, the wait for a known VPN status, the gateway choice, and the
// "Auto-connect to Gateway" event on the loopback fake backend's analytics host.
#include <gtest/gtest.h>

#include <sstream>

#include "../session/SessionFixture.h"
#include "../support/AppTestDoubles.h"
#include "AutoConnectTestSupport.h"
#include "Core/NetworkStatus.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ServerPicker.h"

namespace orbis::testing {
namespace {

// The "[Auto-connect]" lines of a log text, from their tag on.
std::vector<std::string> autoConnectLines(const std::string& text) {
    // Text before the tag is cut off, so the expected lines need not know the log's prefix.
    // Splitting happens at newlines, which means a message containing a raw newline would be
    // broken up.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto tag = line.find("[Auto-connect]");
        if (tag != std::string::npos) lines.push_back(line.substr(tag));
    }
    return lines;
}

const std::string kNullToA = "[Auto-connect] Got network change from null to: A";
const std::string kTrusted = "[Auto-connect] Skipping the change because current SSID is trusted";
const std::string kConnecting = "[Auto-connect] Auto-connecting to the Gateway";
const std::string kLaunchOn =
    "[Auto-connect] Skipping network change evaluation because `connect when app launches` is on";
const std::string kBusy =
    "[Auto-connect] Skipping because the user is connected to the Gateway at the moment";

// Organization gateways 11 (far away) and 12 (near the member, who stands at 0°N 0°E), shared
// gateway 31; each offers IKEv2 and OpenVPN UDP.
class AutoConnectTest : public GatewaysFixture {
  protected:
    // Leaves a state in which, once a test has saved the rule, an untrusted network connects at
    // once: gateways stored, the member located, the VPN status known and disconnected. Tests that
    // need another starting point change it before they make a manager.
    void SetUp() override {
        // Only the IKEv2 address gets a position. With the member at 0, 0 and each longitude 0,
        // distance follows latitude alone: 0.5 for gateway 12, 10 for 31 and 50 for 11, so 12 is
        // the nearest.
        const auto offering = [](double latitude, const std::string& ip) {
            return std::vector{technology("ikev2_ipsec", {{ip, latitude, 0.0}}),
                               technology("openvpn_udp", {{ip}})};
        };
        store(catalogue({gatewayBundle(11, "org-far", "Far", offering(50.0, "192.0.2.11")),
                         gatewayBundle(12, "org-near", "Near", offering(0.5, "192.0.2.12"))},
                        {gatewayBundle(31, "de", "Germany", offering(10.0, "192.0.2.31"))}));
        users.standAt(0.0, 0.0);
        helper.current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
        // The session fixture is a member here, not the running test, so GoogleTest does not call
        // its SetUp and TearDown; this fixture has to.
        session.SetUp();
        session.backend.setHandler("POST", "/prod-analytics/v1/events",
                                   [](const RecordedRequest&) { return Answer::json("{}"); });
    }
    // A manager made with the launch rule on posts its connect to the main queue, and that task asks
    // this fixture for its analytics sender: run what is left while the fixture is still alive, so
    // that it neither reaches a later test nor a destroyed fixture.
    void TearDown() override {
        platform::testing::drainMainQueue();
        session.TearDown();
    }

    void configure(AutoConnectConfig config) {
        ASSERT_TRUE(
            database->save([&](DatabaseConnection* c) { AutoConnectConfigStorage::save(config, c); }));
    }
    // The two flags are the untrusted-network rule, on here, and connecting at launch, off here.
    // The last value is the id of a chosen gateway; without one the choice is left to distance.
    static AutoConnectConfig untrustedRule(std::vector<std::string> trusted = {},
                                           std::optional<std::int64_t> gateway = std::nullopt) {
        return AutoConnectConfig{std::move(trusted), true, false, gateway};
    }

    // The manager works on the fixture's own storages, so rules or gateways saved later reach a
    // manager that already exists. The analytics sender is handed over as a function, not an
    // object, and is built when that function is called.
    std::unique_ptr<AutoConnectManager> makeManager() {
        return std::make_unique<AutoConnectManager>(
            appState, autoConnectStorage, storage, picker, users, helper,
            [this] {
                return std::make_shared<TelemetraHelper>(*session.api,
                                                         std::make_shared<FixedTelemetraDevice>("DE"),
                                                         provider, helper, settings, telemetraClock);
            },
            center);
    }

    // Delivery happens within the post: tests check the recorded calls straight afterwards without
    // draining the main queue.
    void postNetwork(NetworkStatus status) {
        center.post(NotificationName::networkStatusDidChange, nullptr,
                    {{NotificationUserInfoKey::networkStatus, status}});
    }
    void postWiFi(const std::string& ssid) { postNetwork(NetworkStatus::reachable(ssid)); }
    void postVPN(VPNStatus status) {
        // Set before posting, so that an observer asking the helper for its status while it
        // handles the notification gets the same answer as the notification carries.
        helper.current = status;
        center.post(NotificationName::vpnStatusDidChangeNotification, nullptr,
                    {{NotificationUserInfoKey::vpnStatus, status}});
    }

    // The analytics events that reached the backend once the send delay passed.
    std::vector<RecordedRequest> events(std::size_t expected) {
        // Events wait for the send delay on a manual clock, so time is moved by hand; the requests
        // then travel over the loopback, hence the polling. Waiting for at least the expected
        // number lets a surplus event that has arrived show up in the caller's size check.
        telemetraClock.advance(Telemetra::kSendDelay);
        EXPECT_TRUE(platform::testing::waitUntil([&] {
            return session.backend.requests("POST", "/prod-analytics/v1/events").size() >= expected;
        }));
        platform::testing::drainMainQueue();
        return session.backend.requests("POST", "/prod-analytics/v1/events");
    }
    // The placeholder keeps a missing form field distinct from one sent empty.
    static std::string field(const RecordedRequest& r, const std::string& name) {
        const auto fields = r.formFields();
        const auto it = fields.find(name);
        return it == fields.end() ? "<absent>" : it->second;
    }

    // The API against the fake backend comes from the session tests' fixture.
    struct Session : SessionTest {
        // TestBody is pure virtual in testing::Test, so without this empty body Session could not
        // be created as a member. The using declarations below make the inherited names reachable
        // from the outer fixture.
        void TestBody() override {}
        using SessionTest::api;
        using SessionTest::backend;
        using SessionTest::SetUp;
        using SessionTest::TearDown;
    } session;
    platform::testing::ManualScheduler telemetraClock;
    // The database is dereferenced while the fixture is being constructed, so the base class must
    // have created it before SetUp runs.
    AutoConnectConfigStorage autoConnectStorage{*database};
    ServerPicker picker{std::make_shared<FixedRandom>()};
    SettableAppState appState;
    RecordingConnectionHelper helper;
};

TEST_F(AutoConnectTest,
       AnUntrustedNetworkAfterATrustedOneConnectsToTheNearestOrganizationGatewayAndTellsAnalytics) {
    configure(untrustedRule({"A"}));
    auto manager = makeManager();
    platform::testing::drainMainQueue();
    EXPECT_FALSE(manager->isOnUntrustedWiFi());

    postWiFi("A");
    EXPECT_TRUE(helper.calls.empty());
    EXPECT_FALSE(manager->isOnUntrustedWiFi());
    postWiFi("B");
    EXPECT_EQ(helper.calls, std::vector<std::string>{"connect 12 at once"});
    EXPECT_TRUE(manager->isOnUntrustedWiFi());
    // A is remembered although it was trusted and led to no connect: the next change is logged as
    // going from A to B.
    EXPECT_EQ(
        autoConnectLines(log.text()),
        (std::vector<std::string>{kNullToA, "[Auto-connect] Will evaluate connection with SSID: A", kTrusted,
                                  "[Auto-connect] Got network change from A to: B",
                                  "[Auto-connect] Will evaluate connection with SSID: B", kConnecting}));

    const auto sent = events(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], "ea"), "Auto-connect to Gateway");
    EXPECT_EQ(field(sent[0], "ec"), "VPN");
    // An organization gateway: its identifier stays on the machine.
    EXPECT_EQ(field(sent[0], "el"), "Auto-connect to organization Gateway using Automatic");
}

// Each row gets its own manager and so starts with no remembered SSID. Remembering comes before
// the check for manual management: with changes ignored, B is still logged as coming from A.
TEST_F(AutoConnectTest, NetworkChangeRules) {
    struct Case {
        const char* name;
        AutoConnectConfig config;
        std::vector<NetworkStatus> changes;
        std::vector<std::string> expectedCalls;
        std::vector<std::string> expectedLines;
        // Rows may leave out these two flags; a single trailing true sets ignoreNetworkChanges,
        // and "false, true" sets inactive.
        bool ignoreNetworkChanges = false;
        bool inactive = false;
    };
    const auto A = NetworkStatus::reachable("A");
    const auto wired = NetworkStatus::reachable(std::nullopt);
    const std::string evaluateA = "[Auto-connect] Will evaluate connection with SSID: A";
    // The wired network has no SSID and leaves the memory alone, so A, wired, A connects once and
    // the last A counts as the same network. An outage clears the memory, so A, outage, A starts
    // from null again and connects twice. That second connect is possible because the helper
    // records calls but leaves its status disconnected.
    const Case cases[] = {
        {"a trusted network", untrustedRule({"B", "A"}), {A}, {}, {kNullToA, evaluateA, kTrusted}},
        {"connect at launch on: nothing is evaluated",
         AutoConnectConfig{{}, true, true, std::nullopt},
         {A},
         {"connect 12 at once"},  // the launch rule's own connect
         {kLaunchOn}},
        {"A, wired, A: the third is the same as before",
         untrustedRule(),
         {A, wired, A},
         {"connect 12 at once"},
         {kNullToA, evaluateA, kConnecting,
          "[Auto-connect] Skipping because there is no current SSID (probably using WAN)",
          "[Auto-connect] Got network change from A to: A",
          "[Auto-connect] Skipping because the current SSID is same as before"}},
        {"an outage forgets the networks",
         untrustedRule(),
         {A, NetworkStatus::notReachable(), A},
         {"connect 12 at once", "connect 12 at once"},
         {kNullToA, evaluateA, kConnecting, "[Auto-connect] Skipping because the internet is not reachable",
          kNullToA, evaluateA, kConnecting}},
        {"untrusted rule off",
         AutoConnectConfig{{}, false, false, std::nullopt},
         {A},
         {},
         {kNullToA, evaluateA, "[Auto-connect] Skipping the change because connectOnUntrustedWiFi is false"}},
        {"the member manages the connection",
         untrustedRule(),
         {A, NetworkStatus::reachable("B")},
         {},
         {kNullToA, "[Auto-connect] Skipping because user manually manages connection at the moment",
          "[Auto-connect] Got network change from A to: B",
          "[Auto-connect] Skipping because user manually manages connection at the moment"},
         true},
        {"the chosen gateway",
         untrustedRule({}, 31),
         {A},
         {"connect 31 at once"},
         {kNullToA, evaluateA, kConnecting}},
        {"a chosen gateway that no longer exists: the nearest organization gateway",
         untrustedRule({}, 99),
         {A},
         {"connect 12 at once"},
         {kNullToA, evaluateA, kConnecting}},
        {"no usable service", untrustedRule(), {A}, {}, {kNullToA, evaluateA}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.config);
        // An inactive account gets as far as the evaluation line and then stops, without a connect
        // or a further log line.
        appState.state =
            c.inactive ? AppState::inactive() : AppState::disconnected(nullptr, std::nullopt, std::nullopt);
        helper.calls.clear();
        LogWatch watch;
        auto manager = makeManager();
        manager->ignoreNetworkChanges = c.ignoreNetworkChanges;
        // The changes are posted before the queue is drained, so in the launch row the manager
        // skips A first and its own launch connect comes afterwards.
        for (const auto& change : c.changes) postNetwork(change);
        platform::testing::drainMainQueue();
        EXPECT_EQ(helper.calls, c.expectedCalls);
        EXPECT_EQ(autoConnectLines(watch.text()), c.expectedLines);
    }
}

TEST_F(AutoConnectTest, WithoutAnyGatewayNeitherRuleConnects) {
    store(catalogue({}, {}));
    for (const auto& config : {untrustedRule(), AutoConnectConfig{{}, true, true, std::nullopt}}) {
        configure(config);
        LogWatch watch;
        auto manager = makeManager();
        postWiFi("A");
        platform::testing::drainMainQueue();
        EXPECT_TRUE(helper.calls.empty());
        EXPECT_FALSE(manager->gatewayForAutoConnect());
        const auto lines = autoConnectLines(watch.text());
        // A single line in either case shows the order of the checks: connect-at-launch is looked
        // at first, then whether a gateway exists, and both come before "Got network change" would
        // be logged.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0],
                  config.connectWhenAppLaunches
                      ? kLaunchOn
                      : "[Auto-connect] Skipping because there is no gateway which app could connect to");
    }
    // Only shared gateways: the nearest shared one.
    store(catalogue(
        {}, {gatewayBundle(31, "de", "Germany", std::vector{technology("ikev2_ipsec", {{"192.0.2.31"}})})}));
    // The only address has no position, and its gateway is still chosen. The saved rule is still
    // connect-at-launch here, but the temporary manager is gone at the end of this statement,
    // before its queued connect has a turn.
    EXPECT_EQ(makeManager()->gatewayForAutoConnect()->id, 31);
}

TEST_F(AutoConnectTest, TheLaunchRuleConnectsOnTheNextTurnOfTheMainQueue) {
    configure(AutoConnectConfig{{}, false, true, std::nullopt});
    auto manager = makeManager();
    EXPECT_TRUE(helper.calls.empty());
    platform::testing::drainMainQueue();
    EXPECT_EQ(helper.calls, std::vector<std::string>{"connect 12 at once"});
    const auto sent = events(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], "ea"), "Auto-connect to Gateway");

    // A manager gone before the turn connects nothing; an inactive member is not connected at all.
    helper.calls.clear();
    makeManager().reset();
    appState.state = AppState::inactive();
    auto inactive = makeManager();
    platform::testing::drainMainQueue();
    EXPECT_TRUE(helper.calls.empty());
}

TEST_F(AutoConnectTest, AChangeBeforeTheFirstVPNStatusWaitsAndOneStatusEvaluatesOnce) {
    configure(untrustedRule());
    // An invalid status stands for one not known yet, and it is what makes a network change wait.
    helper.current = VPNStatus::invalid();
    auto manager = makeManager();

    postWiFi("A");
    postWiFi("B");  // a second change while waiting adds no second observation
    EXPECT_TRUE(manager->isWaitingForVPNStatus());
    EXPECT_TRUE(helper.calls.empty());
    // The skip is logged with the same wording as for an existing connection, once for each of the
    // two changes.
    EXPECT_EQ(log.count(kBusy), 2u);

    // Statuses that say nothing keep the wait.
    center.post(NotificationName::vpnStatusDidChangeNotification, nullptr, {});
    // A text is not a VPNStatus, even one that spells a status; it is ignored like a missing
    // entry.
    center.post(NotificationName::vpnStatusDidChangeNotification, nullptr,
                {{NotificationUserInfoKey::vpnStatus, std::string("disconnected")}});
    postVPN(VPNStatus::invalid());
    EXPECT_TRUE(manager->isWaitingForVPNStatus());
    EXPECT_TRUE(helper.calls.empty());

    // The first known status: the SSID current then is evaluated, once.
    postVPN(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(manager->isWaitingForVPNStatus());
    // The network at this moment is B, not the A that began the wait; one connect covers both
    // changes.
    EXPECT_EQ(helper.calls, std::vector<std::string>{"connect 12 at once"});
    postVPN(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(helper.calls.size(), 1u);
    EXPECT_EQ(log.count(kConnecting), 1u);
}

TEST_F(AutoConnectTest, AFirstStatusOtherThanDisconnectedEndsTheWaitWithoutConnecting) {
    configure(untrustedRule());
    helper.current = VPNStatus::invalid();
    auto manager = makeManager();
    postWiFi("A");
    // A known status ends the wait even when it does not allow a connect; the network that was
    // waiting is dropped rather than kept for later.
    postVPN(VPNStatus::connecting("12", "192.0.2.12", BackendClientKit::ServerProtocol::ikev2));
    EXPECT_FALSE(manager->isWaitingForVPNStatus());
    // No longer observed: a later disconnected evaluates nothing.
    postVPN(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_TRUE(helper.calls.empty());
    // Connecting: a change is skipped and does not wait.
    helper.current = VPNStatus::connecting("12", "192.0.2.12", BackendClientKit::ServerProtocol::ikev2);
    postWiFi("B");
    // Waiting is for an unknown status. Here the status is known and busy, so the change to B is
    // just skipped.
    EXPECT_FALSE(manager->isWaitingForVPNStatus());
    EXPECT_TRUE(helper.calls.empty());
}

TEST_F(AutoConnectTest, BadInputIsLoggedAndIgnoredAndNothingConnectsTwice) {
    configure(untrustedRule());
    auto manager = makeManager();
    const std::string ignoring =
        "[Auto-connect] Got network status change notification but the current network status is not "
        "present. "
        "Ignoring this notification.";
    center.post(NotificationName::networkStatusDidChange, nullptr, {});
    center.post(NotificationName::networkStatusDidChange, nullptr,
                {{NotificationUserInfoKey::networkStatus, std::string("reachable(ssid: A)")}});
    EXPECT_EQ(log.count(ignoring), 2u);
    EXPECT_FALSE(manager->currentSSID());
    EXPECT_TRUE(helper.calls.empty());

    // A network whose name tries to write log lines of its own: the name is kept as it is for the
    // rules, and shown escaped.
    const std::string forged = "evil\n[Auto-connect] Auto-connecting to the Gateway\r";
    postWiFi(forged);
    EXPECT_EQ(manager->currentSSID(), forged);
    EXPECT_EQ(helper.calls, std::vector<std::string>{"connect 12 at once"});
    const auto lines = autoConnectLines(log.text());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kConnecting), 1);
    // The newline turns into the four characters \x0a and the carriage return into \x0d, which
    // keeps the message on one line; the newline ending the expected text checks that nothing
    // follows it.
    EXPECT_EQ(
        log.count(
            "[Auto-connect] Got network change from null to: evil\\x0a[Auto-connect] Auto-connecting to the "
            "Gateway\\x0d\n"),
        1u);

    // Two stored bundles with the chosen id: the first is connected, once.
    store(catalogue(
        {gatewayBundle(12, "first", "First", std::vector{technology("ikev2_ipsec", {{"192.0.2.1"}})}),
         gatewayBundle(12, "second", "Second", std::vector{technology("ikev2_ipsec", {{"192.0.2.2"}})})},
        {}));
    configure(untrustedRule({}, 12));
    // The rule was changed after the manager was made, and it applies at once. Both bundles have
    // id 12 and would be recorded alike, so the identifier is what tells which one was picked.
    EXPECT_EQ(manager->gatewayForAutoConnect()->identifier, "first");
    postWiFi("C");
    EXPECT_EQ(helper.calls, (std::vector<std::string>{"connect 12 at once", "connect 12 at once"}));
}

}  // namespace
}  // namespace orbis::testing
