#include "MQTT/MQTTService.h"

#include "Logger/AppLogger.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {

std::shared_ptr<MQTTService> MQTTService::make(std::shared_ptr<MQTTServiceDataSource> dataSource,
                                               std::shared_ptr<MQTTClient> client, Environment environment) {
    std::shared_ptr<MQTTService> service(new MQTTService(std::move(dataSource), std::move(client), std::move(environment)));
    service->setUpRetrier();
    return service;
}

std::shared_ptr<MQTTService> MQTTService::make(std::shared_ptr<MQTTServiceDataSource> dataSource,
                                               std::shared_ptr<MQTTClient> client) {
    return make(std::move(dataSource), std::move(client), Environment{});
}

MQTTService::MQTTService(std::shared_ptr<MQTTServiceDataSource> dataSource, std::shared_ptr<MQTTClient> client,
                         Environment environment)
    : dataSource(std::move(dataSource)), client(std::move(client)), environment_(std::move(environment)) {}

MQTTService::~MQTTService() = default;

void MQTTService::setUpRetrier() {
    // A run, once scheduled, cannot be taken back: it carries the cycle it was made in and does
    // nothing in a later one.
    std::weak_ptr<MQTTService> weak = weak_from_this();
    retrier_ = std::make_unique<Retrier>(
        0, environment_.retryPolicy,
        [weak, cycle = cycle_] {
            platform::DispatchQueue::main().async([weak, cycle] {
                auto self = weak.lock();
                if (self && self->cycle_ == cycle) self->connect();
            });
        },
        environment_.scheduler);
}

void MQTTService::connect() {
    if (!platform::DispatchQueue::isMainThread()) {
        std::weak_ptr<MQTTService> weak = weak_from_this();
        platform::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->connect();
        });
        return;
    }
    if (isConnecting_) return;
    isConnecting_ = true;
    LOG_INFO("[MQTT] Trying to connect...");
    std::weak_ptr<MQTTService> weak = weak_from_this();
    dataSource->optIn([weak, cycle = cycle_](std::optional<std::string> clientId,
                                             std::shared_ptr<MQTTOptInResponse> response) {
        auto complete = [weak, cycle, clientId = std::move(clientId), response = std::move(response)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (self->cycle_ != cycle) {
                LOG_INFO("[MQTT] OptIn answer dropped: disconnected meanwhile");
                return;
            }
            self->optInDidComplete(std::move(clientId), std::move(response));
        };
        if (platform::DispatchQueue::isMainThread()) {
            complete();
        } else {
            platform::DispatchQueue::main().async(std::move(complete));
        }
    });
}

void MQTTService::optInDidComplete(std::optional<std::string> clientId, std::shared_ptr<MQTTOptInResponse> response) {
    isConnecting_ = false;
    if (!clientId || !response) {
        LOG_INFO("[MQTT] OptIn failed. No credentials or UID. Retrying...");
        retrier_->retry();
        return;
    }
    if (!response->host || !response->port || !response->username || !response->password) {
        LOG_INFO("[MQTT] OptIn failed. Incomplete credentials. Retrying...");
        retrier_->retry();
        return;
    }
    retrier_->setAttempt(0);
    connectClient(*response->host, *response->port, *response->username, *response->password, *clientId);
}

void MQTTService::connectClient(const std::string& host, std::uint16_t port, const std::string& username,
                                const std::string& password, const std::string& clientId) {
    const std::uint64_t generation = ++generation_;
    accepted_ = false;
    refusalReported_ = false;
    // The hooks as they are now; a hook changed later reaches the client at the next opt-in.
    client->didReceiveMessageCallback = didReceiveMessage;
    std::weak_ptr<MQTTService> weak = weak_from_this();
    client->didConnectCallback = [weak, generation, hook = didConnect] {
        onMain(weak, generation, [hook](MQTTService& self) { self.connectionAccepted(hook); });
    };
    client->reconnectCallback = [weak, generation] {
        onMain(weak, generation, [](MQTTService& self) {
            self.refusalReported_ = true;
            self.reconnectCallback();
        });
    };
    client->didDisconnectCallback = [weak, generation, hook = didDisconnect](ErrorPtr error) {
        // The end of a requested disconnect always reaches the hook, so that its owner learns it
        // even when a newer connection started meanwhile.
        onMain(
            weak, generation, [hook, error](MQTTService& self) { self.connectionEnded(error, hook); }, error == nullptr);
    };
    client->connect(host, port, username, password, clientId);
}

void MQTTService::onMain(const std::weak_ptr<MQTTService>& weak, std::uint64_t generation,
                         std::function<void(MQTTService&)> work, bool anyGeneration) {
    platform::DispatchQueue::main().async([weak, generation, work = std::move(work), anyGeneration] {
        auto self = weak.lock();
        if (!self || (!anyGeneration && generation != self->generation_)) return;
        work(*self);
    });
}

void MQTTService::connectionAccepted(const std::function<void()>& hook) {
    accepted_ = true;
    acceptedAt_ = environment_.scheduler.now();
    // Kept for a drop that follows at once: a broker that accepts and drops is a failing broker.
    failedBeforeAcceptance_ = failedConnections_;
    failedConnections_ = 0;
    if (hook) hook();
}

void MQTTService::connectionEnded(const ErrorPtr& error, const std::function<void(ErrorPtr)>& hook) {
    if (error && !accepted_) {
        // Never accepted: the broker is not worth asking again at once.
        if (!refusalReported_) {
            refusalReported_ = true;
            reconnectCallback();
        }
        return;
    }
    if (error && environment_.scheduler.now() - acceptedAt_ < kShortLivedConnection) {
        // Dropped right after the acceptance: wait as after a refusal, not reconnect at once.
        LOG_INFO("[MQTT] Connection dropped right after it was accepted");
        refusalReported_ = true;
        failedConnections_ = failedBeforeAcceptance_;
        reconnectCallback();
        return;
    }
    if (hook) hook(error);
}

void MQTTService::reconnectCallback() {
    LOG_INFO("[MQTT] Reconnect");
    ++failedConnections_;
    retrier_->setAttempt(failedConnections_ - 1);
    retrier_->retry();
}

void MQTTService::disconnect() {
    LOG_INFO("[MQTT] Disconnecting...");
    ++cycle_;
    ++generation_;  // the closing connection's events, but for the report of its end, are dropped
    isConnecting_ = false;
    setUpRetrier();  // a new retrier for the new cycle, its count at 0
    failedConnections_ = 0;
    client->disconnect();
}

}  // namespace orbis
