// The push connection service over real peers: the opt-in against the fake backend, the broker
// client against mosquitto over TLS, and the manual clock for the retry delays.
#include <chrono>
#include <mutex>

#include "../session/SessionFixture.h"
#include "MQTT/BrokerCertificate.h"
#include "MQTT/MQTTDataSource.h"
#include "MQTT/MQTTService.h"
#include "MQTT/MQTTTopics.h"
#include "broker/Broker.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::Broker;

// Shared by the handler that answers the opt-ins and by optIns(), which counts them.
const std::string kOptInPath = "/prod-api/v1/notifications/tokens";
const std::string kClientId = "orbis-client-1";
// The broker is started with this pair and brokerAnswer() hands it out, so a login succeeds unless
// a test changes the password.
const std::string kMember = "member";
const std::string kMemberPassword = "member-s3cret";

// The pending retry, in whole seconds, when exactly one is pending.
std::optional<long> pendingRetrySeconds(const platform::testing::ManualScheduler& scheduler) {
    const auto delays = scheduler.pendingDelays();
    // None pending and several pending both give nullopt, so a test that asserts a value also
    // asserts that there is a single retry.
    if (delays.size() != 1) return std::nullopt;
    // The cast cuts off fractions: 15.9 s counts as 15, and 0.9 s as 0, which would miss a lower
    // bound of 1.
    return std::chrono::duration_cast<std::chrono::seconds>(delays[0]).count();
}

// Wires the whole path: connect() asks the backend for credentials, a complete answer sends the
// client to the broker, and the outcome arrives in accepted or drops. Network events take real
// time and are waited for; retry delays pass only when a test moves the scheduler.
class PushServiceTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Without a stored client id the data source completes without sending a request, and no
        // test here would see an opt-in.
        defaults.set(AppSettings::Key::mqttClientId, kClientId);
        // A handler instead of queued answers, because retries ask repeatedly and each should get
        // the answer current at that moment. The mutex is shared with answerOptIn(), so the answer
        // can be replaced while requests arrive.
        backend.setHandler("POST", kOptInPath, [this](const RecordedRequest&) {
            std::lock_guard lock(answerMutex);
            return optInAnswer;
        });
        // The client trusts the very certificate the broker below is started with.
        auto client = std::make_shared<MQTTClient>(mqttTopics(), brokerCertificateLocator(pinned.derCertificateFile.string()));
        service = MQTTService::make(std::make_shared<MQTTDataSource>(*api, settings), client, {scheduler});
        service->didConnect = [this] { ++accepted; };
        service->didDisconnect = [this](ErrorPtr error) { drops.push_back(error); };
    }
    void TearDown() override {
        // The service goes first, while the base fixture's API and this fixture's members, which
        // its hooks write to, still exist.
        service.reset();
        SessionTest::TearDown();
    }

    void answerOptIn(Answer answer) {
        std::lock_guard lock(answerMutex);
        optInAnswer = std::move(answer);
    }
    Answer brokerAnswer(const std::string& password = kMemberPassword, bool withPort = true) const {
        const std::string endpoint =
            "ssl://127.0.0.1" + (withPort ? ":" + std::to_string(broker->port()) : std::string());
        return Answer::json(R"({"endpoint":")" + endpoint + R"(","username":")" + kMember + R"(","password":")" +
                            password + R"("})");
    }

    // Counts since the start of the test, so the expected numbers below are running totals.
    std::size_t optIns() const { return backend.requests("POST", kOptInPath).size(); }
    // Waits until `count` opt-ins have gone out and their answers were handled.
    bool awaitOptIns(std::size_t count) {
        // Both conditions are needed: a request is recorded before its answer has been processed,
        // and only isConnecting() turning false shows that the service is done with it. More
        // requests than count also satisfy the wait, so tests check the exact number themselves.
        return platform::testing::waitUntil([&] { return optIns() >= count && !service->isConnecting(); });
    }
    // Runs the one pending retry (its delay passes on the manual clock).
    void runRetry() {
        // A failed ASSERT leaves only this helper, not the test. The drain then runs what the
        // retry put on the main queue.
        ASSERT_TRUE(scheduler.runNext());
        platform::testing::drainMainQueue();
    }

    // Members are built from top to bottom, and each needs earlier ones: the certificate comes
    // from the pki, the pki lives in the directory, and the broker takes both.
    platform::testing::TemporaryDirectory directory{"push-service"};
    platform::UserDefaults defaults{directory.path() / "defaults.json"};
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults);
    fakebackend::TestPki pki{directory.path() / "pki"};
    fakebackend::IssuedCertificate pinned = pki.issueServerCertificate("broker", {"127.0.0.1"}, {"localhost"});
    // Held by pointer so that a test can take the broker down in the middle of a connection.
    std::unique_ptr<Broker> broker = std::make_unique<Broker>(
        pki, pinned, std::map<std::string, std::string>{{kMember, kMemberPassword}});
    platform::testing::ManualScheduler scheduler;
    std::mutex answerMutex;
    // The default answer is a valid object without any credentials, so an opt-in fails unless a
    // test supplies something better.
    Answer optInAnswer = Answer::json("{}");
    std::shared_ptr<MQTTService> service;
    int accepted = 0;
    // A null entry is a disconnect that was asked for, any other a lost connection.
    std::vector<ErrorPtr> drops;
};

// The second connect() falls into the running attempt and is absorbed: one request and one log
// line result from two calls.
TEST_F(PushServiceTest, TwoConnectCallsSendOneOptInAndACompleteOneConnectsAndSubscribes) {
    answerOptIn(brokerAnswer());
    LogWatch log;
    service->connect();
    service->connect();
    EXPECT_TRUE(service->isConnecting());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return accepted == 1; }));
    EXPECT_EQ(optIns(), 1u);
    EXPECT_EQ(log.count("[MQTT] Trying to connect..."), 1u);
    EXPECT_EQ(service->retrier().attempt(), 0);
    // Acceptance alone says nothing about the topics; the broker's own log shows that the
    // subscription arrived and was answered.
    EXPECT_TRUE(broker->waitForLog("Sending SUBACK to " + kClientId));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_EQ(log.text().find(kMemberPassword), std::string::npos);
}

TEST_F(PushServiceTest, IncompleteCredentialsRetryOnTheTableThenStop) {
    answerOptIn(brokerAnswer(kMemberPassword, /*withPort=*/false));
    LogWatch log;
    service->connect();
    // Lowest and highest delay in seconds for each retry. The first failure waits 1 to 15, the
    // second 15 to 30, the third 30 to 60, and a fourth finds no entry.
    const std::pair<long, long> table[] = {{1, 15}, {15, 30}, {30, 60}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(awaitOptIns(i + 1));
        const auto delay = pendingRetrySeconds(scheduler);
        ASSERT_TRUE(delay);
        EXPECT_GE(*delay, table[i].first);
        EXPECT_LE(*delay, table[i].second);
        EXPECT_EQ(optIns(), i + 1);  // nothing before the delay has passed
        runRetry();
    }
    // One call from the test plus three retries make four opt-ins, and no fifth follows by itself.
    ASSERT_TRUE(awaitOptIns(4));
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] { return log.count("[MQTT] Failed to retry: noMatchingAttemptRange") == 1; }));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_EQ(log.count("[MQTT] OptIn failed. Incomplete credentials. Retrying..."), 4u);
    EXPECT_EQ(accepted, 0);

    // Given up: only a connect() from outside starts again, and the table is still exhausted.
    service->connect();
    // This failed opt-in schedules nothing, because calling connect() does not take the count back
    // to zero.
    ASSERT_TRUE(awaitOptIns(5));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(PushServiceTest, ACompleteOptInAfterTwoFailuresResetsTheCount) {
    answerOptIn(Answer::json("{}"));
    LogWatch log;
    service->connect();
    ASSERT_TRUE(awaitOptIns(1));
    runRetry();
    ASSERT_TRUE(awaitOptIns(2));
    EXPECT_EQ(service->retrier().attempt(), 2);
    // Replaced while the second retry is still pending, so the third opt-in is the first to get
    // usable credentials.
    answerOptIn(brokerAnswer());
    runRetry();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return accepted == 1; }));
    EXPECT_EQ(service->retrier().attempt(), 0);
    EXPECT_EQ(log.count("[MQTT] OptIn failed. Incomplete credentials. Retrying..."), 2u);

    answerOptIn(Answer::json("{}"));
    service->connect();
    // The total is four: two failures, the one that connected, and this new failure. Its delay
    // lies in the first window again, where a count that had not been reset would give 30 to 60
    // seconds.
    ASSERT_TRUE(awaitOptIns(4));
    const auto delay = pendingRetrySeconds(scheduler);
    ASSERT_TRUE(delay);
    EXPECT_GE(*delay, 1);
    EXPECT_LE(*delay, 15);
}

// A refused connection (CONNACK 5 here, a wrong password) waits before the next opt-in instead of
// asking the backend again at once, for ever.
TEST_F(PushServiceTest, ARefusedConnectionOptsInAgainAfterTheRetryDelays) {
    // The opt-in itself is complete here; the broker turns the login down. The delays still climb
    // from round to round, so complete credentials that are then refused do not start the table
    // again.
    answerOptIn(brokerAnswer("wrong"));
    LogWatch log;
    service->connect();
    const std::pair<long, long> table[] = {{1, 15}, {15, 30}, {30, 60}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return log.count("[MQTT] Reconnect") == i + 1; }));
        // The log line can appear before the retry is scheduled, so the main queue is emptied
        // before the delay is read.
        platform::testing::drainMainQueue();
        const auto delay = pendingRetrySeconds(scheduler);
        ASSERT_TRUE(delay);
        EXPECT_GE(*delay, table[i].first);
        EXPECT_LE(*delay, table[i].second);
        EXPECT_EQ(optIns(), i + 1);
        runRetry();
        // The retry must lead to a new opt-in, not merely to another login with the old
        // credentials.
        ASSERT_TRUE(awaitOptIns(i + 2));
    }
    ASSERT_TRUE(platform::testing::waitUntil([&] { return log.count("[MQTT] Reconnect") == 4; }));
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] { return log.count("[MQTT] Failed to retry: noMatchingAttemptRange") == 1; }));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // The first attempt and three retries were each refused.
    EXPECT_EQ(log.count("[MQTT] Failed to connect"), 4u);
    // The refusals are the service's own business: the drop hook never heard of them.
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(accepted, 0);

    // The right password again: accepted, and the next refusal starts the table from its top.
    answerOptIn(brokerAnswer());
    service->connect();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return accepted == 1; }));
    answerOptIn(brokerAnswer("wrong"));
    service->connect();
    // The watch has covered the whole test, so this is the fifth line in total and the first since
    // the accepted connection.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return log.count("[MQTT] Reconnect") == 5; }));
    platform::testing::drainMainQueue();
    const auto delay = pendingRetrySeconds(scheduler);
    ASSERT_TRUE(delay);
    EXPECT_LE(*delay, 15);
}

TEST_F(PushServiceTest, ADropAfterAcceptanceReachesTheHookAndABrokerThatIsGoneWaits) {
    answerOptIn(brokerAnswer());
    service->connect();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return accepted == 1; }));
    // The drop below should count as the end of a lasting connection, so the manual clock is moved
    // past the limit for a short one.
    scheduler.advance(MQTTService::kShortLivedConnection);  // a connection that lasted
    LogWatch log;
    broker.reset();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return drops.size() == 1; }));
    // An error is attached because nobody asked for this disconnect.
    EXPECT_NE(drops[0], nullptr);

    // What the updater's drop hook does: connect at once. The broker cannot be reached, which
    // counts as a refused connection: a wait, not a loop.
    answerOptIn(Answer::json(R"({"endpoint":"ssl://127.0.0.1:)" + std::to_string(testsupport::freeLoopbackPort()) +
                             R"(","username":"member","password":"member-s3cret"})"));
    // The answer names a free port with no listener, written out by hand because the broker that
    // brokerAnswer() asks is gone.
    service->connect();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return log.count("[MQTT] Reconnect") == 1; })) << log.text();
    platform::testing::drainMainQueue();
    // Still the one drop from before: a connection that never came about is not reported to the
    // hook.
    EXPECT_EQ(drops.size(), 1u);
    const auto delay = pendingRetrySeconds(scheduler);
    ASSERT_TRUE(delay);
    EXPECT_LE(*delay, 15);
}

TEST_F(PushServiceTest, DisconnectWithoutAConnectionOnlyLogsAndResetsTheCount) {
    // Set to something other than zero so that the reset becomes visible.
    service->retrier().setAttempt(2);
    LogWatch log;
    service->disconnect();
    EXPECT_EQ(service->retrier().attempt(), 0);
    platform::testing::drainMainQueue();
    const std::string text = log.text();
    // Together with the next check this means that the disconnect line is the service's only log
    // entry.
    EXPECT_EQ(log.count("[MQTT]"), 1u) << text;
    EXPECT_EQ(log.count("[MQTT] Disconnecting..."), 1u) << text;
    EXPECT_TRUE(backend.requests().empty());
}

// After disconnect() (the log-out) a retry already scheduled opts in no more.
TEST_F(PushServiceTest, DisconnectVoidsAPendingRetry) {
    answerOptIn(Answer::json("{}"));
    LogWatch log;
    service->connect();
    ASSERT_TRUE(awaitOptIns(1));
    ASSERT_EQ(scheduler.pendingCount(), 1u);
    service->disconnect();
    // The entry is still in the scheduler after disconnect() and does run, as runRetry() asserts.
    // What stops the opt-in is the service, so the number of attempts and requests stays at one.
    runRetry();
    EXPECT_EQ(log.count("[MQTT] Trying to connect..."), 1u);
    EXPECT_FALSE(service->isConnecting());
    EXPECT_EQ(optIns(), 1u);
}

TEST_F(PushServiceTest, DisconnectClosesTheConnectionAndTheBrokerSeesIt) {
    answerOptIn(brokerAnswer());
    service->connect();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return accepted == 1; }));
    // A hook set now reaches the client only at the next complete opt-in.
    int laterHook = 0;
    service->didDisconnect = [&](ErrorPtr) { ++laterHook; };
    service->disconnect();
    // Arrives in the hook from SetUp, which the client took over with the opt-in; the later one
    // stays at zero.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return drops.size() == 1; }));
    // Null marks a disconnect that was requested, unlike the lost connection in the test above.
    EXPECT_EQ(drops[0], nullptr);
    EXPECT_EQ(laterHook, 0);
    EXPECT_FALSE(service->client->isConnected());
    EXPECT_TRUE(broker->waitForLog("Client " + kClientId + " disconnected."));
    // A requested disconnect must not schedule a retry.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Answers the opt-in cannot use: each is a failed opt-in, retried, and the cycle goes on.
TEST_F(PushServiceTest, UnusableOptInAnswersAreRetried) {
    struct Case {
        const char* name;
        Answer answer;
        // Points into the two strings declared below, which therefore have to outlive the table.
        const char* line;
    };
    const std::string noCredentials = "[MQTT] OptIn failed. No credentials or UID. Retrying...";
    const std::string incomplete = "[MQTT] OptIn failed. Incomplete credentials. Retrying...";
    const std::vector<Case> cases{
        {"garbage", Answer::raw("\x01\xff not json", 200, "application/json"), noCredentials.c_str()},
        {"an empty body", Answer::raw("", 200, "application/json"), noCredentials.c_str()},
        {"a server error", Answer::error(500, 500, "boom"), noCredentials.c_str()},
        {"a list", Answer::json("[1,2]"), noCredentials.c_str()},
        {"a number as password", Answer::json(R"({"endpoint":"ssl://h:1","username":"u","password":7})"),
         noCredentials.c_str()},
        {"an endpoint that is no URL", Answer::json(R"({"endpoint":"::::","username":"u","password":"p"})"),
         incomplete.c_str()},
        {"a port beyond 65535", Answer::json(R"({"endpoint":"ssl://h:70000","username":"u","password":"p"})"),
         incomplete.c_str()},
        {"no user name", Answer::json(R"({"endpoint":"ssl://h:1","password":"p"})"), incomplete.c_str()},
        {"a huge endpoint", Answer::json(R"({"endpoint":"ssl://)" + std::string(200000, 'h') + R"(","username":"u","password":"p"})"),
         incomplete.c_str()},
    };
    // Runs on across the rows because the request count is never cleared; each row adds two, the
    // opt-in and its retry.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last entry of the table: one retry, then the table is exhausted and nothing is left.
        service->retrier().setAttempt(2);
        // With the count at 2 the pending retry is the last one allowed, so each row ends with an
        // empty scheduler and leaves nothing for the next.
        answerOptIn(c.answer);
        LogWatch log;
        service->connect();
        ASSERT_TRUE(awaitOptIns(++sent));
        EXPECT_TRUE(platform::testing::waitUntil([&] { return log.count(c.line) == 1; })) << log.text();
        ASSERT_EQ(scheduler.pendingCount(), 1u);
        runRetry();
        ASSERT_TRUE(awaitOptIns(++sent));
        // The same watch covers both opt-ins, so the retry has to fail with the same message as
        // the first attempt.
        EXPECT_TRUE(platform::testing::waitUntil([&] { return log.count(c.line) == 2; })) << log.text();
        EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
    // After all that, a usable answer connects.
    service->retrier().setAttempt(0);
    // The last row left the table exhausted, hence the count put back to zero before this final
    // attempt.
    answerOptIn(brokerAnswer());
    service->connect();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return accepted == 1; }));
}

}  // namespace
}  // namespace orbis::testing
