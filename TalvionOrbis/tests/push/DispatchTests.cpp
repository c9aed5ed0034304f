// Push events through a signed-in session: sign-in through the user session against the fake
// backend opts in and connects to mosquitto; events published on the broker refresh the data or
// log the member out; the connection follows log-out and a broker that goes away.
#include <atomic>
#include <chrono>
#include <mutex>

#include "../signin/SignInFixture.h"
#include "Core/DataUpdateManagers/OrganizationSettingsUpdateManager.h"
#include "Core/DataUpdateManagers/SablegateDNSServersUpdateManager.h"
#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"
#include "Core/DataUpdateManagers/UserServicesUpdateManager.h"
#include "MQTT/BrokerCertificate.h"
#include "MQTT/MQTTDataSource.h"
#include "MQTT/MQTTDataUpdater.h"
#include "broker/Broker.h"
#include "broker/BrokerClient.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::Broker;
using testsupport::BrokerClient;

// These paths serve twice: the fixture installs handlers on them, and the tests count the requests
// recorded under them to tell which data was fetched.
const std::string kOptInPath = kApi + "/notifications/tokens";
const std::string kBundlesPath = kApi + "/users/current/servers/bundles";
const std::string kServicesPath = kApi + "/users/current/services";
const std::string kSettingsPath = kApi + "/settings";
const std::string kDNSPath = kApi + "/dns/wardmode";
// The broker knows two accounts. The member's is handed to the app in the opt-in answer; the
// backend's is used by the test's own client to publish events and read acknowledgements.
const std::string kMember = "member";
const std::string kMemberPassword = "member-s3cret";
const std::string kBackend = "backend";
const std::string kBackendPassword = "b4ckend";

// Builds the JSON text of an event by plain concatenation, without escaping: `attributes` must
// itself be valid JSON, and a backslash sequence in `type` is decoded by the JSON parser. The
// default target, u-1, is the member that signs in, so a suspension or removal without an explicit
// target hits the current user.
std::string event(const std::string& type, const std::string& messageId, const std::string& attributes = "{}",
                  const std::string& target = "u-1") {
    return R"({"message":{"data":{"event":{"type":")" + type + R"(","attributes":)" + attributes +
           R"(},"metadata":{"acked":false,"message_id":")" + messageId + R"(","target_uid":")" + target + R"("}}}})";
}

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// A session with its four data-update managers and the push updater, over the fake backend, the
// broker and the manual clock.
class PushDispatchTest : public SignInTest {
  protected:
    PushDispatchTest() {
        // The port is read at each opt-in, not captured once, so a broker started later in the
        // test is the one that the next answer names. The lock pairs with the one taken where the
        // port is written.
        backend.setHandler("POST", kOptInPath, [this](const RecordedRequest&) {
            std::lock_guard lock(brokerMutex);
            return Answer::json(R"({"endpoint":"ssl://127.0.0.1:)" + std::to_string(brokerPort) +
                                R"(","username":")" + kMember + R"(","password":")" + kMemberPassword + R"("})");
        });
        // Empty lists are enough for the four fetches to get an answer; the tests look at which
        // requests were made, not at the data.
        backend.setHandler("GET", kBundlesPath, [](const RecordedRequest&) { return Answer::json("[]"); });
        backend.setHandler("GET", kServicesPath, [](const RecordedRequest&) { return Answer::json("[]"); });
        backend.setHandler("GET", kSettingsPath, [](const RecordedRequest&) { return Answer::json("[]"); });
        backend.setHandler("GET", kDNSPath, [](const RecordedRequest&) { return Answer::json("[]"); });
        startBroker();
    }
    ~PushDispatchTest() override {
        // The updater was built on the managers and the session, so it goes first. Held answers
        // are then released while the managers still exist, and the managers go last.
        updater.reset();
        backend.releaseHeld();
        servers.reset();
        userServices.reset();
        organizationSettings.reset();
        dns.reset();
    }

    // Starts a broker that accepts both accounts and publishes its port to the opt-in handler. The
    // port changes only after the broker has been constructed, so an opt-in answered earlier still
    // names the previous port.
    void startBroker() {
        broker = std::make_unique<Broker>(pki, pinned,
                                          std::map<std::string, std::string>{{kMember, kMemberPassword},
                                                                             {kBackend, kBackendPassword}});
        std::lock_guard lock(brokerMutex);
        brokerPort = broker->port();
    }

    // Order matters: the managers need the session, and the updater needs all four managers and
    // the session. Tests that change the opt-in handler may do so after this call, because nothing
    // connects until a member signs in.
    void makeAll() {
        makeSession();
        const DataUpdateManager::Environment environment{defaults, center, clock};
        servers = std::make_unique<ServerBundlesUpdateManager>(*api, bundleStorage, database, *session, environment);
        userServices = std::make_unique<UserServicesUpdateManager>(*api, servicesStorage, database, *session, environment);
        organizationSettings = std::make_unique<OrganizationSettingsUpdateManager>(*api, settingsStorage, database,
                                                                                   *session, environment);
        dns = std::make_unique<SablegateDNSServersUpdateManager>(*api, dnsStorage, database, *session, environment);
        // The settings live in the fixture; the data source shares them without owning them.
        auto sharedSettings = std::shared_ptr<AppSettings>(std::shared_ptr<AppSettings>(), &settings);
        updater = MQTTDataUpdater::make(std::make_shared<MQTTDataSource>(*api, sharedSettings), *servers, *userServices,
                                        *organizationSettings, *dns, *session,
                                        {center, {clock}, brokerCertificateLocator(pinned.derCertificateFile.string())});
    }

    // Signs in through the user session and waits until the push client has subscribed.
    void signInAndSubscribe() {
        storeOrganization();
        scriptMember();
        auto member = session->authorize(UserAuthData("access-1", "renew-1"));
        ASSERT_TRUE(settle(member));
        ASSERT_TRUE(member.isFulfilled());
        // The client identifier is read from the stored settings once sign-in has settled. The
        // broker's log names clients by it, so the log checks below depend on it not being empty.
        clientId = defaults.string(AppSettings::Key::mqttClientId).value_or("");
        ASSERT_FALSE(clientId.empty());
        // The SUBACK is the proof that the subscription stands. An event published before it could
        // be missed.
        ASSERT_TRUE(brokerLogged("Sending SUBACK to " + clientId)) << broker->log();
        // Signing in starts fetches of its own. Waiting for them here keeps them out of the
        // request counts that the tests take afterwards.
        awaitIdle();
    }

    // Waits until none of the four managers is updating, then drains the main queue so that work
    // they posted there has run as well. Needs makeAll first, since the pointers are dereferenced.
    void awaitIdle() {
        for (DataUpdateManager* m : std::initializer_list<DataUpdateManager*>{servers.get(), userServices.get(),
                                                                             organizationSettings.get(), dns.get()}) {
            ASSERT_TRUE(platform::testing::waitUntil([&] { return !m->updateInProgress(); }));
        }
        platform::testing::drainMainQueue();
    }

    // Waits for the broker's log while the main queue keeps turning (the client's work hops there).
    bool brokerLogged(const std::string& text) {
        // Searches the whole log of the current broker, so a text that was logged earlier
        // satisfies the wait at once. Callers therefore wait for a line that is new to that
        // broker.
        return platform::testing::waitUntil([&] { return broker->log().find(text) != std::string::npos; },
                                            std::chrono::seconds(20));
    }

    // Both counts run from the start of the test and include the requests made by sign-in. To
    // measure one event, take the count before publishing and compare with that count plus one.
    std::size_t gets(const std::string& path) const { return backend.requests("GET", path).size(); }
    std::size_t optIns() const { return backend.requests("POST", kOptInPath).size(); }

    // The declaration order is needed: the directory must exist before the PKI writes into it, and
    // the PKI before it issues the certificate. Destruction runs in reverse, so the directory
    // outlives the broker.
    platform::testing::TemporaryDirectory directory{"push-dispatch"};
    fakebackend::TestPki pki{directory.path() / "pki"};
    fakebackend::IssuedCertificate pinned = pki.issueServerCertificate("broker", {"127.0.0.1"}, {"localhost"});
    // Guards brokerPort, which is written by the test and read in the opt-in handler. The port
    // keeps its last value after the broker is reset, so an opt-in in that interval points at an
    // address where the broker has gone.
    std::mutex brokerMutex;
    int brokerPort = 0;
    std::unique_ptr<Broker> broker;
    // Time moves only when a test advances this clock or runs its next task, so retry delays are
    // checked without waiting for them. It is declared before the managers and the updater and so
    // outlives them.
    platform::testing::ManualScheduler clock;
    ServerBundlesStorage bundleStorage{database};
    UserServicesStorage servicesStorage{database};
    OrganizationSettingsStorage settingsStorage{database};
    SablegateDNSServerStorage dnsStorage{database};
    std::unique_ptr<ServerBundlesUpdateManager> servers;
    std::unique_ptr<UserServicesUpdateManager> userServices;
    std::unique_ptr<OrganizationSettingsUpdateManager> organizationSettings;
    std::unique_ptr<SablegateDNSServersUpdateManager> dns;
    std::shared_ptr<MQTTDataUpdater> updater;
    // Empty until a test has signed a member in.
    std::string clientId;
};

// Runs one session through the whole life of a connection: valid events, events to be ignored,
// member events for others, and at last a removal of the member itself. The counts build on each
// other, so the order of the sections matters.
TEST_F(PushDispatchTest, EventsRefreshTheDataAndASuspensionLogsOutAndClosesTheConnection) {
    makeAll();
    EXPECT_EQ(optIns(), 0u);  // nobody signed in: nothing connects
    signInAndSubscribe();
    EXPECT_EQ(optIns(), 1u);
    BrokerClient publisher(*broker, "backend-1", kBackend, kBackendPassword);
    // Acknowledgements come in on this topic. The subscription precedes the first event so that
    // the count of received messages starts from zero with nothing missed.
    publisher.subscribe("delivered", 1);
    std::size_t acks = 0;
    // Publishes an event and waits for its acknowledgement. The messages are counted in total, not
    // per call: the third use waits until three have arrived. An event that is not acknowledged
    // must therefore be published directly, or each later wait would expect one too many.
    const auto published = [&](const std::string& topic, const std::string& payload) {
        publisher.publish(topic, payload);
        return publisher.waitForMessages(++acks);
    };

    // Organization settings: one fetch, nothing else.
    LogWatch log;
    // Counts requests of every kind, so that exactly one more proves both that the settings were
    // fetched and that nothing else was.
    const auto before = backend.requests().size();
    ASSERT_TRUE(published("settings_events", event("talvion_orbis.setting.saved", "m-1")));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests().size() == before + 1; }));
    awaitIdle();
    EXPECT_EQ(backend.requests().back().path, kSettingsPath);
    EXPECT_EQ(log.count("[MQTT] Initiating organization settings update"), 1u);

    // Activation: server bundles, then the member's services.
    const auto bundles = gets(kBundlesPath), services = gets(kServicesPath);
    ASSERT_TRUE(published("member_events", event("talvion_orbis.member.activated", "m-2")));
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return gets(kBundlesPath) == bundles + 1 && gets(kServicesPath) == services + 1; }));
    awaitIdle();
    const std::string text = log.text();
    const auto received = text.find("[MQTT] Received notification that user was activated");
    const auto initiated = text.find("[MQTT] Initiating servers and user services update");
    ASSERT_NE(received, std::string::npos) << text;
    // Had the second line been missing, `initiated` would be npos, the largest value, and this
    // comparison would still hold. The check for the same line with its [main] prefix below rules
    // that out.
    EXPECT_LT(received, initiated);
    // The line before the hand-over comes from the client's thread, the other from the main queue.
    EXPECT_NE(text.find("[Info] MQTT > [MQTT] Received notification that user was activated"), std::string::npos) << text;
    EXPECT_NE(text.find("[Info] [main] > [MQTT] Initiating servers and user services update"), std::string::npos) << text;

    // Types that are not exactly in the table, messages without an event, huge attributes: nothing
    // happens, yet each is acknowledged. Bytes that are not UTF-8 do not decode: nothing, no ack.
    const auto settled = backend.requests().size();
    // The three variants differ from a known type by a capital letter, a leading space and a
    // missing prefix. The match is exact, without trimming or case folding.
    ASSERT_TRUE(published("settings_events", event("Talvion_orbis.setting.saved", "m-3")));
    ASSERT_TRUE(published("settings_events", event(" talvion_orbis.setting.saved", "m-4")));
    ASSERT_TRUE(published("settings_events", event("setting.saved", "m-5")));
    ASSERT_TRUE(published("settings_events",
                          R"({"message":{"data":{"metadata":{"acked":false,"message_id":"m-6","target_uid":"u-1"}}}})"));
    ASSERT_TRUE(published("server_events", event("talvion_orbis.unknown", "m-7",
                                                 R"({"blob":")" + std::string(200000, 'x') + R"("})")));
    // Published directly because no acknowledgement will come for it, so the running count must
    // not move.
    publisher.publish("server_events", std::string("{\"message\":\xff\xfe}"));
    // A valid event closes the series. Once it has been acknowledged and its fetch seen, the
    // events before it have had their chance to act, and a total of one extra request shows that
    // they fetched nothing.
    ASSERT_TRUE(published("settings_events", event("talvion_orbis.dns_server.updated", "m-8")));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests().size() == settled + 1; }));
    awaitIdle();
    EXPECT_EQ(backend.requests().back().path, kDNSPath);
    std::vector<std::string> ackedIds;
    for (const auto& message : publisher.messages()) ackedIds.push_back(message.payload);
    // Eight acknowledgements have arrived by now, m-1 to m-8, and the last six belong to this
    // section. An answer to the undecodable bytes would stand between m-7 and m-8 and shift this
    // window.
    EXPECT_EQ(std::vector<std::string>(ackedIds.end() - 6, ackedIds.end()),
              (std::vector<std::string>{R"({"message_id":"m-3"})", R"({"message_id":"m-4"})",
                                        R"({"message_id":"m-5"})", R"({"message_id":"m-6"})",
                                        R"({"message_id":"m-7"})", R"({"message_id":"m-8"})"}));
    EXPECT_EQ(log.count("[MQTT] Initiating organization settings update"), 1u);

    // Suspensions and removals of other members (or of none named) log nobody out.
    for (const auto& target : {std::string("u-2"), std::string("U-1"), std::string()}) {
        // The signed-in member is u-1. U-1 shows that the identifiers are compared with regard to
        // case, and the empty target that an unnamed member does not count as the current one.
        ASSERT_TRUE(published("member_events", event("talvion_orbis.member.suspended", "m-" + target, "{}", target)));
        ASSERT_TRUE(
            published("team_member_events", event("talvion_orbis.member.removed", "r-" + target, "{}", target)));
    }
    // Three targets with two events each make six ignored events.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return log.count("[MQTT] Ignored a member event for another member") == 6; }));
    // Log-out is handed to the main queue, so the queue is drained first; otherwise a wrongly
    // queued log-out could still be waiting while the checks pass.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(session->currentUser());
    EXPECT_TRUE(updater->mqttService->client->isConnected());
    EXPECT_EQ(log.count("[MQTT] Initiating user log out"), 0u);

    // Suspension: the member is logged out, the connection closed and not opened again.
    ASSERT_TRUE(published("member_events", event("talvion_orbis.member.removed", "m-9")));
    // The event names no target and so carries the default u-1, the current member. Removal and
    // suspension take the same path, down to the same log line.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !session->currentUser(); }));
    ASSERT_TRUE(brokerLogged("Client " + clientId + " disconnected.")) << broker->log();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !updater->isDisconnecting(); }));
    platform::testing::drainMainQueue();
    EXPECT_FALSE(updater->mqttService->client->isConnected());
    EXPECT_EQ(optIns(), 1u);
    // A planned reconnect would show up as a short delay on the clock. Timers of more than a
    // minute may remain, as they belong to other work.
    EXPECT_EQ(clock.pendingDelays().empty() || clock.pendingDelays().front() > 60s, true);
    EXPECT_EQ(occurrences(broker->log(), "New client connected from"), 2u);  // the member once, the publisher
    // Six events for other members and one for the current one: the line is logged before the
    // target is compared. The log-out line below appears once, for the last event alone.
    EXPECT_EQ(log.count("[MQTT] Received notification that user was suspended"), 7u);
    EXPECT_EQ(log.count("[MQTT] Initiating user log out"), 1u);
    EXPECT_EQ(log.count("[MQTT] Disconnecting..."), 1u);
    // The password came in with the opt-in answer and must not reach the log.
    EXPECT_EQ(log.text().find(kMemberPassword), std::string::npos);
}

// Follows the reconnect through its two stages: the loss of an established connection leads to an
// opt-in without delay, and the failure of the connection after that leads to one on the clock.
TEST_F(PushDispatchTest, ABrokerThatGoesAwayIsAskedForAgainAtOnceThenAfterTheRetryDelay) {
    makeAll();
    signInAndSubscribe();
    // Without this step the drop would count as one right after acceptance, and the new opt-in
    // would wait for the retry delay instead of coming at once.
    clock.advance(MQTTService::kShortLivedConnection);  // a connection that lasted
    LogWatch log;
    broker.reset();
    // The drop: a new opt-in at once. The broker is still away: that connection fails and the next
    // opt-in waits the first retry delay.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return optIns() == 2; }));
    // The log line tells that the retry has been scheduled. As the clock stands still, the number
    // of opt-ins must stay at two until it is advanced.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return log.count("[MQTT] Reconnect") == 1; })) << log.text();
    platform::testing::drainMainQueue();
    EXPECT_EQ(optIns(), 2u);

    // The broker must be back before the clock moves, since the third opt-in answer carries the
    // port known at that moment.
    startBroker();
    clock.advance(15s);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return optIns() == 3; }));
    // The new broker has its own log, and the client comes back under the same identifier.
    ASSERT_TRUE(brokerLogged("Sending SUBACK to " + clientId)) << broker->log();
    EXPECT_TRUE(updater->mqttService->client->isConnected());

    // Connected again: events flow.
    BrokerClient publisher(*broker, "backend-1", kBackend, kBackendPassword);
    const auto settings = gets(kSettingsPath);
    publisher.publish("settings_events", event("talvion_orbis.setting.saved", "m-1"));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return gets(kSettingsPath) == settings + 1; }));
    awaitIdle();
}

// A log-out while the opt-in is outstanding: its answer connects nothing, under the old member's
// client identifier or any other.
TEST_F(PushDispatchTest, ALogOutVoidsTheOutstandingOptIn) {
    makeAll();
    // Atomic because the handler reads it while the test changes it.
    std::atomic<bool> hold{true};
    // Replaces the fixture's handler with one that gives the same answer but can hold it back,
    // which keeps the opt-in outstanding for as long as the test needs.
    backend.setHandler("POST", kOptInPath, [this, &hold](const RecordedRequest&) {
        std::lock_guard lock(brokerMutex);
        auto answer = Answer::json(R"({"endpoint":"ssl://127.0.0.1:)" + std::to_string(brokerPort) +
                                   R"(","username":")" + kMember + R"(","password":")" + kMemberPassword + R"("})");
        return hold ? answer.held() : answer;
    });
    storeOrganization();
    scriptMember();
    auto member = session->authorize(UserAuthData("access-1", "renew-1"));
    // Sign-in settles although the opt-in is still held, so it does not depend on the push
    // connection.
    ASSERT_TRUE(settle(member));
    clientId = defaults.string(AppSettings::Key::mqttClientId).value_or("");
    ASSERT_FALSE(clientId.empty());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    awaitIdle();

    LogWatch log;
    // The log-out has to come before the release: the answer then reaches a client that has
    // already been told to disconnect.
    session->logout(true);
    backend.releaseHeld();
    // The answer is handled: dropped, or (as it was) taken to connect.
    const std::string droppedLine = "[MQTT] OptIn answer dropped: disconnected meanwhile";
    // Waiting for either line lets a wrong outcome end the wait too, so that the checks below name
    // what happened rather than a timeout.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return log.count(droppedLine) + log.count("[MQTT] Did connect") == 1; }));
    platform::testing::drainMainQueue();
    EXPECT_EQ(log.count(droppedLine), 1u);
    EXPECT_FALSE(updater->mqttService->client->isConnected());
    EXPECT_FALSE(updater->mqttService->isConnecting());
    // The broker's log is the outside evidence: no connection under this identifier ever reached
    // it.
    EXPECT_EQ(broker->log().find(clientId), std::string::npos) << broker->log();
    EXPECT_TRUE(clock.pendingDelays().empty() || clock.pendingDelays().front() > 60s);
    EXPECT_EQ(optIns(), 1u);

    // The next member's sign-in connects as usual.
    hold = false;
    signInAndSubscribe();
    EXPECT_EQ(optIns(), 2u);
}

// A broker that accepts every connection and drops it at once (here: it closes the connection on
// the client's subscribe request, which is larger than the packets it takes) is asked again after
// the retry delays, a handful of times a minute at most, not in a tight loop.
TEST_F(PushDispatchTest, ABrokerThatDropsEachConnectionRightAfterAcceptingItIsNotAskedInALoop) {
    // Stopped first, because assigning over it would construct the new broker while the old one
    // was still running.
    broker.reset();
    broker = std::make_unique<Broker>(pki, pinned,
                                      std::map<std::string, std::string>{{kMember, kMemberPassword},
                                                                         {kBackend, kBackendPassword}},
                                      "max_packet_size 128\n");
    {
        // Set before anyone signs in, so that the first opt-in already leads to this broker.
        std::lock_guard lock(brokerMutex);
        brokerPort = broker->port();
    }
    makeAll();
    LogWatch log;
    storeOrganization();
    scriptMember();
    auto member = session->authorize(UserAuthData("access-1", "renew-1"));
    // signInAndSubscribe cannot be used here, because this broker closes the connection instead of
    // confirming the subscription.
    ASSERT_TRUE(settle(member));
    clientId = defaults.string(AppSettings::Key::mqttClientId).value_or("");
    const std::string accepted = "Sending CONNACK to " + clientId;
    const std::string dropped = "[MQTT] Connection dropped right after it was accepted";

    // Each drop waits for the retry delay on the clock; a minute of it holds few connections.
    auto elapsed = platform::Duration::zero();
    std::size_t connections = 0;
    for (;;) {
        ++connections;
        ASSERT_TRUE(platform::testing::waitUntil([&] { return log.count(dropped) == connections; }))
            << log.text() << broker->log();
        platform::testing::drainMainQueue();
        // Each round must show a real acceptance by the broker and one opt-in. That tells drops
        // after acceptance from connections that failed outright, and excludes extra attempts in
        // between.
        EXPECT_EQ(occurrences(broker->log(), accepted), connections);
        EXPECT_EQ(optIns(), connections);
        const auto delays = clock.pendingDelays();
        // Stops before the delay that would pass the minute: with 45 seconds elapsed and 30
        // pending, the sum of 75 ends the loop and that attempt is not counted.
        if (delays.empty() || elapsed + delays.front() > 60s) break;
        EXPECT_GE(delays.front(), 1s);
        elapsed += delays.front();
        ASSERT_TRUE(clock.runNext());
        platform::testing::drainMainQueue();
    }
    EXPECT_LE(connections, 4u);
    // The last drop schedules a reconnect as well, though the loop ends before running it, hence
    // one line per connection.
    EXPECT_EQ(log.count("[MQTT] Reconnect"), connections);
}

// The dispatch table as the updater applies it, with managers that record their fetches.
class RecordingManager final : public DataUpdateManager {
  public:
    // The managers share one list by reference, so it shows the order of fetches across all of
    // them. The list must outlive them.
    RecordingManager(Identifier identifier, API& api, Environment environment, std::vector<std::string>& fetches)
        : DataUpdateManager(identifier, api, std::move(environment)), fetches_(fetches) {}

  protected:
    void setUp() override {}
    // Notes the identifier and reports success within the same call, without a request. A refresh
    // that covers two managers can thus go on to the second without any backend answer.
    void beginFetch() override {
        fetches_.push_back(std::string(rawValue(identifier())));
        fetchSucceeded(std::nullopt, [] { return true; });
    }
    std::string logTag() const override { return "[RecordingManager] "; }

  private:
    std::vector<std::string>& fetches_;
};

// Calls the updater directly with decoded events, without broker or sign-in, and compares fetches,
// log lines and kept callbacks for each type.
TEST_F(PushDispatchTest, EachEventTypeRefreshesItsManagersInOrder) {
    makeSession();
    std::vector<std::string> fetches;
    const DataUpdateManager::Environment environment{defaults, center, clock};
    RecordingManager servers(DataUpdateManager::Identifier::servers, *api, environment, fetches);
    RecordingManager services(DataUpdateManager::Identifier::userServices, *api, environment, fetches);
    RecordingManager settings(DataUpdateManager::Identifier::organizationSettings, *api, environment, fetches);
    RecordingManager dnsServers(DataUpdateManager::Identifier::sablegateDNSServers, *api, environment, fetches);
    // The local manager named `settings` hides the fixture's settings, hence `this->`. The pointer
    // does not own them, so they must outlive the dispatcher.
    auto sharedSettings = std::shared_ptr<AppSettings>(std::shared_ptr<AppSettings>(), &this->settings);
    auto dispatcher = MQTTDataUpdater::make(std::make_shared<MQTTDataSource>(*api, sharedSettings), servers, services,
                                            settings, dnsServers, *session, {center, {clock}, {}});

    // Both lists are in the order expected: an activation fetches servers before userServices.
    struct Case {
        std::string type;
        std::vector<std::string> fetches;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> serverTypes{
        "gateway.created", "gateway.removed", "gateway.updated", "server.activated", "server.created",
        "server.gateway_attached", "server.gateway_detached", "server.removed", "server.updated",
        "team.gateway_attached", "team.gateway_detached", "team.member_attached", "team.member_detached"};
    std::vector<Case> cases;
    for (const auto& type : serverTypes)
        cases.push_back({"talvion_orbis." + type, {"servers"}, {"[MQTT] Initiating servers update"}});
    for (const char* type : {"subscription.created", "subscription.renewed", "subscription.updated"})
        cases.push_back({std::string("talvion_orbis.") + type, {"userServices"}, {"[MQTT] Initiating user services update"}});
    cases.push_back({"talvion_orbis.setting.saved", {"organizationSettings"}, {"[MQTT] Initiating organization settings update"}});
    cases.push_back({"talvion_orbis.dns_server.updated",
                     {"sablegateDNSServers"},
                     {"[MQTT] Received notification that Sablegate DNS servers has been updated",
                      "[MQTT] Initiating Sablegate DNS servers update"}});
    cases.push_back({"talvion_orbis.member.activated",
                     {"servers", "userServices"},
                     {"[MQTT] Received notification that user was activated",
                      "[MQTT] Initiating servers and user services update"}});
    // Nobody is signed in here: the member the event names is not the signed-in one.
    for (const char* type : {"talvion_orbis.member.suspended", "talvion_orbis.member.removed"})
        cases.push_back({type, {}, {"[MQTT] Received notification that user was suspended",
                                    "[MQTT] Ignored a member event for another member"}});
    // Near misses of known types, expected to do nothing and log nothing. The doubled backslash
    // puts \n into the JSON text, which decodes to a real line break at the end of the type.
    for (const char* type : {"TALVION_ORBIS.SETTING.SAVED", "talvion_orbis.setting.saved ", "setting.saved",
                             "talvion_orbis.setting", "talvion_orbis.gateway.created\\n", ""})
        cases.push_back({type, {}, {}});
    // 13 server types, 3 for subscriptions, 1 each for settings, DNS servers and activation, and 2
    // for suspension and removal make 21; the other 6 are the near misses.
    ASSERT_EQ(cases.size(), 21u + 6u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Cleared in place, as the managers hold a reference to this very list.
        fetches.clear();
        // Set anew in every round, because a refresh in the round before has dropped the callback
        // of the managers it touched.
        for (RecordingManager* m : {&servers, &services, &settings, &dnsServers}) m->setOnUpdateCallback([](bool) {});
        LogWatch log;
        const auto notification = MQTTNotification::decodePayload(event(c.type, "m"));
        dispatcher->handle(notification);
        platform::testing::drainMainQueue();
        EXPECT_EQ(fetches, c.fetches);
        const std::string text = log.text();
        // Counting all tagged lines also catches an extra one that the case does not list.
        EXPECT_EQ(occurrences(text, "[MQTT]"), c.lines.size()) << text;
        std::size_t at = 0;
        for (const auto& line : c.lines) {
            // The search starts from the previous hit, so the lines must appear in the listed
            // order. When one is missing the position stays, and the lines after it are still
            // checked.
            const auto found = text.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << text;
            at = found == std::string::npos ? at : found;
        }
        // A refreshed manager forgets the completion it kept; the others keep theirs.
        for (RecordingManager* m : {&servers, &services, &settings, &dnsServers}) {
            const bool refreshed =
                std::find(c.fetches.begin(), c.fetches.end(), std::string(DataUpdateManager::rawValue(m->identifier()))) !=
                c.fetches.end();
            EXPECT_EQ(m->hasUpdateCallback(), !refreshed) << DataUpdateManager::rawValue(m->identifier());
        }
    }

    // No notification, or no event: nothing.
    LogWatch log;
    fetches.clear();
    // The two inputs differ: here there is no notification at all, while the next one has metadata
    // but no event. Neither may fetch or log anything.
    dispatcher->handle(std::nullopt);
    dispatcher->handle(MQTTNotification::decodePayload(
        R"({"message":{"data":{"metadata":{"acked":true,"message_id":"m","target_uid":"u"}}}})"));
    platform::testing::drainMainQueue();
    EXPECT_TRUE(fetches.empty());
    EXPECT_EQ(log.count("[MQTT]"), 0u);
}

}  // namespace
}  // namespace orbis::testing
