#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/ServerProtocol.h"
#include "Main/GatewayItemType.h"
#include "Telemetra/Telemetra.h"
#include "VPN/VPNProtocolType.h"

namespace orbis {

// What the analytics labels need of the current VPN status: whether it is known, and its protocol.
struct VPNStatusSummary {
    bool invalid = true;
    std::optional<BackendClientKit::ServerProtocol> serverProtocol;
};

class VPNStatusSource {
  public:
    virtual ~VPNStatusSource() = default;
    virtual VPNStatusSummary currentStatus() const = 0;
};

// The application state as the connection events see it (the application state converts to it).
struct GatewayConnectionState {
    enum class Kind { disconnecting, disconnected, connecting, connected, inactive };
    Kind kind;
    std::shared_ptr<BackendClientKit::ServerBundle> serverBundle;
};

// Adds the gateway and connection events, whose labels describe the kind of gateway and the
// protocol. A shared gateway's label names its identifier; an organization gateway's never does
// (the organization's gateways are its own business and stay on the machine). Made per event.
class TelemetraHelper final : public Telemetra {
  public:
    TelemetraHelper(API& api, std::shared_ptr<const TelemetraDevice> device,
                    const GatewayTypeProvider& dataProvider, const VPNStatusSource& connectionHelper,
                    const VPNProtocolProvider& appSettings,
                    platform::Scheduler& scheduler = platform::Scheduler::system());

    void send(const TelemetraEvent& event) override { Telemetra::send(event); }

    // connecting, connected and disconnected send their gateway event; other states nothing.
    void sendConnectionStateEvent(const std::optional<GatewayConnectionState>& state, bool userInitiated);
    // One event for the gateway, category "VPN" ("Auto-connect" for "Select the Gateway"). No
    // event for a gateway without id, identifier or name, one in neither list, or an action without
    // a gateway label; the completion then runs at once. Otherwise it runs once the send settled.
    void sendGatewayEvent(TelemetraAction action,
                          const std::shared_ptr<BackendClientKit::ServerBundle>& gateway,
                          std::function<void()> completion = {});
    std::optional<std::string> gatewayLabel(TelemetraAction action, GatewayItemType type,
                                            const std::string& identifier) const;

    static std::string_view protocolName(VPNProtocolType type);

  private:
    const GatewayTypeProvider& dataProvider_;
    const VPNStatusSource& connectionHelper_;
    const VPNProtocolProvider& appSettings_;
};

}  // namespace orbis
