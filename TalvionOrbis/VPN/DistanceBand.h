#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "BackendClientKit/Location.h"
#include "Shared/API/LocationDistance.h"

namespace orbis {

// The 100 km band of the distance between two locations: the whole kilometres (truncated) divided
// by 100 and times 100, so 0-99 km is band 0 and 250 km band 200. None when either location is
// missing or lacks a coordinate. Never more than half the Earth's circumference.
inline std::optional<std::int64_t> distanceBand(const BackendClientKit::Location* server,
                                                const BackendClientKit::Location* near) {
    if (server == nullptr || near == nullptr) return std::nullopt;
    const auto metres = distance(*server, near);
    // Coordinates far out of range can round the formula into NaN: such a server has no band.
    if (!metres || !std::isfinite(*metres) || *metres < 0) return std::nullopt;
    const auto kilometres = static_cast<std::int64_t>(*metres / 1000);
    return kilometres / 100 * 100;
}

// Whether a location has both coordinates.
inline bool isComplete(const BackendClientKit::Location* location) {
    return location != nullptr && location->latitude && location->longitude;
}

}  // namespace orbis
