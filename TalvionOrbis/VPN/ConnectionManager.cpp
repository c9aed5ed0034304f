/*
 * Turns connect requests into connector runs and decides which tunnel statuses reach the rest of
 * the application. A request goes out through startRun; its progress comes back as facade
 * callbacks, which are read differently depending on whether connector_ has a run in progress. The
 * published state lives in status_, and postStatusChange sends whatever that field holds, so it is
 * set before each post.
 */
#include "VPN/ConnectionManager.h"

#include "Core/NotificationNames.h"
#include "VPN/VPNErrorException.h"
#include "VPN/VPNWrapper.h"

namespace orbis {

ConnectionManager::ConnectionManager(VPN& vpn, VPNConnector& connector, platform::NotificationCenter& center)
    : vpn_(vpn), connector_(connector), center_(center) {
    // Both get a plain pointer to this object, and the destructor calls both again, so the facade
    // and the connector must outlive it.
    vpn_.setStatusObserver(this);
    connector_.setDelegate(this);
}

ConnectionManager::~ConnectionManager() {
    // The facade's slot is cleared only while it still points here, so an observer registered
    // later keeps its place.
    if (vpn_.statusObserver() == this) vpn_.setStatusObserver(nullptr);
    connector_.setDelegate(nullptr);
}

template <typename Start>
void ConnectionManager::startRun(Start start) {
    VPNWrapper::info("[VPN] Will start [VPNConnector]");
    try {
        start();
    } catch (const VPNErrorException& error) {
        VPNWrapper::error("[VPN][VPNConnector] did fail to connect with error: " + std::string(caseName(error.error())));
    }
}

void ConnectionManager::connect(const BackendClientKit::ServerBundle& bundle, const VPNConnector::Rules& onDemandRules,
                                const std::optional<SablegateConfig>& sablegateConfig) {
    startRun([&] { connector_.connect(bundle, onDemandRules, sablegateConfig); });
}

void ConnectionManager::connectToBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles,
                                        const VPNConnector::Rules& onDemandRules,
                                        const std::optional<SablegateConfig>& sablegateConfig) {
    startRun([&] { connector_.connectToBestOf(bundles, onDemandRules, sablegateConfig); });
}

void ConnectionManager::vpnStatusDidChange(const VPNStatus& status) {
    VPNWrapper::info("[VPN] Status did change to: " + status.description());
    if (connector_.inProgress()) {
        // A status of another server (or of the same address over another protocol) is the tunnel
        // this run replaces, still reporting or being torn down: it says nothing about the try.
        const auto& target = connector_.currentServer();
        // A status without a server address, or a run without a current server, can't be told
        // apart here and goes on to the switch.
        if (target && status.serverIp() &&
            (*status.serverIp() != target->ip() ||
             (status.serverProtocol() && *status.serverProtocol() != target->serverProtocol()))) {
            VPNWrapper::info("[VPN] Ignoring the status of the tunnel being replaced: " + status.description());
            return;
        }
        switch (status.kind()) {
            case VPNStatus::Case::connecting:
                status_ = status;
                postStatusChange();
                status_ = status;
                postStatusChange();
                return;
            case VPNStatus::Case::connected:
                connector_.didConnect();
                status_ = status;
                postStatusChange();
                return;
            // Other kinds leave status_ alone too, so status() keeps answering the last published
            // value between tries.
            default:
                return;
        }
    }
    status_ = status;
    postStatusChange();
}

void ConnectionManager::vpnDidFailToConnect() {
    // Outside a run there is no try to move on from, so the failure is dropped.
    if (connector_.inProgress()) connector_.didFailToConnect();
}

void ConnectionManager::connectorDidFinish() { VPNWrapper::info("[VPN] VPNConnector did finish"); }

void ConnectionManager::connectorDidFail() {
    status_ = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    postStatusChange();
}

void ConnectionManager::postStatusChange() {
    center_.post(NotificationName::vpnStatusDidChangeNotification, nullptr,
                 {{NotificationUserInfoKey::vpnStatus, VPNStatus(status_)}});
}

}  // namespace orbis
