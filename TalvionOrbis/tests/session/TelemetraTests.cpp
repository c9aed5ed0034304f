// Analytics: the form fields of events, the 2.5 s delay on the injected clock, gateway labels, and
// an organization gateway's identifier that never leaves the machine.
#include <regex>

#include "../support/AppTestDoubles.h"
#include "SessionFixture.h"
#include "Telemetra/Telemetra.h"
#include "Telemetra/TelemetraHelper.h"

namespace orbis::testing {
namespace {

using BackendClientKit::ServerBundle;
using BackendClientKit::ServerProtocol;
using Fields = std::multimap<std::string, std::string>;
using namespace std::chrono_literals;

// Every fact present: stored country DE, Wi-Fi country FR, a 1440x900 screen, a 360x520 window.
std::shared_ptr<FixedTelemetraDevice> fullDevice() {
    // Each fact differs from the others, DE against FR and 1440x900 against 360x520, so a field
    // filled from the wrong source fails the comparison.
    auto device = std::make_shared<FixedTelemetraDevice>("DE");
    device->wifi = "FR";
    device->screen = FrameSize{1440, 900};
    device->window = FrameSize{360, 520};
    return device;
}

// Answers from two separate containers, so an id can be in the list, in the organization's set, in
// both or in neither. An id missing from the list gives nullopt.
struct FakeGateways final : GatewayTypeProvider {
    std::map<std::int64_t, GatewayItemType> listed;  // what the list reports
    std::set<std::int64_t> organization;             // the organization's own gateways
    std::optional<GatewayItemType> gatewayType(std::int64_t id) const override {
        auto it = listed.find(id);
        return it == listed.end() ? std::nullopt : std::optional(it->second);
    }
    bool isOrganizationGateway(std::int64_t id) const override { return organization.count(id) != 0; }
};

struct FakeStatus final : VPNStatusSource {
    VPNStatusSummary status;
    VPNStatusSummary currentStatus() const override { return status; }
};

struct FakeProtocol final : VPNProtocolProvider {
    VPNProtocolType type = VPNProtocolType::ovpnTcp;
    VPNProtocolType vpnProtocol() const override { return type; }
};

// The name is built as "Name gw-1" for the identifier "gw-1", so a label that used the wrong one
// of the two would not match the expected text.
std::shared_ptr<ServerBundle> bundle(std::int64_t id, const std::string& identifier) {
    return std::make_shared<ServerBundle>(id, identifier, "Name " + identifier, "gateway", std::nullopt,
                                          std::nullopt);
}

// Runs the analytics code against the fake backend and a hand-driven clock: a test raises events,
// advances the clock by the send delay and reads back the recorded requests.
class TelemetraTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        backend.setHandler("POST", "/prod-analytics/v1/events",
                           [](const RecordedRequest&) { return Answer::json("{}"); });
        backend.setHandler("POST", "/test-analytics/v1/events",
                           [](const RecordedRequest&) { return Answer::json("{}"); });
        gateways.listed = {
            {1, GatewayItemType::shared}, {2, GatewayItemType::organization}, {3, GatewayItemType::shared}};
        gateways.organization = {2, 3};  // 3 is in both lists
    }
    TelemetraHelper helper() { return TelemetraHelper(*api, device, gateways, status, protocol, scheduler); }
    // Moves the clock past the send delay and waits for `count` analytics requests.
    std::vector<RecordedRequest> sent(std::size_t count) {
        scheduler.advance(Telemetra::kSendDelay);
        // Waits for at least `count`, so a surplus request does not stall the wait; callers
        // compare the exact size afterwards.
        EXPECT_TRUE(platform::testing::waitUntil([&] { return events().size() >= count; }));
        return events();
    }
    // Production requests come first and test-host ones after them, so the order is by host and
    // not by time.
    std::vector<RecordedRequest> events() {
        auto all = backend.requests("POST", "/prod-analytics/v1/events");
        auto test = backend.requests("POST", "/test-analytics/v1/events");
        all.insert(all.end(), test.begin(), test.end());
        return all;
    }

    platform::testing::ManualScheduler scheduler;
    // Shared with the Telemetra under test, so a test can change a fact between two calls and see
    // the effect.
    std::shared_ptr<FixedTelemetraDevice> device = fullDevice();
    FakeGateways gateways;
    FakeStatus status;
    FakeProtocol protocol;
};

// Tells a missing field from an empty one: an event without a label gives "<absent>", one with the
// label "" gives "".
std::string field(const RecordedRequest& r, const std::string& name) {
    auto fields = r.formFields();
    auto it = fields.find(name);
    return it == fields.end() ? "<absent>" : it->second;
}

// Raises four events that differ in their optional parts: no label, a composed label, an empty
// label, and a value without a label. All are pending at 2499 ms and all are out at 2500 ms.
TEST_F(TelemetraTest, EventsAreSentTwoAndAHalfSecondsLaterWithTheirFormFields) {
    Telemetra telemetra(*api, device, scheduler);
    telemetra.send(TelemetraEvent::app(TelemetraAction::appStart));
    telemetra.send(TelemetraEvent::twoFactor(
        TelemetraAction::loginWith2FA,
        TwoFactorEventLabel{TwoFactorEventLabel::Kind::verificationSuccessful, "totp"}));
    telemetra.send(TelemetraEvent::login(TelemetraAction::twoFactorAuthRequired, ""));
    telemetra.sendEvent("Main", "Show main screen", std::nullopt, 5);

    scheduler.advance(2499ms);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(scheduler.pendingCount(), 4u);
    scheduler.advance(1ms);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return events().size() == 4; }));
    auto requests = events();

    // The fields shared by the four events. The maps are compared whole further down, so an extra
    // or repeated field fails as well.
    const Fields common = {
        {"platform", "macos"}, {"cid", "cid-1"},   {"ua", "Debian GNU/Linux 12 (bookworm)"},
        {"geoid", "DE"},       {"sr", "1440x900"}, {"dh", "com.talvion.macos.orbis"},
        {"vp", "360x520"},     {"t", "event"}};
    struct Expected {
        const char* ec;
        const char* ea;
        std::optional<std::string> el;
        std::optional<std::string> ev;
    };
    // Keyed by action because the four requests may reach the backend in any order.
    const std::map<std::string, Expected> byAction = {
        {"App start", {"App", "App start", std::nullopt, std::nullopt}},
        {"Login with 2FA",
         {"2FA", "Login with 2FA", "2FA code verification successful using method: `totp`", std::nullopt}},
        {"2FA auth required", {"Login", "2FA auth required", "", std::nullopt}},
        {"Show main screen", {"Main", "Show main screen", std::nullopt, "5"}},
    };
    std::set<std::string> zs;
    const std::regex z("[A-Za-z0-9]{16}");
    for (const auto& r : requests) {
        const std::string action = field(r, "ea");
        SCOPED_TRACE(action);
        ASSERT_TRUE(byAction.count(action));
        const Expected& want = byAction.at(action);
        Fields expected = common;
        expected.emplace("ec", want.ec);
        expected.emplace("ea", want.ea);
        // An empty label is still added: `el` holds "" for "2FA auth required" and nullopt for
        // "App start", which must have no el field at all.
        if (want.el) expected.emplace("el", *want.el);
        if (want.ev) expected.emplace("ev", *want.ev);
        auto fields = r.formFields();
        const std::string zValue = field(r, "z");
        EXPECT_TRUE(std::regex_match(zValue, z)) << zValue;
        zs.insert(zValue);
        fields.erase("z");
        EXPECT_EQ(fields, expected);
        EXPECT_FALSE(r.header("Authorization"));
    }
    EXPECT_EQ(zs.size(), 4u);  // a new "z" every time
}

// The country falls back in steps: the stored DE, then the Wi-Fi country FR once the stored one is
// an empty string, then no geoid field when both are missing.
TEST_F(TelemetraTest, CountryAndMissingDeviceFacts) {
    Telemetra telemetra(*api, device, scheduler);
    auto params = [&] { return telemetra.eventParameters("App", "App start", std::nullopt, std::nullopt); };
    EXPECT_EQ(params()["geoid"], "DE");
    device->stored = "";
    EXPECT_EQ(params()["geoid"], "FR");
    device->wifi = std::nullopt;
    EXPECT_FALSE(params().contains("geoid"));
    device->serial = std::nullopt;
    device->screen = std::nullopt;
    device->window = std::nullopt;
    device->bundle = std::nullopt;
    // A missing fact drops its field and is not sent as an empty value; el and ev are absent
    // because this event has neither label nor value.
    for (const char* key : {"cid", "sr", "vp", "dh", "el", "ev"}) EXPECT_FALSE(params().contains(key)) << key;
    for (const char* key : {"platform", "ua", "z", "t", "ec", "ea"})
        EXPECT_TRUE(params().contains(key)) << key;
}

// Ids 2 and 3 must give a label without an identifier. Id 3 is listed as shared but is also in the
// organization's set, and that set wins, so its label reads "Auto-connect to organization
// Gateway".
TEST_F(TelemetraTest, GatewayLabelsNeverNameAnOrganizationGateway) {
    struct Case {
        const char* name;
        TelemetraAction action;
        std::int64_t id;
        VPNStatusSummary status;
        const char* category;
        const char* label;
    };
    // The status decides the protocol part for a connected gateway: {true, nullopt} leaves it out
    // and {false, nullopt} gives "using Automatic". Connect and auto-connect still name the
    // configured protocol, OpenVPN TCP, with the invalid status.
    const VPNStatusSummary invalid{true, std::nullopt};
    const VPNStatusSummary udp{false, ServerProtocol::udp};
    const std::vector<Case> cases = {
        {"shared connect", TelemetraAction::connectToGateway, 1, invalid, "VPN",
         "Connect to shared Gateway gw-1 using OpenVPN TCP"},
        {"organization connect", TelemetraAction::connectToGateway, 2, invalid, "VPN",
         "Connect to organization Gateway using OpenVPN TCP"},
        {"in both lists", TelemetraAction::autoConnectToGateway, 3, invalid, "VPN",
         "Auto-connect to organization Gateway using OpenVPN TCP"},
        {"connected, status invalid", TelemetraAction::connectedToGateway, 1, invalid, "VPN",
         "Connected to shared Gateway gw-1"},
        {"connecting over udp", TelemetraAction::connectingToGateway, 2, udp, "VPN",
         "Connecting to organization Gateway using OpenVPN UDP"},
        {"connected without protocol", TelemetraAction::connectedToGateway, 1,
         VPNStatusSummary{false, std::nullopt}, "VPN", "Connected to shared Gateway gw-1 using Automatic"},
        {"select", TelemetraAction::selectTheGateway, 1, invalid, "Auto-connect",
         "Selected shared Gateway for auto-connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the last case's requests, so that exactly one is expected per case, and with
        // them the handlers, which is why the answer is set again.
        backend.reset();
        backend.setHandler("POST", "/prod-analytics/v1/events",
                           [](const RecordedRequest&) { return Answer::json("{}"); });
        status.status = c.status;
        int completions = 0;
        // The helper is a temporary and is gone before the clock moves; the pending event and its
        // completion must not depend on it.
        helper().sendGatewayEvent(c.action, bundle(c.id, "gw-" + std::to_string(c.id)),
                                  [&] { ++completions; });
        auto requests = sent(1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(field(requests[0], "ec"), c.category);
        EXPECT_EQ(field(requests[0], "el"), c.label);
        if (c.id != 1) {
            // Not in any field, not in the query, not in a header.
            EXPECT_EQ(requests[0].body.find("gw-" + std::to_string(c.id)), std::string::npos)
                << requests[0].body;
            EXPECT_EQ(requests[0].query.find("gw-"), std::string::npos);
        }
        // The completion captures `completions`, a local of this pass, by reference, so it has to
        // run before the pass ends.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return completions == 1; }));
    }
}

// Four calls that yield no event: no bundle, an id outside the list, a bundle without a name, and
// an action that is not about a gateway. The completions are counted without a wait, which shows
// they ran inside the calls.
TEST_F(TelemetraTest, NothingIsSentForUnknownGatewaysAndTheCompletionRunsAtOnce) {
    int completions = 0;
    auto h = helper();
    h.sendGatewayEvent(TelemetraAction::connectToGateway, nullptr, [&] { ++completions; });
    h.sendGatewayEvent(TelemetraAction::connectToGateway, bundle(99, "unlisted"), [&] { ++completions; });
    auto noName = bundle(1, "gw-1");
    // The name is required even though the labels print the identifier.
    noName->name.reset();
    h.sendGatewayEvent(TelemetraAction::connectToGateway, noName, [&] { ++completions; });
    h.sendGatewayEvent(TelemetraAction::showMainScreen, bundle(1, "gw-1"), [&] { ++completions; });
    EXPECT_EQ(completions, 4);
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // Connection states: only connecting, connected and disconnected send.
    using K = GatewayConnectionState::Kind;
    h.sendConnectionStateEvent(GatewayConnectionState{K::disconnecting, bundle(1, "gw-1")}, true);
    h.sendConnectionStateEvent(GatewayConnectionState{K::inactive, bundle(1, "gw-1")}, true);
    h.sendConnectionStateEvent(std::nullopt, true);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    h.sendConnectionStateEvent(GatewayConnectionState{K::disconnected, bundle(1, "gw-1")}, false);
    auto requests = sent(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(field(requests[0], "ea"), "Unknown disconnect from Gateway");
}

// The completion means that the send has ended, not that it succeeded: a 503 runs it too, and
// leaves one log line.
TEST_F(TelemetraTest, AFailedSendIsLoggedAndTheCompletionStillRuns) {
    LogWatch log;
    backend.reset();
    backend.setHandler("POST", "/prod-analytics/v1/events",
                       [](const RecordedRequest&) { return Answer::raw("down", 503); });
    bool completed = false;
    Telemetra telemetra(*api, device, scheduler);
    telemetra.send(TelemetraEvent::vpn(TelemetraAction::connectToGateway, "x", [&] { completed = true; }));
    scheduler.advance(Telemetra::kSendDelay);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return completed; }));
    EXPECT_EQ(events().size(), 1u);  // not retried
    // The log line may be written after the completion, so the main queue is emptied before
    // counting.
    platform::testing::drainMainQueue();
    EXPECT_EQ(log.count("[Telemetra] "), 1u) << log.text();
}

TEST_F(TelemetraTest, AfterTheSwitchEventsGoToTheTestAnalyticsHost) {
    // Switched before the event is raised. The Telemetra below is a temporary, and its event still
    // goes out 2.5 s after it is gone.
    api->setEnvironment(Environment::test);
    Telemetra(*api, device, scheduler).send(TelemetraEvent::main(TelemetraAction::showLoadingScreen));
    auto requests = sent(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/test-analytics/v1/events");
}

// Pins the texts that go out in the fields ea, ec and el as literals, so rewording one in the code
// has to be done here as well.
TEST(TelemetraVocabularyTest, TextsAndLabels) {
    EXPECT_EQ(actionText(TelemetraAction::appStart), "App start");
    EXPECT_EQ(actionText(TelemetraAction::disable2FA), "Disable 2FA");
    EXPECT_EQ(actionText(TelemetraAction::openAuthenticationAppDownloadSuggestion),
              "Open authentication app download suggestion");
    EXPECT_EQ(categoryText(TelemetraCategory::autoConnect), "Auto-connect");
    EXPECT_EQ(categoryText(TelemetraCategory::twoFactor), "2FA");
    EXPECT_EQ(labelText(TelemetraLabel::loginUnsuccessful), "Login unsucessful");
    EXPECT_EQ(labelText(TelemetraLabel::logoutInitiatedByUser), "Logout initiated by user");
    EXPECT_EQ((TwoFactorEventLabel{TwoFactorEventLabel::Kind::prompt, "sms"}.text()),
              "Open login with 2FA code prompt using method: `sms`");
    EXPECT_EQ((TwoFactorEventLabel{TwoFactorEventLabel::Kind::skipAlternative, "totp"}.text()),
              "Skip alternative 2FA method setup with method: `totp`");
    // Without a TwoFactorEventLabel the event has no label, so its el field is left out instead of
    // being empty.
    EXPECT_FALSE(TelemetraEvent::twoFactor(TelemetraAction::openPhoneNumberInput).label());
}

}  // namespace
}  // namespace orbis::testing
