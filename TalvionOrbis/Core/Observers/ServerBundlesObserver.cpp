/*
 * Compares the active tunnel with the stored bundles after each change and decides whether it may
 * stay. The check narrows from the bundle to the server list of the protocol in use, then to the
 * server's address, and the first level that fails picks one of two reactions: gateway gone or
 * server gone. Each reaction ends in a connect or a disconnect. No decision is kept between calls;
 * the status, bundles and settings are read afresh, so a later step can see newer values than the
 * one that led to it.
 */
#include "Core/Observers/ServerBundlesObserver.h"

#include <algorithm>

#include "Core/NotificationNames.h"
#include "Core/Observers/CurrentGateway.h"
#include "Logger/AppLogger.h"
#include "VPN/ServerBundleQueries.h"

namespace orbis {

using BackendClientKit::ServerProtocol;

namespace {

// Used only for the log text; the decisions compare the enumerators.
std::string caseNameOf(ServerProtocol technology) {
    switch (technology) {
        case ServerProtocol::ikev2:
            return "ikev2";
        case ServerProtocol::tcp:
            return "tcp";
        case ServerProtocol::udp:
            return "udp";
    }
    return "ikev2";
}

}  // namespace

ServerBundlesObserver::ServerBundlesObserver(const GatewaysDataProvider& gatewaysDataProvider,
                                             BestGatewayConnectionHelper& connectionHelper,
                                             const UntrustedWiFiState& autoConnectManager,
                                             const VPNProtocolProvider& appSettings,
                                             platform::NotificationCenter& center)
    : gatewaysDataProvider_(gatewaysDataProvider),
      connectionHelper_(connectionHelper),
      autoConnectManager_(autoConnectManager),
      appSettings_(appSettings) {
    observation_ =
        platform::observe(center, NotificationName::serverBundlesDidChangeNotification, nullptr,
                          [this](const platform::Notification& n) { onServerBundlesDidChange(n); });
}

void ServerBundlesObserver::onServerBundlesDidChange(const platform::Notification&) {
    const VPNStatus status = connectionHelper_.status();
    // A tunnel whose tag is absent or not a decimal id cannot be matched to a bundle, so it is
    // left running, not treated as deleted.
    if (!status.isActive() || !status.tag()) return;
    const auto id = bundleIdOf(status.tag());
    if (!id) return;
    const auto bundle = gatewaysDataProvider_.bundle(*id);
    if (!bundle) {
        onCurrentGatewayDeleted();
        return;
    }
    // The address and protocol come from this second reading, the bundle from the first. A status
    // that lacks either value gives nothing to compare, and the tunnel stays.
    const VPNStatus again = connectionHelper_.status();
    if (again.kind() == VPNStatus::Case::invalid || !again.serverIp() || !again.serverProtocol()) return;
    const auto lists = servers(*bundle);
    // A bundle that is still stored but has no servers counts as a deleted gateway.
    if (!lists || lists->empty()) {
        onCurrentGatewayDeleted();
        return;
    }
    const auto list = lists->find(*again.serverProtocol());
    if (list == lists->end() || list->second.empty()) {
        // The bundle has servers, but none for the protocol in use. Say the tunnel runs over udp
        // and only ikev2 servers remain: with automatic, the same gateway is connected again; with
        // a fixed protocol, the gateway is handled as deleted.
        if (appSettings_.vpnProtocol() == VPNProtocolType::automatic) {
            onCurrentServerDeleted();
        } else {
            onCurrentGatewayDeleted();
        }
        return;
    }
    // Only the list of the protocol in use is searched, so the same address listed under another
    // protocol does not keep the tunnel.
    const bool listed = std::any_of(list->second.begin(), list->second.end(),
                                    [&](const Server& server) { return server.ip() == *again.serverIp(); });
    if (!listed) onCurrentServerDeleted();
}

void ServerBundlesObserver::onCurrentGatewayDeleted() {
    LOG_INFO("[ServerBundlesObserver] Currently connected gateway was deleted.");
    if (autoConnectManager_.isOnUntrustedWiFi()) {
        LOG_INFO(
            "[ServerBundlesObserver] Will reconnect to the best gateway because auto-connect on untrusted "
            "Wi-Fi is "
            "ON.");
        reconnectToBestGateway();
        return;
    }
    LOG_INFO("[ServerBundlesObserver] Disconnecting.");
    connectionHelper_.disconnect();
}

void ServerBundlesObserver::onCurrentServerDeleted() {
    LOG_INFO("[ServerBundlesObserver] Currently connected server was deleted. Will reconnect.");
    // The bundle is looked up again because this method receives none. If it is missing here, the
    // tunnel is disconnected without the untrusted Wi-Fi check that onCurrentGatewayDeleted makes.
    const auto bundle = currentBundle(connectionHelper_.status(), gatewaysDataProvider_);
    if (!bundle) {
        LOG_INFO("[ServerBundlesObserver] Current gateway does not exist anymore.");
        connectionHelper_.disconnect();
        return;
    }
    const auto technology = preferredTechnology(appSettings_.vpnProtocol());
    // Automatic names no technology, so there is no support to check before reconnecting.
    if (!technology) {
        LOG_INFO("[ServerBundlesObserver] Initiating reconect.");
        connectionHelper_.connect(bundle, false);
        return;
    }
    if (supports(*bundle, technology)) {
        LOG_INFO("[ServerBundlesObserver] Current gateway supports preferred protocol (" +
                 caseNameOf(*technology) + "). Reconnecting.");
        connectionHelper_.connect(bundle, false);
    } else {
        LOG_INFO("[ServerBundlesObserver] Current gateway does not support preferred protocol (" +
                 caseNameOf(*technology) + "). Disconnecting.");
        connectionHelper_.disconnect();
    }
}

void ServerBundlesObserver::reconnectToBestGateway() {
    const auto organization = gatewaysDataProvider_.organizationGateways();
    const auto shared = gatewaysDataProvider_.sharedGateways();
    // Organization gateways win whenever there is at least one: with 1 organization and 10 shared
    // gateways, the shared ones are not considered.
    if (!organization.empty()) {
        LOG_INFO("[ServerBundlesObserver] Will reconnect to the best organization gateway.");
        connectionHelper_.connectToBestOf(organization);
    } else if (!shared.empty()) {
        LOG_INFO("[ServerBundlesObserver] Will reconnect to the best shared gateway.");
        connectionHelper_.connectToBestOf(shared);
    } else {
        LOG_INFO("[ServerBundlesObserver] There is no gateways to reconnect to. Disconnecting.");
        connectionHelper_.disconnect();
    }
}

}  // namespace orbis
