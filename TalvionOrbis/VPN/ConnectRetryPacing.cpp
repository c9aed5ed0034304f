/*
 * Draws a random wait from a range that rises with the number of failed passes.
 */
#include "VPN/ConnectRetryPacing.h"

#include <chrono>

namespace orbis {

RandomConnectRetryPacing::RandomConnectRetryPacing(std::shared_ptr<RandomSource> random) : random_(std::move(random)) {}

platform::Duration RandomConnectRetryPacing::delayAfterPass(std::size_t pass) {
    using std::chrono::milliseconds;
    milliseconds low{30'000}, high{60'000};
    if (pass <= 1) {
        low = milliseconds{1'000};
        high = milliseconds{15'000};
    } else if (pass == 2) {
        low = milliseconds{15'000};
        high = milliseconds{30'000};
    }
    // The added 1 makes the upper bound reachable: 1,000 to 15,000 ms gives a span of 14,001, so
    // draws run from 0 to 14,000.
    const auto span = static_cast<std::size_t>((high - low).count()) + 1;
    return low + milliseconds{static_cast<milliseconds::rep>(random_->uniform(span))};
}

}  // namespace orbis
