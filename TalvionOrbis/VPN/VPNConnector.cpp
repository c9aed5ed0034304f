/*
 * Drives a connect run as a chain of tries. A start checks its preconditions, stores the lists and
 * credentials, prepares the policy and makes the first try; after that the run advances only when
 * a failed try is reported or a rest timer fires. The policy decides the technology of each try
 * and the rotator the server within it. A run ends on a connect, a stop or an error while picking
 * a server, and each of these cancels a pending rest and tells the delegate.
 */
#include "VPN/VPNConnector.h"

#include <algorithm>

#include "VPN/VPNErrorException.h"
#include "VPN/VPNWrapper.h"
#include "dispatch/DispatchQueue.h"

// Entry checks, in order: a member, server lists, the network (when a monitor exists), the VPN
// service, its expiry, the VPN credentials. Each failure throws to the caller and changes nothing
// here, so a run already in progress goes on. Only a failed policy (no technology of the lists in
// it) comes after the run's lists and credentials were replaced: the run in progress then ends
// with noAvailableServers at its next try.

namespace orbis {

using BackendClientKit::ServerProtocol;

namespace {
std::string describe(const std::optional<Server>& server) { return server ? server->description() : "<nil>"; }

// Identifies a server within a pass. Servers with equal keys count as one.
std::string passKey(const Server& server) { return std::to_string(server.bundleId()) + server.description(); }
}  // namespace

VPNConnector::VPNConnector(Dependencies dependencies) : d_(std::move(dependencies)) {}

// The rest timer's callback captures this object, so it must not outlive it.
VPNConnector::~VPNConnector() { cancelRest(); }

void VPNConnector::connect(const BackendClientKit::ServerBundle& bundle, const Rules& onDemandRules,
                           const std::optional<SablegateConfig>& sablegateConfig) {
    const auto member = d_.usersStorage.currentUser();
    if (!member) throw VPNErrorException(VPNError::usedDoesNotExist);
    start(d_.serversListBuilder->serversFor(bundle, member->location.get()), onDemandRules, sablegateConfig);
}

void VPNConnector::connectToBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles,
                                   const Rules& onDemandRules, const std::optional<SablegateConfig>& sablegateConfig) {
    const auto member = d_.usersStorage.currentUser();
    if (!member) throw VPNErrorException(VPNError::usedDoesNotExist);
    start(d_.serversListBuilder->serversForBestOf(bundles, member->location.get()), onDemandRules, sablegateConfig);
}

void VPNConnector::start(const std::optional<ServerLists>& lists, const Rules& onDemandRules,
                         const std::optional<SablegateConfig>& sablegateConfig) {
    if (!lists || lists->empty()) throw VPNErrorException(VPNError::noAvailableServers);
    if (d_.networkManager && !d_.networkManager->isReachable()) throw VPNErrorException(VPNError::noNetwork);
    const auto service = d_.userServicesStorage.vpnService();
    if (!service) throw VPNErrorException(VPNError::serviceIsNotAvailable);
    // A missing expiry date fails even when ignoreExpiresAt is set; that flag only lifts a date
    // that has passed. A date equal to now already counts as passed.
    if (!service->expiresAt) throw VPNErrorException(VPNError::serviceIsExpired);
    if (*service->expiresAt <= d_.scheduler.now() && service->ignoreExpiresAt != true)
        throw VPNErrorException(VPNError::serviceIsExpired);
    std::shared_ptr<const VPNCredentials> credentials = d_.credentialsStorage.credentials();
    if (!credentials) throw VPNErrorException(VPNError::credentialsDoesNotExist);

    credentials_ = std::move(credentials);
    serversList_ = lists;
    sablegateConfig_ = sablegateConfig;
    onDemandConfig_ = OnDemandConfig{onDemandRules, true};
    startRun();
}

// The policy comes first because it can throw, which must happen before the counters of the run in
// progress are reset. The tried servers and failed passes start from nothing, so the rests begin
// again at the first delay.
void VPNConnector::startRun() {
    cancelRest();
    d_.protocolPicker->preparePolicy(serversList_);  // throws noAvailableServers
    serversRotator_.reset();
    inProgress_ = true;
    skipLastServer_ = true;
    failedPasses_ = 0;
    triedThisPass_.clear();
    connectNext();
}

// Makes one try. Errors raised here end the run and go to the delegate, not to the caller, since
// later tries start from a driver report or a timer and have no caller to catch them.
void VPNConnector::connectNext() {
    try {
        if (!serversList_) throw VPNErrorException(VPNError::noAvailableServers);
        if (!credentials_) throw VPNErrorException(VPNError::credentialsDoesNotExist);
        const Server server = nextServer(*serversList_);
        VPNWrapper::info("[VPN][VPNConnector] Did pick server: " + server.description());

        VPNConfig config;
        config.serverIp = server.ip();
        config.serverProtocol = server.serverProtocol();
        config.credentials = credentials_;
        config.tag = std::to_string(server.bundleId());
        config.onDemandConfig = onDemandConfig_.value_or(OnDemandConfig{std::nullopt, true});
        config.sablegateConfig = sablegateConfig_;

        std::string line = "[VPN][VPNConnector] Will try to connect to server: " + server.description();
        if (!sablegateConfig_) {
            line += " using Sablegate config: <none>";
        } else if (sablegateConfig_->enabled) {
            line += " using Sablegate config: " + sablegateConfig_->description();
        } else {
            line += " without Sablegate";
        }
        VPNWrapper::info(line);

        // Recorded before the connect, so that a failure reported from inside it already finds
        // this server among those tried.
        triedThisPass_.insert(passKey(server));
        // Set first: the driver may report the try's first status from inside connect().
        currentServer_ = server;
        d_.vpn.connect(VPNConfig::make(std::move(config)));
    } catch (const VPNErrorException& error) {
        VPNWrapper::error("[VPN][VPNConnector] Did fail with error: " + std::string(caseName(error.error())));
        inProgress_ = false;
        skipLastServer_ = false;
        cancelRest();
        if (delegate_ != nullptr) delegate_->connectorDidFail();
    }
}

Server VPNConnector::nextServer(const ServerLists& lists) {
    auto& picker = *d_.protocolPicker;
    // The wrap comes before the read: with a policy of three entries, the fourth try finds the
    // count at 3 and takes entry 0 again. An empty policy passes this line with 0 and is caught by
    // the next one.
    if (picker.connectCount >= picker.connectPolicy.size()) picker.connectCount = 0;
    if (picker.connectPolicy.empty()) throw VPNErrorException(VPNError::noAvailableServers);
    const ServerProtocol technology = picker.connectPolicy[picker.connectCount];
    picker.connectCount += 1;

    const auto list = lists.find(technology);
    if (list == lists.end()) throw VPNErrorException(VPNError::noAvailableServers);
    Server server = serversRotator_.nextServer(list->second, technology);
    // Passes over the server of the last logged connect, at most once per run. With a list of A
    // and B and A logged last, B is handed out first and A comes up when the list wraps. A list
    // holding only A wraps at once and yields A all the same. The flag stays set until that server
    // turns up, which may be several tries into the run.
    if (skipLastServer_) {
        const auto last = d_.connectionLog->lastServer();
        if (last && *last == server) {
            server = serversRotator_.nextServer(list->second, technology);
            skipLastServer_ = false;
        }
    }
    return server;
}

// The current server is cleared last because the log entry still needs it. A run whose policy
// lacks a technology leaves the log alone, as its result says nothing about the technologies it
// left out.
void VPNConnector::didConnect() {
    VPNWrapper::info("[VPN][VPNConnector] Did connect to server: " + describe(currentServer_));
    inProgress_ = false;
    skipLastServer_ = false;
    cancelRest();
    if (delegate_ != nullptr) delegate_->connectorDidFinish();
    if (d_.protocolPicker->coversAllTechnologies()) d_.connectionLog->save(currentServer_);
    currentServer_.reset();
}

void VPNConnector::stop() {
    VPNWrapper::info("[VPN][VPNConnector] Stopping because app is diconnecting");
    inProgress_ = false;
    skipLastServer_ = false;
    cancelRest();
    if (delegate_ != nullptr) delegate_->connectorDidFinish();
    currentServer_.reset();
}

void VPNConnector::didFailToConnect() {
    VPNWrapper::info("[VPN][VPNConnector] Did fail to connect to server: " + describe(currentServer_));
    // A pass is over once every server of the policy's technologies has been tried.
    const auto& picker = *d_.protocolPicker;
    // Collected afresh from the policy and the lists at each failure; a technology that occurs
    // twice in the policy adds its servers once.
    std::set<std::string> passServers;
    if (serversList_) {
        for (const auto technology : picker.connectPolicy) {
            const auto list = serversList_->find(technology);
            if (list == serversList_->end()) continue;
            for (const auto& server : list->second) passServers.insert(passKey(server));
        }
    }
    // Short lists repeat while longer ones finish. With servers A, B, C for one technology and D
    // for another, alternating tries go A, D, B, D, C, so the pass is over after five failures.
    // With no servers at all, all_of would be true, so the emptiness test leads to the next try
    // instead, which fails the run.
    const bool passDone = !passServers.empty() && std::all_of(passServers.begin(), passServers.end(), [this](const std::string& key) {
        return triedThisPass_.count(key) > 0;
    });
    if (!passDone) {
        connectNext();
        return;
    }
    // Every try of this pass failed: rest before the next pass.
    triedThisPass_.clear();
    // Counted before the delay is asked for, so the first rest of a run is requested with 1.
    failedPasses_ += 1;
    cancelRest();
    restTimer_ = d_.scheduler.after(d_.pacing->delayAfterPass(failedPasses_), platform::DispatchQueue::main(), [this] {
        // The timer has fired, so its handle is dropped before the next try; a later cancel would
        // otherwise use a spent one.
        restTimer_ = platform::Scheduler::kNoTimer;
        if (inProgress_) connectNext();
    });
}

// Does nothing when no rest is pending, so every path that ends or restarts a run can call it
// without checking.
void VPNConnector::cancelRest() {
    if (restTimer_ != platform::Scheduler::kNoTimer) d_.scheduler.cancel(restTimer_);
    restTimer_ = platform::Scheduler::kNoTimer;
}

}  // namespace orbis
