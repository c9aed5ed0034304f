#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "MQTT/AckMessage.h"
#include "MQTT/MQTTNotification.h"
#include "MQTT/SSLCertificateValidator.h"
#include "Shared/Promise.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/WakeEvent.h"

namespace orbis {

// The one MQTT connection of the push channel (MQTT 3.1.1 over TLS, libmosquitto), driven on its
// own serial queue "MQTT", which is the thread every handler and callback runs on.
//
// Each connect() makes a new connection object with these parameters: the given client
// identifier, host, port, user name and password; TLS with a context of our own whose verify
// callback hands the broker's leaf certificate to the trust handler, whose answer alone decides
// (the pin is checked inside the handshake, so a wrong key stops it before any credential is
// sent); keep-alive 60 s; clean session; no will; no automatic reconnection. After an accepted
// connection one SUBSCRIBE carries every topic at QoS 1, in order. Each received message is
// decoded, handed to didReceiveMessageCallback, and then acknowledged on "delivered" (QoS 1, not
// retained); a message that does not decode is reported and never acknowledged.
//
// Replacing a connection: the previous connection is closed (DISCONNECT, socket closed) before
// the new one opens, and nothing a previous connection reports after connect() returns reaches
// the callbacks or the log.
//
// The callbacks are read when connect() is called (set them before); they run on the "MQTT"
// queue and must not wait for the main queue. connect(), disconnect() and isConnected() are for
// the main queue; subscribe() and publish() may be called from any thread.
//
// While connected the queue's thread sleeps until the broker sends, a packet waits to be written,
// a call above hands it work, or the keep-alive needs looking at (`idleTurn`, a quarter of the
// keep-alive by default, so that a PINGREQ goes within the broker's grace of 1.5 keep-alives).
class MQTTClient {
  public:
    // Where the pinned certificate lives (a file path or a Qt resource path); none when it cannot
    // be found. Asked at every handshake.
    using CertificateLocator = std::function<std::optional<QString>()>;
    using MessageCallback = std::function<void(std::optional<MQTTNotification>, ErrorPtr)>;

    static constexpr std::chrono::milliseconds kDefaultIdleTurn{15000};

    // Throws std::system_error when it gets no wake-up event.
    MQTTClient(std::optional<std::vector<std::string>> topics, CertificateLocator certificateLocator,
               std::chrono::milliseconds idleTurn = kDefaultIdleTurn);
    // Closes the connection (its callbacks no longer run) and stops the queue.
    ~MQTTClient();
    MQTTClient(const MQTTClient&) = delete;
    MQTTClient& operator=(const MQTTClient&) = delete;

    const std::optional<std::vector<std::string>> topics;
    const SSLCertificateValidator validator{};

    MessageCallback didReceiveMessageCallback;
    std::function<void()> didConnectCallback;
    // The broker refused the connection for a reason worth a new opt-in (CONNACK 2 to 5).
    std::function<void()> reconnectCallback;
    // The connection closed: no error after disconnect(), else what ended it. A connection whose
    // handshake the pin check stopped ends with MQTTConnectionError::Kind::certificateRejected.
    std::function<void(ErrorPtr)> didDisconnectCallback;

    void connect(const std::string& host, std::uint16_t port, const std::string& username,
                 const std::string& password, const std::string& clientId);
    // Sends DISCONNECT on the current connection; its didDisconnectCallback follows.
    void disconnect();
    // One SUBSCRIBE with every topic at QoS 1 on the current connection; nothing without topics or
    // a connection.
    void subscribe();
    // Publishes the encoded payload on the topic at QoS 1, not retained, on the current
    // connection; nothing without one. The answer is not looked at and nothing is retried.
    void publish(AckMessage::Topic topic, const AckMessage::Payload& payload);
    // A connection object exists and is connecting or connected.
    bool isConnected() const;

  private:
    struct Connection;
    friend struct Connection;

    void open(const std::shared_ptr<Connection>& connection);
    void pump(const std::shared_ptr<Connection>& connection);
    void close(const std::shared_ptr<Connection>& connection);
    void end(const std::shared_ptr<Connection>& connection, int rc);
    std::shared_ptr<Connection> current() const;

    // Handlers, on the "MQTT" queue.
    void didConnectAck(Connection& connection, int result);
    void didDisconnect(Connection& connection, ErrorPtr error);
    void didSubscribeTopics(Connection& connection, const std::vector<std::string>& topics);
    void didUnsubscribeTopics(Connection& connection, const std::vector<std::string>& topics);
    void didReceiveMessage(Connection& connection, std::string_view payload, int id);
    void didStateChange(Connection& connection, const char* state);
    void didPing(Connection& connection);
    void didReceivePong(Connection& connection);
    bool didReceiveTrust(Connection& connection, const X509* serverCertificate);

    // Sleeps until the connection has traffic or a packet to write, wake() is called, or the idle
    // turn ends.
    void waitForWork(Connection& connection);
    // Ends waitForWork() now, or makes the next one return at once: work was queued for the
    // "MQTT" queue or a packet for the connection.
    void wake();

    void subscribeOn(Connection& connection);
    void publishOn(Connection& connection, AckMessage::Topic topic, const AckMessage::Payload& payload);

    CertificateLocator certificateLocator_;
    const std::chrono::milliseconds idleTurn_;
    // Closed after the queue has stopped (it is declared before it).
    platform::WakeEvent wakeEvent_;
    mutable std::mutex mutex_;
    std::shared_ptr<Connection> current_;
    bool stopping_ = false;
    platform::SerialQueue queue_{"MQTT"};
};

}  // namespace orbis
