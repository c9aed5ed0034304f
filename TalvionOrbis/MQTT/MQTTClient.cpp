#include "MQTT/MQTTClient.h"

#include <atomic>
#include <map>

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "Logger/AppLogger.h"
#include "MQTT/MQTTConnectionError.h"
#include "Shared/ObjectDecoder.h"

namespace orbis {

namespace {

// How long one turn of libmosquitto's loop may wait for traffic while the connection is being
// opened or closed. Once connected, waitForWork() does the waiting and the loop's turn does not.
constexpr int kLoopTimeoutMilliseconds = 1000;
constexpr int kKeepAliveSeconds = 60;
constexpr int kQoS = 1;
// Turns of the loop granted to a replaced connection to write its DISCONNECT before it is dropped.
constexpr int kClosingTurns = 3;

void initialiseLibrary() {
    static const bool initialised = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)initialised;
}

int connectionIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string topicList(const std::vector<std::string>& topics) {
    std::string text = "[";
    for (std::size_t i = 0; i < topics.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + topics[i] + "\"";
    }
    return text + "]";
}

ErrorPtr decodeError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ObjectDecoder::DecodeError& error) {
        return std::make_shared<ObjectDecoder::DecodeError>(error);
    } catch (const nlohmann::json::parse_error& error) {
        return std::make_shared<nlohmann::json::parse_error>(error);
    } catch (const std::exception& error) {
        return std::make_shared<std::runtime_error>(error.what());
    }
}

// Whether the socket's TCP connection failed before it was established. libmosquitto (2.0) does not
// tell: while its TLS handshake waits for the connection it takes the error of a refused connection
// for "try again", and its loop turns at once for ever. A refused socket polls as hung up and has no
// peer; one that is still connecting polls as nothing.
bool connectionFailed(int socket) {
    if (socket < 0) return false;
    pollfd entry{socket, POLLIN | POLLOUT, 0};
    if (::poll(&entry, 1, 0) != 1 || (entry.revents & (POLLHUP | POLLERR)) == 0) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 && errno == ENOTCONN;
}

}  // namespace

enum class ConnectionState { connecting, connected, disconnected };

struct MQTTClient::Connection {
    struct Callbacks {
        MessageCallback didReceiveMessage;
        std::function<void()> didConnect;
        std::function<void()> reconnect;
        std::function<void(ErrorPtr)> didDisconnect;
    };

    MQTTClient* client = nullptr;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    std::string clientId;
    Callbacks callbacks;

    std::atomic<ConnectionState> state{ConnectionState::connecting};

    // Guards `mosq` against being destroyed while another thread uses it, and `subscriptions`.
    // mosquitto_* calls made under it are libmosquitto's thread-safe ones.
    std::mutex mosqMutex;
    mosquitto* mosq = nullptr;
    SSL_CTX* sslContext = nullptr;
    std::map<int, std::vector<std::string>> subscriptions;  // SUBSCRIBE message id → topics
    std::atomic<bool> disconnectRequested{false};

    // Held while a handler runs; `current` turns false when a newer connection replaces this one
    // or the client goes, after which no handler of this connection runs.
    std::mutex dispatchMutex;
    bool current = true;

    // "MQTT" queue only.
    std::optional<bool> trustAnswer;
    bool disconnectReported = false;

    template <typename F>
    void dispatch(F&& handler) {
        std::lock_guard lock(dispatchMutex);
        if (current) handler();
    }

    void retire() {
        std::lock_guard lock(dispatchMutex);
        current = false;
    }

    // Marks the connection as one to close. The DISCONNECT itself is queued by sendDisconnect() or
    // close() on the "MQTT" queue, the only thread that drives the connection.
    void requestDisconnect() { disconnectRequested = true; }

    // On the "MQTT" queue: queues DISCONNECT, which the next turn of the network loop writes; the
    // end of the connection follows from the loop.
    void sendDisconnect() {
        std::lock_guard lock(mosqMutex);
        if (mosq != nullptr) mosquitto_disconnect(mosq);
    }

    void setState(ConnectionState next) {
        if (state.exchange(next) == next) return;
        const char* text = next == ConnectionState::connecting  ? "connecting"
                           : next == ConnectionState::connected ? "connected"
                                                                : "disconnected";
        dispatch([&] { client->didStateChange(*this, text); });
    }

    // What ended the connection: the pin check when it refused the broker, else libmosquitto's
    // error; none for the end of a requested disconnect.
    ErrorPtr endError(int rc) const {
        if (trustAnswer == false) {
            return std::make_shared<MQTTConnectionError>(MQTTConnectionError::Kind::certificateRejected, rc,
                                                         "the broker's certificate was rejected");
        }
        if (rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_NO_CONN && disconnectRequested)) return nullptr;
        return std::make_shared<MQTTConnectionError>(MQTTConnectionError::Kind::connectionFailed, rc,
                                                     mosquitto_strerror(rc));
    }

    bool isRetired() {
        std::lock_guard lock(dispatchMutex);
        return !current;
    }

    static Connection& of(void* userdata) { return *static_cast<Connection*>(userdata); }

    static void onConnect(mosquitto*, void* userdata, int result) {
        auto& self = of(userdata);
        if (result == 0) self.setState(ConnectionState::connected);
        self.dispatch([&] { self.client->didConnectAck(self, result); });
    }

    static void onDisconnect(mosquitto*, void* userdata, int rc) {
        auto& self = of(userdata);
        self.setState(ConnectionState::disconnected);
        if (self.disconnectReported) return;
        self.disconnectReported = true;
        const ErrorPtr error = self.endError(rc);
        self.dispatch([&] { self.client->didDisconnect(self, error); });
    }

    static void onSubscribe(mosquitto*, void* userdata, int mid, int, const int*) {
        auto& self = of(userdata);
        std::vector<std::string> topics;
        {
            std::lock_guard lock(self.mosqMutex);
            auto it = self.subscriptions.find(mid);
            if (it == self.subscriptions.end()) return;
            topics = std::move(it->second);
            self.subscriptions.erase(it);
        }
        self.dispatch([&] { self.client->didSubscribeTopics(self, topics); });
    }

    static void onUnsubscribe(mosquitto*, void* userdata, int) {
        auto& self = of(userdata);
        self.dispatch([&] { self.client->didUnsubscribeTopics(self, {}); });
    }

    static void onMessage(mosquitto*, void* userdata, const mosquitto_message* message) {
        auto& self = of(userdata);
        const std::string_view payload(static_cast<const char*>(message->payload),
                                       message->payload != nullptr ? static_cast<std::size_t>(message->payloadlen) : 0);
        self.dispatch([&] { self.client->didReceiveMessage(self, payload, message->mid); });
    }

    static void onLog(mosquitto*, void* userdata, int, const char* text) {
        auto& self = of(userdata);
        const std::string_view line(text != nullptr ? text : "");
        if (line.ends_with("sending PINGREQ")) {
            self.dispatch([&] { self.client->didPing(self); });
        } else if (line.ends_with("received PINGRESP")) {
            self.dispatch([&] { self.client->didReceivePong(self); });
        }
    }

    // OpenSSL's verify callback. Depths above 0 (the chain) pass; at depth 0 the trust handler's
    // answer for the broker's leaf alone decides, once per handshake.
    static int onVerify(int, X509_STORE_CTX* store) {
        if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl != nullptr ? static_cast<Connection*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), connectionIndex()))
                                    : nullptr;
        if (self == nullptr) return 0;
        if (!self->trustAnswer) {
            bool accepted = false;
            self->dispatch([&] { accepted = self->client->didReceiveTrust(*self, X509_STORE_CTX_get_current_cert(store)); });
            self->trustAnswer = accepted;
        }
        if (!*self->trustAnswer) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
            return 0;
        }
        return 1;
    }
};

MQTTClient::MQTTClient(std::optional<std::vector<std::string>> topics, CertificateLocator certificateLocator,
                       std::chrono::milliseconds idleTurn)
    : topics(std::move(topics)), certificateLocator_(std::move(certificateLocator)), idleTurn_(idleTurn) {
    initialiseLibrary();
}

void MQTTClient::wake() { wakeEvent_.wake(); }

void MQTTClient::waitForWork(Connection& connection) {
    const int socket = mosquitto_socket(connection.mosq);
    if (socket < 0) return;
    pollfd entries[2] = {
        {socket, static_cast<short>(POLLIN | (mosquitto_want_write(connection.mosq) ? POLLOUT : 0)), 0},
        {wakeEvent_.fd(), POLLIN, 0}};
    if (::poll(entries, 2, static_cast<int>(idleTurn_.count())) > 0 && (entries[1].revents & POLLIN) != 0) {
        wakeEvent_.drain();
    }
}

MQTTClient::~MQTTClient() {
    std::shared_ptr<Connection> last;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        last = std::move(current_);
    }
    if (last) {
        last->retire();
        last->requestDisconnect();
        queue_.async([this, last] { close(last); });
    }
    wake();
    // queue_ runs what is queued, then joins; pump() stops on `stopping_`.
}

std::shared_ptr<MQTTClient::Connection> MQTTClient::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void MQTTClient::connect(const std::string& host, std::uint16_t port, const std::string& username,
                         const std::string& password, const std::string& clientId) {
    auto next = std::make_shared<Connection>();
    next->client = this;
    next->host = host;
    next->port = port;
    next->username = username;
    next->password = password;
    next->clientId = clientId;
    next->callbacks = {didReceiveMessageCallback, didConnectCallback, reconnectCallback, didDisconnectCallback};

    std::shared_ptr<Connection> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(current_, next);
    }
    if (previous) {
        previous->retire();
        previous->requestDisconnect();
    }
    queue_.async([this, previous, next] {
        if (previous) close(previous);
        open(next);
    });
    wake();
}

void MQTTClient::disconnect() {
    auto connection = current();
    if (!connection) return;
    connection->requestDisconnect();
    // libmosquitto's own calls are not made while another thread runs the loop: a DISCONNECT queued
    // from here could be lost between two turns of it, and the broker would never see it.
    queue_.async([connection] { connection->sendDisconnect(); });
    wake();
}

bool MQTTClient::isConnected() const {
    auto connection = current();
    if (!connection) return false;
    const auto state = connection->state.load();
    return state == ConnectionState::connecting || state == ConnectionState::connected;
}

void MQTTClient::subscribe() {
    if (auto connection = current()) subscribeOn(*connection);
}

void MQTTClient::publish(AckMessage::Topic topic, const AckMessage::Payload& payload) {
    if (auto connection = current()) publishOn(*connection, topic, payload);
}

void MQTTClient::subscribeOn(Connection& connection) {
    if (!topics || topics->empty()) return;
    std::vector<char*> names;
    names.reserve(topics->size());
    for (const auto& topic : *topics) names.push_back(const_cast<char*>(topic.c_str()));
    std::lock_guard lock(connection.mosqMutex);
    if (connection.mosq == nullptr) return;
    int mid = 0;
    const int rc = mosquitto_subscribe_multiple(connection.mosq, &mid, static_cast<int>(names.size()), names.data(),
                                                kQoS, 0, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) connection.subscriptions[mid] = *topics;
    wake();
}

void MQTTClient::publishOn(Connection& connection, AckMessage::Topic topic, const AckMessage::Payload& payload) {
    std::string text;
    try {
        text = payload.encode();
    } catch (const std::exception& error) {
        LOG_ERROR(std::string("[MQTT] ACK Can't encode payload error: ") + error.what());
        return;
    }
    std::lock_guard lock(connection.mosqMutex);
    if (connection.mosq == nullptr) return;
    mosquitto_publish(connection.mosq, nullptr, AckMessage::rawValue(topic), static_cast<int>(text.size()),
                      text.data(), kQoS, false);
    wake();
}

void MQTTClient::open(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
    }
    if (c.isRetired()) return;  // replaced before it was opened: it never opens
    auto fail = [&](int rc) {
        c.state = ConnectionState::disconnected;
        c.disconnectReported = true;
        auto error = std::make_shared<MQTTConnectionError>(MQTTConnectionError::Kind::connectionFailed, rc,
                                                           mosquitto_strerror(rc));
        c.dispatch([&] { didDisconnect(c, error); });
    };

    mosquitto* mosq = mosquitto_new(c.clientId.c_str(), true, &c);
    if (mosq == nullptr) {
        fail(MOSQ_ERR_NOMEM);
        return;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        mosquitto_destroy(mosq);
        fail(MOSQ_ERR_TLS);
        return;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_ex_data(context, connectionIndex(), &c);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &Connection::onVerify);

    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_threaded_set(mosq, true);
    mosquitto_username_pw_set(mosq, c.username.c_str(), c.password.c_str());
    // Our context as it is: with defaults libmosquitto would install its own verification.
    mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, context);
    mosquitto_connect_callback_set(mosq, &Connection::onConnect);
    mosquitto_disconnect_callback_set(mosq, &Connection::onDisconnect);
    mosquitto_subscribe_callback_set(mosq, &Connection::onSubscribe);
    mosquitto_unsubscribe_callback_set(mosq, &Connection::onUnsubscribe);
    mosquitto_message_callback_set(mosq, &Connection::onMessage);
    mosquitto_log_callback_set(mosq, &Connection::onLog);

    bool disconnectRequested = false;
    {
        std::lock_guard lock(c.mosqMutex);
        c.mosq = mosq;
        c.sslContext = context;
        disconnectRequested = c.disconnectRequested.load();
    }
    if (disconnectRequested) {
        // disconnect() came before the connection was opened: it never opens.
        c.setState(ConnectionState::disconnected);
        c.disconnectReported = true;
        c.dispatch([&] { didDisconnect(c, nullptr); });
        close(connection);
        return;
    }
    c.dispatch([&] { didStateChange(c, "connecting"); });
    const int rc = mosquitto_connect_async(mosq, c.host.c_str(), c.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        end(connection, rc);
        return;
    }
    queue_.async([this, connection] { pump(connection); });
}

void MQTTClient::pump(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.mosq == nullptr) return;  // closed meanwhile
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || current_ != connection) return;  // close() is queued for it
    }
    if (c.state == ConnectionState::connecting && connectionFailed(mosquitto_socket(c.mosq))) {
        end(connection, MOSQ_ERR_CONN_REFUSED);
        return;
    }
    // Connected, the thread sleeps until there is something to do; the turn of the loop then does
    // it without waiting again (and looks at the keep-alive).
    const bool connected = c.state == ConnectionState::connected;
    if (connected) waitForWork(c);
    const int rc = mosquitto_loop(c.mosq, connected ? 0 : kLoopTimeoutMilliseconds, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
        end(connection, rc);
        return;
    }
    queue_.async([this, connection] { pump(connection); });
}

// The connection ended by itself (or by disconnect()): report it once, then drop it.
void MQTTClient::end(const std::shared_ptr<Connection>& connection, int rc) {
    Connection& c = *connection;
    c.setState(ConnectionState::disconnected);
    if (!c.disconnectReported) {
        c.disconnectReported = true;
        const ErrorPtr error = c.endError(rc);
        c.dispatch([&] { didDisconnect(c, error); });
    }
    close(connection);
}

// Sends DISCONNECT when the connection is still open, lets the loop write it, then frees it.
void MQTTClient::close(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.mosq == nullptr) return;
    if (mosquitto_socket(c.mosq) >= 0) {
        mosquitto_disconnect(c.mosq);
        for (int turn = 0; turn < kClosingTurns && mosquitto_socket(c.mosq) >= 0; ++turn) {
            if (mosquitto_loop(c.mosq, kLoopTimeoutMilliseconds, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }
    c.state = ConnectionState::disconnected;
    std::lock_guard lock(c.mosqMutex);
    mosquitto_destroy(c.mosq);
    c.mosq = nullptr;
    SSL_CTX_free(c.sslContext);
    c.sslContext = nullptr;
}

void MQTTClient::didConnectAck(Connection& connection, int result) {
    switch (result) {
        case 0:
            LOG_INFO("[MQTT] Did connect");
            if (connection.callbacks.didConnect) platform::runGuarded(connection.callbacks.didConnect, "MQTT didConnect");
            subscribeOn(connection);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            LOG_INFO("[MQTT] Failed to connect");
            if (connection.callbacks.reconnect) platform::runGuarded(connection.callbacks.reconnect, "MQTT reconnect");
            break;
        default:
            LOG_ERROR(std::string("[MQTT] Connect ack error: ") + mosquitto_connack_string(result));
            break;
    }
}

void MQTTClient::didDisconnect(Connection& connection, ErrorPtr error) {
    if (error) {
        LOG_INFO(std::string("[MQTT] didDisconnect with error: ") + error->what());
    } else {
        LOG_INFO("[MQTT] didDisconnect");
    }
    if (connection.callbacks.didDisconnect) {
        platform::runGuarded([&] { connection.callbacks.didDisconnect(error); }, "MQTT didDisconnect");
    }
}

void MQTTClient::didSubscribeTopics(Connection&, const std::vector<std::string>& topics) {
    LOG_INFO("[MQTT] didSubscribeTopics to: " + topicList(topics));
}

void MQTTClient::didUnsubscribeTopics(Connection&, const std::vector<std::string>& topics) {
    LOG_INFO("[MQTT] didUnsubscribeTopics to: " + topicList(topics));
}

void MQTTClient::didStateChange(Connection&, const char* state) {
    LOG_INFO(std::string("[MQTT] didStateChange ") + state);
}

void MQTTClient::didPing(Connection&) { LOG_INFO("[MQTT] Keep alive. Sent ping"); }

void MQTTClient::didReceivePong(Connection&) { LOG_INFO("[MQTT] Keep alive. Received pong"); }

void MQTTClient::didReceiveMessage(Connection& connection, std::string_view payload, int) {
    const auto text = utf8Text(payload);
    LOG_INFO("[MQTT] Did receive message " + (text ? *text : std::string("<none>")));
    std::optional<MQTTNotification> notification;
    try {
        notification = MQTTNotification::decodePayload(payload);
    } catch (const std::exception& failure) {
        LOG_INFO(std::string("[MQTT] Did receive error: ") + failure.what());
        auto error = decodeError(std::current_exception());
        if (connection.callbacks.didReceiveMessage) {
            platform::runGuarded([&] { connection.callbacks.didReceiveMessage(std::nullopt, error); },
                                 "MQTT didReceiveMessage");
        }
        return;
    }
    const std::string messageID = notification->message.data.metadata.messageID;
    if (connection.callbacks.didReceiveMessage) {
        platform::runGuarded([&] { connection.callbacks.didReceiveMessage(std::move(notification), nullptr); },
                             "MQTT didReceiveMessage");
    }
    publishOn(connection, AckMessage::Topic::delivered, AckMessage::Payload{messageID, std::nullopt});
}

bool MQTTClient::didReceiveTrust(Connection&, const X509* serverCertificate) {
    const auto path = certificateLocator_ ? certificateLocator_() : std::nullopt;
    if (!path) {
        LOG_INFO("[MQTT] Failed to get certificate's path");
        return false;
    }
    LOG_INFO("[MQTT] Validating PX server's certificate");
    bool accepted = false;
    validator.validate(*path, serverCertificate, [&](bool result) { accepted = result; });
    return accepted;
}

}  // namespace orbis
