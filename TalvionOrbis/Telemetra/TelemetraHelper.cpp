/*
 * Turns gateway actions and connection states into analytics events. A state is mapped to an
 * action, the gateway's type is looked up by its id, and gatewayLabel builds the text that the
 * base class sends with a category and action. A step that yields no value ends the event early,
 * and the completion then runs at once. The three sources are held by reference and asked afresh
 * for every event, so they must outlive the helper.
 */
#include "Telemetra/TelemetraHelper.h"

namespace orbis {

using BackendClientKit::ServerProtocol;
using A = TelemetraAction;

TelemetraHelper::TelemetraHelper(API& api, std::shared_ptr<const TelemetraDevice> device,
                                 const GatewayTypeProvider& dataProvider,
                                 const VPNStatusSource& connectionHelper,
                                 const VPNProtocolProvider& appSettings, platform::Scheduler& scheduler)
    : Telemetra(api, std::move(device), scheduler),
      dataProvider_(dataProvider),
      connectionHelper_(connectionHelper),
      appSettings_(appSettings) {}

// The return after the switch covers a value outside the enumerators and gives the same text as
// automatic.
std::string_view TelemetraHelper::protocolName(VPNProtocolType type) {
    switch (type) {
        case VPNProtocolType::automatic:
            return "Automatic";
        case VPNProtocolType::ikev2:
            return "IKEv2";
        case VPNProtocolType::ovpnUdp:
            return "OpenVPN UDP";
        case VPNProtocolType::ovpnTcp:
            return "OpenVPN TCP";
    }
    return "Automatic";
}

void TelemetraHelper::sendConnectionStateEvent(const std::optional<GatewayConnectionState>& state,
                                               bool userInitiated) {
    if (!state) return;
    using K = GatewayConnectionState::Kind;
    switch (state->kind) {
        case K::connecting:
            sendGatewayEvent(A::connectingToGateway, state->serverBundle);
            break;
        case K::connected:
            sendGatewayEvent(A::connectedToGateway, state->serverBundle);
            break;
        case K::disconnected:
            // userInitiated matters only here: the same state is counted as the user's own
            // disconnect or as an unexplained one.
            sendGatewayEvent(userInitiated ? A::disconnectFromGateway : A::unknownDisconnectFromGateway,
                             state->serverBundle);
            break;
        case K::disconnecting:
        case K::inactive:
            break;
    }
}

void TelemetraHelper::sendGatewayEvent(TelemetraAction action,
                                       const std::shared_ptr<BackendClientKit::ServerBundle>& gateway,
                                       std::function<void()> completion) {
    // Serves the early returns only. It captures the completion by reference, so it must not be
    // called after the completion has been moved into sendEvent below; as written, one path or the
    // other runs it, not both.
    auto nothing = [&] {
        if (completion) completion();
    };
    // The id is needed for the type lookup and the identifier for the label. The name is not used
    // further down, but a gateway without one still sends nothing.
    if (!gateway || !gateway->id || !gateway->identifier || !gateway->name) return nothing();
    auto type = dataProvider_.gatewayType(*gateway->id);
    if (!type) return nothing();
    // A bundle in both lists is reported as shared by the list; for analytics it is the
    // organization's, so that its identifier is never sent.
    if (*type == GatewayItemType::shared && dataProvider_.isOrganizationGateway(*gateway->id)) {
        type = GatewayItemType::organization;
    }
    auto label = gatewayLabel(action, *type, *gateway->identifier);
    if (!label) return nothing();
    const std::string_view category = action == A::selectTheGateway
                                          ? categoryText(TelemetraCategory::autoConnect)
                                          : categoryText(TelemetraCategory::vpn);
    sendEvent(category, actionText(action), std::move(label), std::nullopt, std::move(completion));
}

std::optional<std::string> TelemetraHelper::gatewayLabel(TelemetraAction action, GatewayItemType type,
                                                         const std::string& identifier) const {
    const std::string T(caseName(type));
    // Only a shared gateway is named: an organization gateway's identifier never leaves the machine.
    const std::string S = type == GatewayItemType::shared ? " " + identifier : std::string();
    // The protocol from the settings, for the two actions that ask for a connection. With IKEv2
    // set and a shared gateway "de-1", connectToGateway ends in "Gateway de-1 using IKEv2".
    const std::string chosen = " using " + std::string(protocolName(appSettings_.vpnProtocol()));
    // The protocol of the VPN as it is now, read only by the branches that call this. An invalid
    // status adds nothing, so the label stops after the gateway; a valid status without a protocol
    // adds " using Automatic", and udp adds " using OpenVPN UDP".
    auto current = [&] {
        const VPNStatusSummary status = connectionHelper_.currentStatus();
        if (status.invalid) return std::string();
        VPNProtocolType p = VPNProtocolType::automatic;
        if (status.serverProtocol) {
            switch (*status.serverProtocol) {
                case ServerProtocol::ikev2:
                    p = VPNProtocolType::ikev2;
                    break;
                case ServerProtocol::tcp:
                    p = VPNProtocolType::ovpnTcp;
                    break;
                case ServerProtocol::udp:
                    p = VPNProtocolType::ovpnUdp;
                    break;
            }
        }
        return " using " + std::string(protocolName(p));
    };
    switch (action) {
        case A::autoConnectToGateway:
            return "Auto-connect to " + T + " Gateway" + S + chosen;
        case A::connectToGateway:
            return "Connect to " + T + " Gateway" + S + chosen;
        case A::connectingToGateway:
            return "Connecting to " + T + " Gateway" + S + current();
        case A::connectedToGateway:
            return "Connected to " + T + " Gateway" + S + current();
        case A::disconnectFromGateway:
            return "Disconnect from " + T + " Gateway" + S + current();
        case A::unknownDisconnectFromGateway:
            return "Unknown disconnect from " + T + " Gateway" + S + current();
        case A::selectTheGateway:
            return "Selected " + T + " Gateway for auto-connect";
        // An empty optional, unlike an empty label, makes sendGatewayEvent drop the event.
        default:
            return std::nullopt;
    }
}

}  // namespace orbis
