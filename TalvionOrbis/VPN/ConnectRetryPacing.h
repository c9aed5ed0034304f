#pragma once

#include <cstddef>
#include <memory>

#include "VPN/RandomSource.h"
#include "time/Scheduler.h"

namespace orbis {

// How long a connect run rests after a full pass over its policy in which every try failed, so
// that fast failures (a refused password, a helper that cannot be installed) cannot spin the main
// thread.
class ConnectRetryPacing {
public:
    virtual ~ConnectRetryPacing() = default;
    // The wait after the `pass`-th failed pass of a run (1 for the first).
    virtual platform::Duration delayAfterPass(std::size_t pass) = 0;
};

// Random waits of 1-15 s after the first pass, 15-30 s after the second, 30-60 s after every later
// one (whole milliseconds, bounds included).
class RandomConnectRetryPacing final : public ConnectRetryPacing {
public:
    explicit RandomConnectRetryPacing(std::shared_ptr<RandomSource> random);
    platform::Duration delayAfterPass(std::size_t pass) override;

private:
    std::shared_ptr<RandomSource> random_;
};

}  // namespace orbis
