#pragma once

#include <optional>

#include "BackendClientKit/Location.h"

namespace orbis {

// The great-circle distance in metres between two backend locations (haversine on the mean Earth
// radius); none when either location or any of the four coordinates is missing. The user session
// uses it to decide whether the member moved far enough to refresh the server bundles.
std::optional<double> distance(const BackendClientKit::Location& from, const BackendClientKit::Location* to);

}  // namespace orbis
