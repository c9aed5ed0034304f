#pragma once

#include <chrono>
#include <cstdint>

#include "dispatch/DispatchQueue.h"

namespace platform {

using WallClock = std::chrono::system_clock;
using TimePoint = WallClock::time_point;
using Duration = std::chrono::nanoseconds;

// The clock and the timers of the process. Every delay, timeout and "now" goes through one of
// these so that tests can move time by hand (ManualScheduler in platform/testing) instead of sleeping.
class Scheduler {
public:
    using TimerId = std::uint64_t;
    static constexpr TimerId kNoTimer = 0;

    virtual ~Scheduler() = default;

    // The current wall-clock time.
    virtual TimePoint now() const = 0;
    // Runs `task` on `queue` once `delay` has passed (a negative delay counts as zero). Returns an
    // id for cancel(); never kNoTimer.
    virtual TimerId after(Duration delay, DispatchQueue& queue, Task task) = 0;
    // Runs `task` on `queue` at the wall-clock time `when` (at once when it has passed).
    TimerId at(TimePoint when, DispatchQueue& queue, Task task) {
        return after(std::chrono::duration_cast<Duration>(when - now()), queue, std::move(task));
    }
    // Stops a timer that has not fired yet; true when it was still pending. Unknown ids are ignored.
    virtual bool cancel(TimerId id) = 0;

    // The real clock and timers (one timer thread for the process).
    static Scheduler& system();
};

}  // namespace platform
