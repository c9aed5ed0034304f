// The broker client against a real mosquitto over TLS: connection, subscription, messages and
// their acknowledgements, the pinned key, and replacing a connection.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "MQTT/BrokerCertificate.h"
#include "MQTT/MQTTClient.h"
#include "MQTT/MQTTConnectionError.h"
#include "MQTT/MQTTTopics.h"
#include "Shared/ObjectDecoder.h"
#include "broker/Broker.h"
#include "broker/BrokerClient.h"

namespace orbis::testing {
namespace {

using testsupport::Broker;
using testsupport::BrokerClient;

// An upper bound for the recorder's waits, not a delay: they return as soon as their condition
// holds, so the full time is spent just when a test fails.
constexpr auto kLimit = std::chrono::seconds(15);
const std::string kMember = "member";
const std::string kMemberPassword = "member-s3cret";
const std::string kBackend = "backend";
const std::string kBackendPassword = "b4ckend";
// Also serves as the search key in the broker's log. It differs from the backend's "backend-1",
// which keeps the log lines of the two connections apart.
const std::string kClientId = "orbis-client-1";

// Builds the JSON of a settings event whose metadata carries the given message ID. The ID is
// pasted in unescaped, so it must contain no quote or backslash. The first literal ends with the
// opening quote of the value and the second begins with the closing one.
std::string event(const std::string& messageId) {
    return R"({"message":{"data":{"event":{"type":"settings.updated","attributes":{}},"metadata":{"acked":true,"message_id":")" +
           messageId + R"(","target_uid":"u-1"}}}})";
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// Waits for at least `count` matches, since the log may gain several lines between two polls and
// an exact comparison could miss its moment. The count covers the whole log, earlier connections
// included, so a second occurrence must be asked for as 2.
bool waitForBrokerLog(const Broker& broker, const std::string& needle, std::size_t count) {
    return testsupport::pollUntil([&] { return occurrences(broker.log(), needle) >= count; });
}

// What one set of callbacks received, from the client's thread.
class Recorder {
  public:
    // Replaces the client's four callbacks with ones that write into this recorder. Installing
    // another recorder on the same client therefore redirects what follows, which the test of a
    // second connect uses.
    void install(MQTTClient& client) {
        client.didConnectCallback = [this] { record([&] { ++connects; }); };
        client.reconnectCallback = [this] { record([&] { ++reconnects; }); };
        client.didDisconnectCallback = [this](ErrorPtr error) { record([&] { disconnects.push_back(error); }); };
        client.didReceiveMessageCallback = [this](std::optional<MQTTNotification> message, ErrorPtr error) {
            // The message and the error are optional and recorded independently. Of a message just
            // its ID is kept, which is enough to tell the test events apart.
            record([&] {
                if (message) received.push_back(message->message.data.metadata.messageID);
                if (error) errors.push_back(error);
            });
        };
    }

    // Runs the condition on the calling thread with the mutex held, first before sleeping and
    // again after each change. A change that came before the call is therefore not missed. Returns
    // false if the condition still fails after kLimit. The condition must use the recorder it is
    // given directly: calling read() or waitFor() on it would lock the same mutex twice.
    template <typename Condition>
    bool waitFor(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kLimit, [&] { return condition(*this); });
    }

    // Runs `read` under the mutex and returns its result by value, so a test gets a copy that
    // later callbacks cannot change. Inside the body the name means the parameter, not this
    // method.
    template <typename Read>
    auto read(Read read) {
        std::lock_guard lock(mutex);
        return read(*this);
    }

    // These fields are written on the client's thread, so tests look at them through waitFor() or
    // read(), which hold the mutex. They accumulate over every connection and client that this
    // recorder is installed on.
    int connects = 0;
    int reconnects = 0;
    std::vector<ErrorPtr> disconnects;
    std::vector<std::string> received;
    std::vector<ErrorPtr> errors;

  private:
    // Applies the change and wakes the waiters under the same lock, so a condition sees either
    // none of a change or the whole of it.
    template <typename F>
    void record(F change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
};

// Gives each test its own certificate authority, broker and recorder. The usual path is
// makeClient(), connect(), then a wait on the recorder or the broker's log, because the outcome
// arrives on other threads.
class BrokerClientTest : public ::testing::Test {
  protected:
    // Starts a broker with two accounts: one for the client under test, the other for the helper
    // that plays the backend. When the result is assigned to `broker`, the new process is started
    // before the old one is destroyed.
    std::unique_ptr<Broker> startBroker(const fakebackend::IssuedCertificate& certificate) {
        return std::make_unique<Broker>(pki, certificate,
                                        std::map<std::string, std::string>{{kMember, kMemberPassword},
                                                                           {kBackend, kBackendPassword}});
    }

    // The recorder is installed before the client is handed out, so it is in place for the first
    // connection. Tests that must rule out periodic wake-ups pass a very long idle turn.
    std::unique_ptr<MQTTClient> makeClient(
        std::optional<std::string> pinnedFile,
        std::chrono::milliseconds idleTurn = MQTTClient::kDefaultIdleTurn) {
        auto client = std::make_unique<MQTTClient>(mqttTopics(),
                                                   brokerCertificateLocator(std::move(pinnedFile)), idleTurn);
        recorder.install(*client);
        return client;
    }

    void connect(MQTTClient& client, const Broker& to, const std::string& password = kMemberPassword) {
        // The port is taken from the broker passed in, so a test that replaced its broker reaches
        // the new one. The address is one of those its certificates are issued for.
        client.connect("127.0.0.1", static_cast<std::uint16_t>(to.port()), kMember, password, kClientId);
    }

    // Declaration order matters, as each member is initialised from those above it: the authority
    // writes into the directory, issues the pinned certificate, and the broker starts with that
    // certificate. Destruction runs backwards, so the broker goes before its files.
    platform::testing::TemporaryDirectory directory{"push"};
    fakebackend::TestPki pki{directory.path() / "pki"};
    fakebackend::IssuedCertificate pinned = pki.issueServerCertificate("broker", {"127.0.0.1"}, {"localhost"});
    std::unique_ptr<Broker> broker = startBroker(pinned);
    // As a member of the fixture it outlives the clients that are local variables of a test body.
    Recorder recorder;
};

TEST_F(BrokerClientTest, AcceptedConnectionSubscribesOnceToEveryTopicInOrder) {
    LogWatch log;
    auto client = makeClient(pinned.derCertificateFile.string());
    EXPECT_FALSE(client->isConnected());
    connect(*client, *broker);
    // True straight after connect(), before the test has waited for the broker's answer: the state
    // covers a connection in progress as well as an established one.
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1; }));
    EXPECT_TRUE(client->isConnected());

    // The broker logs the SUBACK after the request it answers, so the copy of the log taken next
    // holds the whole topic list.
    ASSERT_TRUE(broker->waitForLog("Sending SUBACK to " + kClientId));
    const std::string brokerLog = broker->log();
    // The broker lists the topics of a SUBSCRIBE one per line, each indented by a tab.
    std::vector<std::string> requested;
    // Walks the log line by line and keeps the text after the three-character mark ": \t". A line
    // ending in ": \tdns_events (QoS 1)" yields "dns_events (QoS 1)". A last line without a
    // newline runs to the end of the text, and start then passes the size and ends the loop.
    for (std::size_t start = 0; start < brokerLog.size();) {
        auto end = brokerLog.find('\n', start);
        if (end == std::string::npos) end = brokerLog.size();
        const std::string line = brokerLog.substr(start, end - start);
        if (auto tab = line.find(": \t"); tab != std::string::npos) requested.push_back(line.substr(tab + 3));
        start = end + 1;
    }
    std::vector<std::string> expected;
    for (const auto& topic : mqttTopics()) expected.push_back(topic + " (QoS 1)");
    EXPECT_EQ(requested, expected) << brokerLog;
    EXPECT_EQ(occurrences(brokerLog, "Received SUBSCRIBE from " + kClientId), 1u);
    // In mosquitto's connection line p2 means MQTT 3.1.1, c1 a clean session, k60 a keep-alive of
    // 60 seconds, and u the user name.
    EXPECT_NE(brokerLog.find("as " + kClientId + " (p2, c1, k60, u'" + kMember + "')"), std::string::npos)
        << brokerLog;

    // Polled because the client writes this line on its own thread after the SUBACK reaches it,
    // which can be later than the broker's line about sending it.
    EXPECT_TRUE(platform::testing::waitUntil([&] {
        return log.count(R"([MQTT] didSubscribeTopics to: ["gateway_events", "server_events", "team_gateway_events", "subscription_events", "member_events", "team_member_events", "settings_events", "dns_events"])") == 1;
    })) << log.text();
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "[MQTT] Did connect"), 1u);
    EXPECT_EQ(occurrences(text, "[MQTT] Validating PX server's certificate"), 1u);
    EXPECT_EQ(occurrences(text, "[SSLValidator] Certificate validation succeeded"), 1u);

    client->disconnect();
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects.size() == 1; }));
    // A disconnect that was asked for is reported with a null error, which distinguishes it from a
    // connection that failed.
    EXPECT_EQ(recorder.read([](Recorder& r) { return r.disconnects[0]; }), nullptr);
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(broker->waitForLog("Client " + kClientId + " disconnected."));
}

TEST_F(BrokerClientTest, WrongPasswordAsksForANewOptIn) {
    LogWatch log;
    auto client = makeClient(pinned.derCertificateFile.string());
    connect(*client, *broker, "wrong");
    // Waits for both callbacks in one condition, so the test does not depend on which of them
    // comes first.
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.reconnects == 1 && !r.disconnects.empty(); }));
    EXPECT_EQ(recorder.read([](Recorder& r) { return r.connects; }), 0);
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(platform::testing::waitUntil([&] { return log.count("[MQTT] Failed to connect") == 1; }));
    EXPECT_EQ(log.count("[MQTT] Did connect"), 0u);
}

TEST_F(BrokerClientTest, DecodedMessageReachesCallbackThenIsAcknowledged) {
    BrokerClient backend(*broker, "backend-1", kBackend, kBackendPassword);
    // Subscribed before the client connects, so that no acknowledgement can be published before
    // the backend listens.
    backend.subscribe("delivered", 2);  // QoS 2, so that the QoS the client published with shows
    auto client = makeClient(pinned.derCertificateFile.string());
    connect(*client, *broker);
    ASSERT_TRUE(broker->waitForLog("Sending SUBACK to " + kClientId));

    LogWatch log;
    // The undecodable message goes first on purpose. Once "abc" has arrived, the earlier one has
    // had its turn, and a single acknowledgement carrying "abc" shows that it got none.
    backend.publish("dns_events", "[1]");  // does not decode: reported, not acknowledged
    backend.publish("settings_events", event("abc"));
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.received.size() == 1; }));
    ASSERT_TRUE(backend.waitForMessages(1));

    const auto acks = backend.messages();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].topic, "delivered");
    EXPECT_EQ(acks[0].payload, R"({"message_id":"abc"})");
    // A broker delivers at the lower of the publisher's and the subscriber's QoS. With a
    // subscription at 2, a 1 here can only come from the client's own publish.
    EXPECT_EQ(acks[0].qos, 1);
    EXPECT_FALSE(acks[0].retained);
    // The flags read: not a duplicate, QoS 1, not retained. The text searched for stops at "m"
    // because the packet number after it varies.
    EXPECT_TRUE(broker->waitForLog("Received PUBLISH from " + kClientId + " (d0, q1, r0, m"));

    // An ASSERT inside the lambda leaves the lambda and not the test. It still protects the lines
    // after it, the access to errors[0] and the use of the cast pointer.
    recorder.read([](Recorder& r) {
        EXPECT_EQ(r.received, std::vector<std::string>{"abc"});
        ASSERT_EQ(r.errors.size(), 1u);
        auto decodeError = std::dynamic_pointer_cast<const ObjectDecoder::DecodeError>(r.errors[0]);
        ASSERT_TRUE(decodeError);
        EXPECT_EQ(decodeError->kind(), ObjectDecoder::DecodeError::Case::cantDecode);
    });
    const std::string text = log.text();
    EXPECT_NE(text.find("[MQTT] Did receive message [1]"), std::string::npos) << text;
    EXPECT_NE(text.find("[MQTT] Did receive error: Can't decode string to object"), std::string::npos) << text;
    EXPECT_NE(text.find("[MQTT] Did receive message " + event("abc")), std::string::npos) << text;
}

TEST_F(BrokerClientTest, PinnedKeyAloneDecides) {
    // A renewed broker certificate over the same key is accepted.
    auto renewed = pki.issueServerCertificate("renewed", {"127.0.0.1"}, {}, pinned.privateKeyFile);
    // The renewed certificate differs from the pinned file but was issued for the same private
    // key, so a comparison of whole certificates would refuse it.
    broker = startBroker(renewed);
    {
        auto client = makeClient(pinned.derCertificateFile.string());
        connect(*client, *broker);
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1; }));
    }

    // The same CA's certificate for another key is refused inside the handshake.
    auto rogue = pki.issueServerCertificate("rogue", {"127.0.0.1"}, {"localhost"});
    // This certificate comes from the same authority for the same address and name. Its key is the
    // one thing left to refuse it by.
    broker = startBroker(rogue);
    LogWatch log;
    auto client = makeClient(pinned.derCertificateFile.string());
    connect(*client, *broker);
    // The recorder is shared with the earlier client. That client's destruction must report no
    // disconnect, or this wait would be met too early and entry 0 would not be the refusal.
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects.size() == 1; }));
    auto error = std::dynamic_pointer_cast<const MQTTConnectionError>(recorder.read([](Recorder& r) { return r.disconnects[0]; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MQTTConnectionError::Kind::certificateRejected);
    // The one connect counted is that of the renewed certificate; the refused handshake must add
    // none.
    EXPECT_EQ(recorder.read([](Recorder& r) { return r.connects; }), 1);
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(platform::testing::waitUntil([&] { return log.count("[SSLValidator] Certificate validation failed") == 1; }));
    EXPECT_EQ(log.count("[MQTT] Did connect"), 0u);
    // The broker saw our certificate alert end the handshake, and never a CONNECT: no client
    // identifier, no user name.
    EXPECT_TRUE(broker->waitForLog("alert bad certificate")) << broker->log();
    const std::string brokerLog = broker->log();
    // The client's identifier and user name travel in CONNECT, so their absence shows the refusal
    // came before anything was sent over the channel.
    EXPECT_EQ(brokerLog.find(kClientId), std::string::npos) << brokerLog;
    EXPECT_EQ(brokerLog.find("New client connected"), std::string::npos) << brokerLog;
}

TEST_F(BrokerClientTest, WithoutPinnedCertificateEveryHandshakeIsRefused) {
    LogWatch log;
    // The path names a file that is never created, so a missing pin must end in refusal and not in
    // an unchecked connection.
    auto client = makeClient((directory.path() / "absent.der").string());
    // The second round shows that the client can be told to connect again after a refusal and that
    // the certificate file is looked up anew: both counts must rise by one per attempt.
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        connect(*client, *broker);
        ASSERT_TRUE(recorder.waitFor([&](Recorder& r) { return r.disconnects.size() == attempt; }));
        EXPECT_TRUE(platform::testing::waitUntil(
            [&] { return log.count("[MQTT] Failed to get certificate's path") == attempt; }));
    }
    EXPECT_EQ(recorder.read([](Recorder& r) { return r.connects; }), 0);
    EXPECT_EQ(broker->log().find("New client connected"), std::string::npos);
}

TEST_F(BrokerClientTest, SecondConnectClosesTheFirstAndIgnoresItsLateCallbacks) {
    BrokerClient backend(*broker, "backend-1", kBackend, kBackendPassword);
    backend.subscribe("delivered", 1);
    auto client = makeClient(pinned.derCertificateFile.string());
    connect(*client, *broker);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1; }));
    ASSERT_TRUE(broker->waitForLog("Sending SUBACK to " + kClientId));

    // From here on callbacks go to this recorder. The first one keeps what it had, which shows
    // below whether anything of the old connection was still reported to it.
    Recorder second;
    second.install(*client);
    connect(*client, *broker);
    ASSERT_TRUE(second.waitFor([](Recorder& r) { return r.connects == 1; }));
    // The first SUBACK is already in the log from the earlier connection, so the new subscription
    // is the second occurrence.
    ASSERT_TRUE(waitForBrokerLog(*broker, "Sending SUBACK to " + kClientId, 2));

    const std::string brokerLog = broker->log();
    // The first connection must be gone at the broker before the second opens. mosquitto logs
    // "disconnected." when our DISCONNECT arrived and "closed its connection." when the socket closed
    // first; on a loaded machine the old connection's socket can close before the broker has read
    // the DISCONNECT queued on it, so either line shows the close.
    const auto disconnected = brokerLog.find("Client " + kClientId + " disconnected.");
    const auto socketClosed = brokerLog.find("Client " + kClientId + " closed its connection.");
    // A text that is not found gives npos, the largest value, so the minimum picks whichever line
    // is present. If neither is, the result stays npos and the assertion below stops the test.
    const auto closed = std::min(disconnected, socketClosed);
    // Searched from the end because the backend and the first connection logged the same words
    // earlier.
    const auto reopened = brokerLog.rfind("New client connected from");
    ASSERT_NE(closed, std::string::npos) << brokerLog;
    EXPECT_LT(closed, reopened) << brokerLog;
    EXPECT_EQ(occurrences(brokerLog, "New client connected from"), 3u) << brokerLog;  // backend, first, second
    // Mosquitto writes this when a client identifier connects again while its old session is still
    // open. Its absence shows that the client closed the first connection itself and was not
    // pushed out.
    EXPECT_EQ(brokerLog.find("already connected, closing old connection"), std::string::npos) << brokerLog;

    backend.publish("member_events", event("after-switch"));
    ASSERT_TRUE(second.waitFor([](Recorder& r) { return r.received.size() == 1; }));
    ASSERT_TRUE(backend.waitForMessages(1));
    recorder.read([](Recorder& r) {
        EXPECT_EQ(r.connects, 1);
        EXPECT_TRUE(r.disconnects.empty());
        EXPECT_TRUE(r.received.empty());
    });
    // Replacing a connection is not reported as a disconnect: neither the old recorder nor the new
    // one may have an entry.
    EXPECT_TRUE(second.read([](Recorder& r) { return r.disconnects.empty(); }));
}

// A disconnect asked for while a message from the broker still waits unread in the client's socket:
// the broker must still get the DISCONNECT. A socket closed with unread input is reset, and a reset
// makes the broker's side drop what it has not read yet, the DISCONNECT among it.
TEST_F(BrokerClientTest, DisconnectReachesTheBrokerThoughAMessageWaitsUnread) {
    BrokerClient backend(*broker, "backend-1", kBackend, kBackendPassword);
    // With a turn of an hour the client's thread cannot come round on its timer while the test
    // runs.
    auto client = makeClient(pinned.derCertificateFile.string(), std::chrono::hours(1));
    // The first message's handler holds the client's thread until the disconnect is asked for, so
    // the second message is still unread when the DISCONNECT goes out.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    // Both flags are guarded by gateMutex. `holding` tells the test that the handler has been
    // entered, and `released` lets the handler return.
    bool holding = false, released = false;
    // The capture copies the recorder's callback before the assignment replaces it, so messages
    // are still recorded.
    client->didReceiveMessageCallback = [&, record = client->didReceiveMessageCallback](
                                            std::optional<MQTTNotification> message, ErrorPtr error) {
        record(std::move(message), std::move(error));
        std::unique_lock lock(gateMutex);
        // `holding` is never reset, so the first message alone blocks and a later one passes
        // straight through.
        if (holding) return;
        holding = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return released; });
    };
    connect(*client, *broker);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1; }));
    ASSERT_TRUE(broker->waitForLog("Sending SUBACK to " + kClientId));

    backend.publish("member_events", event("held"));
    {
        std::unique_lock lock(gateMutex);
        // The second message may be published once the handler holds the client's thread; sooner,
        // that thread might read both together.
        ASSERT_TRUE(gateChanged.wait_for(lock, kLimit, [&] { return holding; }));
    }
    backend.publish("member_events", event("unread"));
    // The second PUBLISH line shows that the broker has sent the message, while the thread that
    // would read it is blocked.
    ASSERT_TRUE(waitForBrokerLog(*broker, "Sending PUBLISH to " + kClientId, 2)) << broker->log();
    // Called while the handler still blocks the client's thread. It has to return without waiting
    // for that thread, because the handler is released after it.
    client->disconnect();
    {
        std::lock_guard lock(gateMutex);
        released = true;
        gateChanged.notify_all();
    }
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects.size() == 1; }));
    EXPECT_TRUE(broker->waitForLog("Client " + kClientId + " disconnected.")) << broker->log();
    // Mosquitto logs this when a socket ends without a DISCONNECT, so it must not appear for the
    // client.
    EXPECT_EQ(broker->log().find("Client " + kClientId + " closed its connection."), std::string::npos)
        << broker->log();
}

// Connected and idle, the client's thread sleeps for its whole idle turn unless there is work: here
// the turn is an hour, so everything below happens only because the work itself wakes it.
TEST_F(BrokerClientTest, IdleConnectionWakesForEachPieceOfWork) {
    BrokerClient backend(*broker, "backend-1", kBackend, kBackendPassword);
    backend.subscribe("delivered", 1);
    // An hour is far beyond the 15 seconds of kLimit, so a step that relied on the turn running
    // out would fail its wait.
    auto client = makeClient(pinned.derCertificateFile.string(), std::chrono::hours(1));
    connect(*client, *broker);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1; }));
    ASSERT_TRUE(broker->waitForLog("Sending SUBACK to " + kClientId));

    // The broker's message: read, handed over, acknowledged.
    backend.publish("member_events", event("from-broker"));
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.received.size() == 1; }));
    ASSERT_TRUE(backend.waitForMessages(1));

    // A publish from another thread is written.
    client->publish(AckMessage::Topic::delivered, AckMessage::Payload{"from-app", std::nullopt});
    // The backend's list accumulates: entry 0 acknowledges "from-broker" and entry 1 is the
    // payload published by the test. Its second member is empty and is left out of the JSON.
    ASSERT_TRUE(backend.waitForMessages(2));
    EXPECT_EQ(backend.messages()[1].payload, R"({"message_id":"from-app"})");

    // A disconnect, a new connection, and the client going.
    client->disconnect();
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects.size() == 1; }));
    EXPECT_TRUE(broker->waitForLog("Client " + kClientId + " disconnected."));
    connect(*client, *broker);
    // The same client and recorder are used again, so the new connection is counted as the second.
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 2; }));
    ASSERT_TRUE(waitForBrokerLog(*broker, "Sending SUBACK to " + kClientId, 2));
    // Destroying a connected client must wake its sleeping thread and send a proper DISCONNECT.
    // The first such line is from the disconnect above, so two are expected.
    client.reset();
    EXPECT_TRUE(waitForBrokerLog(*broker, "Client " + kClientId + " disconnected.", 2)) << broker->log();
}

}  // namespace
}  // namespace orbis::testing

namespace orbis::testing {
namespace {

// The client is never told to connect. Each call must return without effect and without a log
// line, so callers need not check for a connection first.
TEST(MQTTClientWithoutConnectionTest, SubscribeAndPublishDoNothing) {
    LogWatch log;
    MQTTClient client(mqttTopics(), [] { return std::optional<QString>(); });
    client.subscribe();
    client.publish(AckMessage::Topic::delivered, {"abc", std::nullopt});
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(log.count("[MQTT]"), 0u) << log.text();
}

}  // namespace
}  // namespace orbis::testing
