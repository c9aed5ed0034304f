/*
 * Builds connection states and converts them: from a VPN status, to and from the stored JSON
 * entry, and into log text and the analytics' form. The factories fill only the fields their case
 * has, and map and fromDictionary go through them. The stored form keeps just the case and the
 * bundle id, so a restored state has no addresses or protocol, and its bundle is looked up anew.
 */
#include "Core/AppState.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace orbis {

AppState AppState::disconnecting(Bundle bundle, std::optional<std::string> serverIp,
                                 std::optional<Protocol> serverProtocol) {
    return {Case::disconnecting, std::move(bundle), std::move(serverIp), serverProtocol};
}

AppState AppState::disconnected(Bundle bundle, std::optional<std::string> serverIp,
                                std::optional<Protocol> serverProtocol) {
    return {Case::disconnected, std::move(bundle), std::move(serverIp), serverProtocol};
}

AppState AppState::connecting(Bundle bundle, std::optional<std::string> serverIp,
                              std::optional<Protocol> serverProtocol) {
    return {Case::connecting, std::move(bundle), std::move(serverIp), serverProtocol};
}

AppState AppState::connected(Bundle bundle, std::optional<std::string> serverIp,
                             std::optional<Protocol> serverProtocol, std::optional<std::string> userIp) {
    AppState state{Case::connected, std::move(bundle), std::move(serverIp), serverProtocol};
    // The constructor takes no member address, so it is set afterwards; in the other cases it
    // stays empty.
    state.userIp_ = std::move(userIp);
    return state;
}

AppState AppState::inactive() { return {Case::inactive, nullptr, std::nullopt, std::nullopt}; }

// The status supplies the case and the addresses, the caller the bundle. An invalid status leaves
// the switch and drops the bundle passed in; it becomes disconnected, not inactive.
AppState AppState::map(const VPNStatus& status, Bundle bundle) {
    switch (status.kind()) {
        case VPNStatus::Case::connected:
            return connected(std::move(bundle), status.serverIp(), status.serverProtocol(), status.userIp());
        case VPNStatus::Case::connecting: return connecting(std::move(bundle), status.serverIp(), status.serverProtocol());
        case VPNStatus::Case::disconnected:
            return disconnected(std::move(bundle), status.serverIp(), status.serverProtocol());
        case VPNStatus::Case::disconnecting:
            return disconnecting(std::move(bundle), status.serverIp(), status.serverProtocol());
        case VPNStatus::Case::invalid: break;
    }
    return disconnected(nullptr, std::nullopt, std::nullopt);
}

// The value is checked before the key, so {"inactive": "NaN"} gives none, while {"other": 7} gives
// inactive. {"connected": 42} gives connected with whatever bundle the storage holds for 42.
std::optional<AppState> AppState::fromDictionary(const nlohmann::json& dictionary, const BundlesStorageProtocol& bundles) {
    // The application writes exactly one entry; anything else was not written by it.
    if (!dictionary.is_object() || dictionary.size() != 1) return std::nullopt;
    const auto entry = dictionary.begin();
    const nlohmann::json& value = entry.value();
    std::int64_t id = 0;
    // The JSON library keeps non-negative parsed integers as unsigned, so they need a range check
    // before the cast: 9223372036854775807 fits, one more gives none. Negative integers take the
    // next branch, and fractions are refused.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        id = static_cast<std::int64_t>(raw);
    } else if (value.is_number_integer()) {
        id = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    const std::string& key = entry.key();
    // Handled before the lookup, as this case is restored without its bundle.
    if (key == "disconnecting") return disconnecting(nullptr, std::nullopt, std::nullopt);
    if (key != "connected" && key != "connecting" && key != "disconnected") return inactive();
    Bundle bundle = bundles.bundle(id);
    if (key == "connected") return connected(std::move(bundle), std::nullopt, std::nullopt, std::nullopt);
    if (key == "connecting") return connecting(std::move(bundle), std::nullopt, std::nullopt);
    return disconnected(std::move(bundle), std::nullopt, std::nullopt);
}

bool AppState::operator==(const AppState& other) const {
    if (kind_ != other.kind_ || serverIp_ != other.serverIp_ || serverProtocol_ != other.serverProtocol_ ||
        userIp_ != other.userIp_) {
        return false;
    }
    // With at least one pointer null, comparing the pointers is true only if both are. Past this
    // line both can be dereferenced, so two separate bundle objects with equal contents count as
    // equal.
    if (bundle_ == nullptr || other.bundle_ == nullptr) return bundle_ == other.bundle_;
    return *bundle_ == *other.bundle_;
}

std::string AppState::description() const {
    // Empty both without a bundle and with a bundle that has no identifier; the cases below treat
    // the two alike.
    const std::optional<std::string> identifier = bundle_ ? bundle_->identifier : std::nullopt;
    switch (kind_) {
        case Case::disconnecting: return "Disconnecting";
        case Case::disconnected: return identifier ? "Disconnected from " + *identifier : "Disconnected";
        case Case::connecting: return "Connecting to " + identifier.value_or("");
        case Case::connected: return "Connected to " + identifier.value_or("");
        case Case::inactive: break;
    }
    return "Account is inactive";
}

nlohmann::json AppState::dictionary() const {
    // The text stays in place when the bundle or its id is missing, and fromDictionary refuses it
    // because it is not an integer. Such a state can be written but is not restored.
    nlohmann::json value = "NaN";
    if (kind_ != Case::inactive && bundle_ && bundle_->id) value = *bundle_->id;
    // The inner pair starts with a string, which makes the JSON library build an object: connected
    // with bundle id 42 becomes {"connected": 42}.
    return nlohmann::json{{std::string(caseName(kind_)), value}};
}

GatewayConnectionState AppState::gatewayConnectionState() const {
    using K = GatewayConnectionState::Kind;
    K kind = K::inactive;
    switch (kind_) {
        case Case::disconnecting: kind = K::disconnecting; break;
        case Case::disconnected: kind = K::disconnected; break;
        case Case::connecting: kind = K::connecting; break;
        case Case::connected: kind = K::connected; break;
        case Case::inactive: kind = K::inactive; break;
    }
    // The bundle pointer is shared, not cloned, so the result refers to the same bundle object as
    // this state.
    return GatewayConnectionState{kind, bundle_};
}

// These names are the keys of the stored form, and fromDictionary compares against the same words.
// Changing one here alone would make states stored under it decode as inactive. The views point to
// string literals and stay valid.
std::string_view caseName(AppState::Case kind) {
    switch (kind) {
        case AppState::Case::disconnecting: return "disconnecting";
        case AppState::Case::disconnected: return "disconnected";
        case AppState::Case::connecting: return "connecting";
        case AppState::Case::connected: return "connected";
        case AppState::Case::inactive: return "inactive";
    }
    return "inactive";
}

}  // namespace orbis
