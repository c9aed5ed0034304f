#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/ServerProtocol.h"
#include "DB/Storages/BundlesStorageProtocol.h"
#include "VPN/VPNProtocolType.h"
#include "VPN/VPNStatus.h"

namespace orbis {

// What the reconnect observers read of the current status and the settings.

// The bundle id a tag carries: its whole text as a decimal integer; none otherwise.
std::optional<std::int64_t> bundleIdOf(const std::optional<std::string>& tag);

// The stored bundle a status's tag names: none when the status is invalid, has no tag, its tag is
// not the whole text of a decimal integer, or no stored bundle has that id.
std::shared_ptr<BackendClientKit::ServerBundle> currentBundle(const VPNStatus& status,
                                                              const BundlesStorageProtocol& bundles);

// The technology a protocol choice asks for; none for automatic.
std::optional<BackendClientKit::ServerProtocol> preferredTechnology(VPNProtocolType type);

}  // namespace orbis
