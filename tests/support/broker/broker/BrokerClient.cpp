/*
 * Turns libmosquitto's callbacks into calls that block until the broker has answered. The static
 * callbacks run on the library's network thread; they record the CONNACK code, acknowledged
 * message ids and received messages under the mutex, then signal the condition variable. The
 * test's thread sends a request and sleeps in waitFor until the recorded state fits. The callbacks
 * must be set before connecting, and the network thread must end before the handle is destroyed.
 */
#include "broker/BrokerClient.h"

#include <algorithm>
#include <stdexcept>

#include <mosquitto.h>

#include "broker/Broker.h"

namespace orbis::testsupport {

namespace {
constexpr auto kLimit = std::chrono::seconds(10);

void check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("BrokerClient: " + what + ": " + mosquitto_strerror(rc));
}
}  // namespace

template <typename Condition>
bool BrokerClient::waitFor(Condition condition, std::chrono::milliseconds limit) {
    // The condition runs with the mutex held, so it may read the recorded state directly. It is
    // tested before sleeping too: an acknowledgement that came in before the wait began is found,
    // not missed.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, condition);
}

BrokerClient::BrokerClient(const Broker& broker, const std::string& clientId, const std::string& username,
                           const std::string& password)
    : BrokerClient(broker.port(), broker.caCertificateFile(), clientId, username, password) {}

BrokerClient::BrokerClient(int port, const std::filesystem::path& caCertificateFile, const std::string& clientId,
                           const std::string& username, const std::string& password) {
    mosquitto_lib_init();
    // The true asks for a clean session, so nothing is left over from an earlier connection under
    // the same id. The this pointer comes back as the self argument of the callbacks.
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (mosq_ == nullptr) throw std::runtime_error("BrokerClient: mosquitto_new failed");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &BrokerClient::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &BrokerClient::onSubscribe);
    mosquitto_publish_callback_set(mosq_, &BrokerClient::onPublish);
    mosquitto_message_callback_set(mosq_, &BrokerClient::onMessage);
    check(mosquitto_username_pw_set(mosq_, username.c_str(), password.c_str()), "credentials");
    check(mosquitto_tls_set(mosq_, caCertificateFile.c_str(), nullptr, nullptr, nullptr, nullptr), "TLS");
    // Connect first, then start the loop thread: a loop started before the connection exists
    // races the connect with its own reconnect.
    check(mosquitto_connect(mosq_, "127.0.0.1", port, 60), "connect");
    check(mosquitto_loop_start(mosq_), "loop");
    // The code starts at -1, so 0 or more means that the CONNACK came, and 0 alone is acceptance.
    // A -1 in the message below means that none came in time.
    if (!waitFor([&] { return connackCode_ >= 0; }, kLimit) || connackCode_ != 0) {
        throw std::runtime_error("BrokerClient: not accepted by the broker (CONNACK " + std::to_string(connackCode_) +
                                 ")");
    }
}

BrokerClient::~BrokerClient() {
    // The order matters: with false, mosquitto_loop_stop waits for the network thread, which ends
    // because of the disconnect. After that no callback can touch this object, and the handle can
    // be freed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void BrokerClient::subscribe(const std::string& topic, int qos) {
    int mid = 0;
    check(mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos), "subscribe");
    if (!waitFor([&] { return std::count(completed_.begin(), completed_.end(), mid) > 0; }, kLimit)) {
        throw std::runtime_error("BrokerClient: no SUBACK for " + topic);
    }
}

void BrokerClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int mid = 0;
    check(mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain),
          "publish");
    // At QoS 0 the broker sends no acknowledgement, so the call returns once the library has taken
    // the message.
    if (qos > 0 && !waitFor([&] { return std::count(completed_.begin(), completed_.end(), mid) > 0; }, kLimit)) {
        throw std::runtime_error("BrokerClient: publish on " + topic + " not acknowledged");
    }
}

bool BrokerClient::waitForMessages(std::size_t count, std::chrono::milliseconds limit) {
    return waitFor([&] { return messages_.size() >= count; }, limit);
}

std::vector<ReceivedMessage> BrokerClient::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void BrokerClient::onConnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<BrokerClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->connackCode_ = rc;
    client->changed_.notify_all();
}

void BrokerClient::onSubscribe(mosquitto*, void* self, int mid, int, const int*) {
    auto* client = static_cast<BrokerClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->completed_.push_back(mid);
    client->changed_.notify_all();
}

void BrokerClient::onPublish(mosquitto*, void* self, int mid) {
    auto* client = static_cast<BrokerClient*>(self);
    std::lock_guard lock(client->mutex_);
    client->completed_.push_back(mid);
    client->changed_.notify_all();
}

void BrokerClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<BrokerClient*>(self);
    std::lock_guard lock(client->mutex_);
    // Copies topic and payload, because libmosquitto frees the message after the callback returns.
    // The explicit length lets zero bytes in the payload survive.
    client->messages_.push_back({message->topic,
                                 std::string(static_cast<const char*>(message->payload),
                                             static_cast<std::size_t>(message->payloadlen)),
                                 message->qos, message->retain});
    client->changed_.notify_all();
}

}  // namespace orbis::testsupport
