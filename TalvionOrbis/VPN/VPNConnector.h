#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "BackendClientKit/ServerBundle.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "IkeTunnelKit/OnDemandRule.h"
#include "VPN/ConnectRetryPacing.h"
#include "VPN/NetworkReachability.h"
#include "VPN/OnDemandConfig.h"
#include "VPN/SablegateConfig.h"
#include "VPN/Server.h"
#include "VPN/ServersListBuilder.h"
#include "VPN/ServersRotator.h"
#include "VPN/VPN.h"
#include "VPN/VPNConnectionLog.h"
#include "VPN/VPNConnectorDelegate.h"
#include "VPN/VPNError.h"
#include "VPN/VPNProtocolPicker.h"
#include "time/Scheduler.h"

#include <set>
#include <string>

namespace orbis {

// A connect run: turns a request to connect to a gateway into tries, one server at a time, in the
// order of the run's connect policy and each technology's list, until a try connects or the run
// is stopped. A failed try is followed by the next at once, except after a full pass over the
// server lists, once every server of the policy's technologies has had its try: then the run
// rests for the pacing's delay (longer after each pass) before it goes on.
// Main thread only; one per process.
class VPNConnector {
public:
    using Rules = std::optional<std::vector<IkeTunnelKit::OnDemandRule>>;

    struct Dependencies {
        const UsersStorageProtocol& usersStorage;
        const UserServicesCredentialsStorageProtocol& credentialsStorage;
        const UserServicesStorageProtocol& userServicesStorage;
        std::shared_ptr<const ServersListBuilder> serversListBuilder;
        std::shared_ptr<VPNProtocolPicker> protocolPicker;
        std::shared_ptr<VPNConnectionLog> connectionLog;
        // Null: reachability is not checked.
        std::shared_ptr<NetworkReachability> networkManager;
        VPN& vpn;
        platform::Scheduler& scheduler;
        std::shared_ptr<ConnectRetryPacing> pacing;
    };

    explicit VPNConnector(Dependencies dependencies);
    ~VPNConnector();
    VPNConnector(const VPNConnector&) = delete;
    VPNConnector& operator=(const VPNConnector&) = delete;

    // Not owned (the connection manager sets itself).
    void setDelegate(VPNConnectorDelegate* delegate) { delegate_ = delegate; }

    // Start a run over one bundle, or over the best of several. A failed entry check throws
    // VPNErrorException and leaves a run in progress going (see the class notes in the .cpp).
    void connect(const BackendClientKit::ServerBundle& bundle, const Rules& onDemandRules,
                 const std::optional<SablegateConfig>& sablegateConfig);
    void connectToBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles,
                         const Rules& onDemandRules, const std::optional<SablegateConfig>& sablegateConfig);

    // The try under way came up: ends the run as a success.
    void didConnect();
    // The try under way failed: the next one.
    void didFailToConnect();
    // Ends the run without touching the tunnel.
    void stop();

    bool inProgress() const { return inProgress_; }
    const std::optional<Server>& currentServer() const { return currentServer_; }

private:
    void start(const std::optional<ServerLists>& lists, const Rules& onDemandRules,
               const std::optional<SablegateConfig>& sablegateConfig);
    void startRun();
    void connectNext();
    Server nextServer(const ServerLists& lists);
    void cancelRest();

    VPNConnectorDelegate* delegate_ = nullptr;
    std::optional<ServerLists> serversList_;
    std::shared_ptr<const VPNCredentials> credentials_;
    std::optional<OnDemandConfig> onDemandConfig_;
    std::optional<SablegateConfig> sablegateConfig_;
    std::optional<Server> currentServer_;
    Dependencies d_;
    ServersRotator serversRotator_;
    bool inProgress_ = false;
    bool skipLastServer_ = false;
    // Full passes of this run in which every try failed; the servers tried in the pass under way;
    // the rest timer between passes.
    std::size_t failedPasses_ = 0;
    std::set<std::string> triedThisPass_;
    platform::Scheduler::TimerId restTimer_ = platform::Scheduler::kNoTimer;
};

}  // namespace orbis
