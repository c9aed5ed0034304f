/*
 * Turns each coordinate from degrees to radians, builds the haversine term from the differences,
 * and scales the central angle by the radius.
 */
#include "Shared/API/LocationDistance.h"

#include <cmath>
#include <numbers>

namespace orbis {

std::optional<double> distance(const BackendClientKit::Location& from, const BackendClientKit::Location* to) {
    // This check must come first, because every value below is dereferenced without another test.
    if (to == nullptr || !from.latitude || !from.longitude || !to->latitude || !to->longitude)
        return std::nullopt;
    constexpr double kEarthRadius = 6371008.8;  // metres, the mean radius
    constexpr double kRadians = std::numbers::pi / 180.0;
    const double phi1 = *from.latitude * kRadians;
    const double phi2 = *to->latitude * kRadians;
    const double dPhi = phi2 - phi1;
    const double dLambda = (*to->longitude - *from.longitude) * kRadians;
    // Runs from 0 for equal points to 1 for opposite ones; one degree along a meridian ends as
    // about 111195 m.
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    return 2 * kEarthRadius * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

}  // namespace orbis
