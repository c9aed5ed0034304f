#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MQTT/MQTTClient.h"
#include "MQTT/MQTTServiceDataSource.h"
#include "Shared/Retrier.h"
#include "time/Scheduler.h"

namespace orbis {

// The connection cycle of the push channel: opt in with the backend for the broker's address and
// credentials, connect the client with them, and start over when that fails.
//
// Everything of the cycle (isConnecting, the retry count, the hooks, what the client is given)
// lives on the main queue: connect() called elsewhere (a retry, a hook) hops there, and so do the
// client's connect, refusal and drop events. Only the message hook runs on the client's thread,
// before the message is acknowledged.
//
// - connect() while an opt-in is outstanding does nothing. A failed opt-in ("[MQTT] OptIn failed.
//   No credentials or UID. Retrying...") or one without host, port, user name or password ("[MQTT]
//   OptIn failed. Incomplete credentials. Retrying...") is tried again after the retry policy's
//   delays (1...15, 15...30, 30...60 s), then no more until connect() is called from elsewhere.
// - A complete opt-in resets the count, hands the hooks as they are at that moment to the client
//   and connects it (closing any previous connection).
// - A connection that ends before the broker accepted it (a refusal with CONNACK 2 to 5, a broker
//   that cannot be reached, a failed handshake) logs "[MQTT] Reconnect" and opts in again after the
//   retry policy's delays, counting the consecutive failed connections, so that a broker that keeps
//   refusing is not asked again at once, for ever.
// - A connection that the broker drops within kShortLivedConnection of accepting it counts as a
//   failed connection as well ("[MQTT] Connection dropped right after it was accepted", then as
//   above; the count goes on from where the acceptance had cleared it). So a broker that accepts
//   and drops every connection is asked a few times a minute, not as fast as the client can
//   connect.
// - A connection that ends later reaches the didDisconnect hook (whose owner reconnects at once);
//   so does the end of a disconnect() in every case.
class MQTTService final : public std::enable_shared_from_this<MQTTService> {
  public:
    // A connection dropped sooner than this after its acceptance is a failed one.
    static constexpr std::chrono::seconds kShortLivedConnection{10};

    struct Environment {
        platform::Scheduler& scheduler = platform::Scheduler::system();
        std::shared_ptr<const RetryPolicyType> retryPolicy = std::make_shared<const RetryPolicy>(RetryPolicy::standard());
    };

    // Makes the service with its retrier (setUpRetrier()); nothing connects yet.
    static std::shared_ptr<MQTTService> make(std::shared_ptr<MQTTServiceDataSource> dataSource,
                                             std::shared_ptr<MQTTClient> client, Environment environment);
    static std::shared_ptr<MQTTService> make(std::shared_ptr<MQTTServiceDataSource> dataSource,
                                             std::shared_ptr<MQTTClient> client);
    ~MQTTService();
    MQTTService(const MQTTService&) = delete;
    MQTTService& operator=(const MQTTService&) = delete;

    const std::shared_ptr<MQTTServiceDataSource> dataSource;
    const std::shared_ptr<MQTTClient> client;

    // Hooks, written on the main queue before connect(); copied to the client at each complete
    // opt-in. didReceiveMessage runs on the client's thread; didConnect and didDisconnect on the
    // main queue.
    MQTTClient::MessageCallback didReceiveMessage;
    std::function<void()> didConnect;
    std::function<void(ErrorPtr)> didDisconnect;

    void setUpRetrier();
    void connect();
    // "[MQTT] Disconnecting...", resets the retry count and closes the client's connection, if any.
    // An opt-in still outstanding is voided (its answer connects nothing) and so is a retry already
    // scheduled: after a log-out nothing connects with the old member's client identifier.
    void disconnect();
    // The broker refused the current connection: "[MQTT] Reconnect", then a new opt-in after the
    // retry policy's delay for the number of consecutive refusals.
    void reconnectCallback();

    // Main queue.
    bool isConnecting() const { return isConnecting_; }
    RetrierType& retrier() const { return *retrier_; }

  private:
    MQTTService(std::shared_ptr<MQTTServiceDataSource> dataSource, std::shared_ptr<MQTTClient> client,
                Environment environment);

    void optInDidComplete(std::optional<std::string> clientId, std::shared_ptr<MQTTOptInResponse> response);
    void connectClient(const std::string& host, std::uint16_t port, const std::string& username,
                       const std::string& password, const std::string& clientId);
    // Runs `work` on the main queue with the service, when it still exists and `generation` is
    // still the current connection's.
    static void onMain(const std::weak_ptr<MQTTService>& weak, std::uint64_t generation,
                       std::function<void(MQTTService&)> work, bool anyGeneration = false);
    void connectionAccepted(const std::function<void()>& hook);
    void connectionEnded(const ErrorPtr& error, const std::function<void(ErrorPtr)>& hook);

    Environment environment_;
    std::unique_ptr<Retrier> retrier_;
    bool isConnecting_ = false;
    // Moved on by disconnect(): opt-in answers and retries of an earlier cycle are dropped.
    std::uint64_t cycle_ = 0;
    // The connection the client was last given; events of older ones are dropped.
    std::uint64_t generation_ = 0;
    bool accepted_ = false;
    platform::TimePoint acceptedAt_;
    bool refusalReported_ = false;
    int failedConnections_ = 0;
    int failedBeforeAcceptance_ = 0;
};

}  // namespace orbis
