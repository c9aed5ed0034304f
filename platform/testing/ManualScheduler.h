#pragma once

#include <map>
#include <mutex>

#include "time/Scheduler.h"

namespace platform::testing {

// A scheduler whose time moves only when the test says so. advance() runs every timer that falls
// due, in due order (ties in creation order), each at its due time: work for the main queue runs
// inline on the calling thread (tests drive it from the main thread), work for another queue runs
// there through sync(), so advance() returns only when all of it has finished. A timer set by a
// running timer is honoured within the same advance() when it falls due inside the step.
class ManualScheduler final : public Scheduler {
public:
    // Starts at 2024-03-05 13:07:09.123 UTC unless told otherwise.
    explicit ManualScheduler(TimePoint start = defaultStart());

    TimePoint now() const override;
    TimerId after(Duration delay, DispatchQueue& queue, Task task) override;
    bool cancel(TimerId id) override;

    void advance(Duration step);
    // Moves time to the next pending timer and runs it (and all due at that instant); false when none.
    bool runNext();
    std::size_t pendingCount() const;
    // Delays of pending timers measured from now, in due order.
    std::vector<Duration> pendingDelays() const;

    static TimePoint defaultStart();

private:
    struct Entry {
        DispatchQueue* queue;
        Task task;
    };
    mutable std::mutex mutex_;
    TimePoint now_;
    std::map<std::pair<TimePoint, TimerId>, Entry> timers_;
    TimerId lastId_ = 0;
};

}  // namespace platform::testing
