/*
 * Turns a VPN status into the stored bundle its tag names, and a protocol setting into a server
 * technology. An empty result is an ordinary answer that callers must handle, not an error.
 */
#include "Core/Observers/CurrentGateway.h"

#include <charconv>

namespace orbis {

std::optional<std::int64_t> bundleIdOf(const std::optional<std::string>& tag) {
    if (!tag || tag->empty()) return std::nullopt;
    std::int64_t id = 0;
    const char* end = tag->data() + tag->size();
    const auto [ptr, error] = std::from_chars(tag->data(), end, id);
    // from_chars stops at the first non-digit without an error, so the end check is what rejects
    // "12ab"; a number too large for 64 bits is rejected through error.
    if (error != std::errc() || ptr != end) return std::nullopt;
    return id;
}

std::shared_ptr<BackendClientKit::ServerBundle> currentBundle(const VPNStatus& status,
                                                              const BundlesStorageProtocol& bundles) {
    if (status.kind() == VPNStatus::Case::invalid) return nullptr;
    const auto id = bundleIdOf(status.tag());
    return id ? bundles.bundle(*id) : nullptr;
}

std::optional<BackendClientKit::ServerProtocol> preferredTechnology(VPNProtocolType type) {
    switch (type) {
        case VPNProtocolType::automatic:
            return std::nullopt;
        case VPNProtocolType::ikev2:
            return BackendClientKit::ServerProtocol::ikev2;
        case VPNProtocolType::ovpnUdp:
            return BackendClientKit::ServerProtocol::udp;
        case VPNProtocolType::ovpnTcp:
            return BackendClientKit::ServerProtocol::tcp;
    }
    // Only a value outside the enumerators gets here, and it counts as automatic.
    return std::nullopt;
}

}  // namespace orbis
