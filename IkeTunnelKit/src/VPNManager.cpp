/*
 * Turns connect, disconnect and profile requests into calls on the profile manager and reports the
 * resulting state to a delegate. The state handler is told of an intended flow before the request
 * goes out, and its callbacks come back here as state changes and flow results. state_ is empty
 * until the first state report, and connects made before that wait in a task queue. While
 * isConnecting_ is set, reports name the server in currentConfig_ rather than the saved one.
 * Request callbacks hold weak references, so a pending request does not keep this object alive.
 */
#include "IkeTunnelKit/VPNManager.h"

#include <ctime>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"

namespace IkeTunnelKit {
namespace {

void info(const std::string& text) {
    IkeTunnelKitConfiguration::info(kLogPrefix + text);
}
void error(const std::string& text) {
    IkeTunnelKitConfiguration::error(kLogPrefix + text);
}

std::string text(const VPNOperationError& e) {
    return e.description;
}

std::string optionalText(const std::optional<std::string>& value) {
    return value ? *value : "nil";
}

std::string dateText(platform::TimePoint t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // gmtime_r yields UTC, which is what makes the literal +0000 below correct. With a four-digit
    // year the text takes 25 characters and fits the buffer.
    gmtime_r(&seconds, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// A reconnect counts as a connect. A null flow gives false, since a dynamic_cast of a null pointer
// is null.
bool isConnectFlow(const std::shared_ptr<VPNStateFlow>& flow) {
    return dynamic_cast<const ConnectVPNStateFlow*>(flow.get()) != nullptr ||
           dynamic_cast<const ReconnectVPNStateFlow*>(flow.get()) != nullptr;
}

std::string flowText(const std::shared_ptr<VPNStateFlow>& flow) {
    return flow ? flow->description() : "nil";
}

}  // namespace

std::string VPNManagerState::description() const {
    std::string out = "VPNManagerState(serverAddress: " + optionalText(serverAddress) +
                      ", tag: " + optionalText(tag) + ", vpnState: " + std::string(caseName(vpnState)) +
                      ", connectedDate: " + (connectedDate ? dateText(*connectedDate) : "nil") + ", error: ";
    out += error ? error->domain + " " + std::to_string(error->code) + " " + error->description : "nil";
    return out + ")";
}

VPNManager::VPNManager(std::shared_ptr<NEVPNManagerProtocol> manager) : manager_(std::move(manager)) {}

std::shared_ptr<VPNManager> VPNManager::make(std::shared_ptr<NEVPNManagerProtocol> manager,
                                             platform::Scheduler* scheduler) {
    if (!manager) throw std::invalid_argument("VPNManager needs a profile manager");
    // Wiring is done here and not in the constructor, because the delegate and the weak reference
    // need a shared_ptr that already owns the object.
    std::shared_ptr<VPNManager> engine(new VPNManager(manager));
    engine->stateHandler_ = VPNStateHandler::make(manager, scheduler);
    // Set before the load starts, so that state changes caused by the load find a delegate.
    engine->stateHandler_->setDelegate(engine);
    // Only a failure is handled here; after a successful load the state arrives through the state
    // handler.
    manager->loadFromPreferences([weak = std::weak_ptr(engine)](std::optional<VPNOperationError> e) {
        if (e) handleError(weak, *e);
    });
    return engine;
}

// An error that arrives after the object is gone is dropped.
void VPNManager::handleError(const std::weak_ptr<VPNManager>& weak, const VPNOperationError& e) {
    if (auto self = weak.lock()) self->stateHandler_->handleError(e);
}

void VPNManager::isVPNProfileSet(std::function<void(bool)> completion) {
    manager_->profileExists([completion = std::move(completion)](bool exists) {
        if (completion) completion(exists);
    });
}

void VPNManager::createProfile(const VPNConfig& config, OnSuccess onSuccess, OnFailure onFailure) {
    info("Will create profile");
    manager_->createProfile(
        config,
        [onSuccess] {
            info("Did create profile");
            if (onSuccess) onSuccess();
        },
        [weak = weak_from_this(), onFailure](const VPNOperationError& e) {
            error("Failed to create profile with error: " + text(e));
            // The state handler learns of the error before the caller does, so onFailure runs with
            // that already dealt with. The caller is told even when this object no longer exists.
            handleError(weak, e);
            if (onFailure) onFailure(e);
        });
}

void VPNManager::set(const VPNConfig& config, OnDemandRules onDemandRules, bool enableOnDemand) {
    info("Will save new config");
    manager_->set(
        config, std::move(onDemandRules), enableOnDemand, [] { info("Did save new config"); },
        [](const VPNOperationError& e) { error("Failed to save new config with error: " + text(e)); });
}

void VPNManager::set(OnDemandRules onDemandRules, bool enableOnDemand) {
    info("Will set on demand rules");
    manager_->setOnDemandRules(
        std::move(onDemandRules), enableOnDemand, [] { info("Did set on demand rules"); },
        [weak = weak_from_this()](const VPNOperationError& e) {
            error("Failed to set on demand rules with error:" + text(e));
            handleError(weak, e);
        });
}

void VPNManager::deleteProfile() {
    info("Will delete profile");
    // Announced before the request, so that status changes caused by the deletion meet the flow
    // that expects them.
    stateHandler_->willDeleteProfile();
    manager_->deleteProfile([] { info("Did delete profile"); },
                            [weak = weak_from_this()](const VPNOperationError& e) {
                                error("Failed to delete profile with error: " + text(e));
                                handleError(weak, e);
                            });
}

void VPNManager::disconnect(bool disableOnDemand) {
    info("Will disconnect");
    stateHandler_->willDisconnect();
    manager_->disconnect(
        disableOnDemand,
        [weak = weak_from_this()] {
            info("Did disconnect");
            // Marks the end of the request only; the tunnel's actual disconnection is a separate
            // event, as the stop call does not wait for it.
            if (auto self = weak.lock()) self->stateHandler_->disconnectRequestDone();
        },
        [weak = weak_from_this()](const VPNOperationError& e) {
            error("Did fail to disconnect with " + text(e));
            handleError(weak, e);
        });
}

void VPNManager::startConnection(const VPNConfig& config, const OnDemandRules& onDemandRules) {
    manager_->connect(
        config, onDemandRules, [] { info("Did start connection"); },
        [weak = weak_from_this()](const VPNOperationError& e) {
            error("Did fail to start connection with error: " + text(e));
            handleError(weak, e);
        });
}

// withFlow tells whether a connect flow must still be opened once the tunnel is down. A reconnect
// has already announced its flow and passes false; a connect made during a disconnection has none
// yet and passes true.
void VPNManager::scheduleConnect(const VPNConfig& config, const OnDemandRules& onDemandRules, bool withFlow) {
    info("Will schedule connect to " + config.serverIp + " once VPN disconnects from current server");
    // The config and rules are captured by value, so the scheduled connect uses what was asked for
    // at this moment.
    stateHandler_->setOnDisconnected([weak = weak_from_this(), config, onDemandRules, withFlow] {
        info("Did disconnect from the last server. Starting scheduled connect to " + config.serverIp);
        if (withFlow) {
            if (auto self = weak.lock()) self->stateHandler_->willConnect();
        }
        if (auto self = weak.lock()) self->startConnection(config, onDemandRules);
    });
}

void VPNManager::connect(const VPNConfig& config, OnDemandRules onDemandRules) {
    info("Will connect to " + config.serverIp);
    if (!state_) {
        info("Delaying connect because VPNManager is not fully loaded yet");
        onVPNManagerDidInitializeQueue_.appendTask(
            [weak = weak_from_this(), config, onDemandRules](TasksQueue::Completion completion) {
                info("Will start delayed connection to " + config.serverIp);
                // Posted to the main queue so that connect does not run inside the setState call
                // that starts the task queue.
                platform::DispatchQueue::main().async([weak, config, onDemandRules] {
                    if (auto self = weak.lock()) self->connect(config, onDemandRules);
                });
                // Called without waiting for the connection, so the queue orders the posts and not
                // the connections: two early connects are both posted, the first one first.
                completion();
            });
        return;
    }
    // Set along with the config before a flow begins, so that the first state report already names
    // the new server.
    isConnecting_ = true;
    currentConfig_ = config;
    switch (state_->vpnState) {
        case VPNState::connected:
        case VPNState::connecting:
            info("VPN is currently connected. Will try to reconnect");
            // The reconnect is announced first, so the disconnection that follows is seen as part
            // of it.
            stateHandler_->willReconnect();
            info("Will disconnect from current server");
            manager_->disconnect(
                true, [] { info("Did disconnect from current server"); },
                [weak = weak_from_this()](const VPNOperationError& e) {
                    error("Did fail to disconnect with error: " + text(e));
                    handleError(weak, e);
                });
            scheduleConnect(config, onDemandRules, false);
            return;
        case VPNState::disconnecting:
            info("VPN is currently disconnecting");
            scheduleConnect(config, onDemandRules, true);
            return;
        case VPNState::disconnected:
        case VPNState::invalid:
        case VPNState::reasserting:
        case VPNState::error:
            info("VPN is currently diconnected. Will try to connect to " + config.serverIp);
            stateHandler_->willConnect();
            startConnection(config, onDemandRules);
            return;
    }
}

void VPNManager::setState(VPNManagerState state) {
    state_ = std::move(state);
    info("VPN state did change to: " + state_->description());
    // The delegate hears of the new state before waiting connects are released.
    if (auto d = delegate_.lock()) d->vpnManagerStateChange(*state_);
    // An invalid state leaves waiting connects in place. If the first report is invalid and the
    // second disconnected, they start on the second.
    if (state_ && state_->vpnState != VPNState::invalid && !onVPNManagerDidInitializeQueue_.isEmpty()) {
        onVPNManagerDidInitializeQueue_.start();
    }
}

void VPNManager::onVPNStateDidChange(VPNState vpnState, const std::optional<VPNOperationError>& e) {
    VPNManagerState next;
    // While connecting from server A to server B, the saved profile may still name A, so B is
    // taken from the pending config. After the flow ends, the saved profile is the source again,
    // with its local identifier as the tag.
    if (isConnecting_ && currentConfig_) {
        next.serverAddress = currentConfig_->serverIp;
        next.tag = currentConfig_->tag;
    } else if (auto saved = manager_->protocolConfiguration()) {
        next.serverAddress = saved->serverAddress;
        next.tag = saved->localIdentifier;
    }
    next.vpnState = vpnState;
    next.connectedDate = manager_->connectedDate();
    next.error = e;
    setState(std::move(next));
}

void VPNManager::connectDidFail() {
    error("VPN did fail to connect");
    // Cleared before the delegate is called, since the delegate may call connect() again from its
    // callback and clearing afterwards would undo the flag set there.
    isConnecting_ = false;
    if (auto d = delegate_.lock()) d->vpnManagerDidFailToConnect();
}

void VPNManager::onCurrentFlowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) {
    info("Flow: " + flowText(flow) + " did finish");
    // Other flows, such as a plain disconnect, leave the flag alone, so they do not change which
    // server is reported.
    if (isConnectFlow(flow)) isConnecting_ = false;
}

void VPNManager::onCurrentFlowDidFail(const std::shared_ptr<VPNStateFlow>& flow) {
    info("Flow: " + flowText(flow) + " did fail");
    if (isConnectFlow(flow)) connectDidFail();
}

// For a connect or reconnect, a timeout has the same result as a failure: the flag is cleared and
// the delegate is told.
void VPNManager::onCurrentFlowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) {
    info("Flow: " + flowText(flow) + " did time out");
    if (isConnectFlow(flow)) connectDidFail();
}

}  // namespace IkeTunnelKit
