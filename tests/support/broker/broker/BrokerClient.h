#pragma once

// The backend's side of the push channel in tests: a libmosquitto client (MQTT 3.1.1 over TLS,
// trusting the broker's test CA, host name checked) that publishes events and subscribes to the
// application's acknowledgements. Its network loop runs on libmosquitto's own thread; every wait
// is for a condition, bounded by a limit.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace orbis::testsupport {

class Broker;

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retained = false;
};

class BrokerClient {
  public:
    // Connects as `username` and waits for the broker's CONNACK; throws std::runtime_error when
    // the connection is not accepted.
    BrokerClient(const Broker& broker, const std::string& clientId, const std::string& username,
                 const std::string& password);
    // The same for a broker started elsewhere (another process): its loopback port and the CA
    // file its certificate chains to.
    BrokerClient(int port, const std::filesystem::path& caCertificateFile, const std::string& clientId,
                 const std::string& username, const std::string& password);
    ~BrokerClient();
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Subscribes and waits for the SUBACK.
    void subscribe(const std::string& topic, int qos);
    // Publishes and, at QoS 1 or 2, waits until the broker has it.
    void publish(const std::string& topic, const std::string& payload, int qos = 1, bool retain = false);

    // Waits until `count` messages have arrived; false when the limit passes first.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::vector<ReceivedMessage> messages() const;

  private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int mid, int, const int*);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds limit);

    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int connackCode_ = -1;
    std::vector<int> completed_;  // acknowledged SUBSCRIBE and PUBLISH message ids
    std::vector<ReceivedMessage> messages_;
};

}  // namespace orbis::testsupport
