/*
 * Draws bounded whole numbers from an engine seeded at construction.
 */
#include "VPN/RandomSource.h"

namespace orbis {

SystemRandomSource::SystemRandomSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine_.seed(seed);
}

std::size_t SystemRandomSource::uniform(std::size_t bound) {
    // Both ends are inclusive, hence bound - 1: a bound of 3 gives 0, 1 or 2.
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine_);
}

}  // namespace orbis
