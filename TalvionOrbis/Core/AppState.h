#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/ServerProtocol.h"
#include "DB/Storages/BundlesStorageProtocol.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/VPNStatus.h"

namespace orbis {

// What the member sees of the connection. Every case but `inactive` may carry the gateway's
// bundle, the server address and the technology; `connected` also the member's address.
// `inactive` means the member has no usable VPN service. Fields that do not belong to a case stay
// empty, so the factories are the way to make one.
class AppState {
public:
    enum class Case { disconnecting, disconnected, connecting, connected, inactive };
    using Bundle = std::shared_ptr<BackendClientKit::ServerBundle>;
    using Protocol = BackendClientKit::ServerProtocol;

    static AppState disconnecting(Bundle bundle, std::optional<std::string> serverIp,
                                  std::optional<Protocol> serverProtocol);
    static AppState disconnected(Bundle bundle, std::optional<std::string> serverIp,
                                 std::optional<Protocol> serverProtocol);
    static AppState connecting(Bundle bundle, std::optional<std::string> serverIp,
                               std::optional<Protocol> serverProtocol);
    static AppState connected(Bundle bundle, std::optional<std::string> serverIp,
                              std::optional<Protocol> serverProtocol, std::optional<std::string> userIp);
    static AppState inactive();

    // A VPN status as a state with the given bundle (invalid: disconnected with nothing).
    static AppState map(const VPNStatus& status, Bundle bundle);

    // Decodes the stored form: exactly one entry whose value is an integer bundle id, looked up in
    // `bundles` (a state without bundle when none is stored). "connected", "connecting" and
    // "disconnected" keep the bundle, "disconnecting" never does, any other key is inactive. No
    // dictionary, no entry or several, or a value that is no integer (every "NaN"): none.
    static std::optional<AppState> fromDictionary(const nlohmann::json& dictionary, const BundlesStorageProtocol& bundles);

    Case kind() const { return kind_; }
    const Bundle& bundle() const { return bundle_; }
    const std::optional<std::string>& serverIp() const { return serverIp_; }
    const std::optional<Protocol>& serverProtocol() const { return serverProtocol_; }
    const std::optional<std::string>& userIp() const { return userIp_; }

    // Same case and every field equal; bundles by their own equality (absent equals absent).
    bool operator==(const AppState& other) const;

    // "Connecting to de-fra", "Disconnected from de-fra", "Disconnected", "Account is inactive":
    // the bundle's identifier, never its display name.
    std::string description() const;

    // The stored form, one entry: the case name and the bundle's id, or "NaN" when there is no
    // bundle id (always for inactive).
    nlohmann::json dictionary() const;

    // The state as the analytics' connection events see it.
    GatewayConnectionState gatewayConnectionState() const;

private:
    AppState(Case kind, Bundle bundle, std::optional<std::string> serverIp, std::optional<Protocol> serverProtocol)
        : kind_(kind), bundle_(std::move(bundle)), serverIp_(std::move(serverIp)), serverProtocol_(serverProtocol) {}

    Case kind_;
    Bundle bundle_;
    std::optional<std::string> serverIp_;
    std::optional<Protocol> serverProtocol_;
    std::optional<std::string> userIp_;
};

std::string_view caseName(AppState::Case kind);

}  // namespace orbis
