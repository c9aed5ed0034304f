/*
 * Keeps pending timers in a map ordered by due time and then by id, and moves a private clock
 * along it. Tasks run with the mutex released, because they may call back into the scheduler.
 */
#include "testing/ManualScheduler.h"

namespace platform::testing {

ManualScheduler::ManualScheduler(TimePoint start) : now_(start) {}

TimePoint ManualScheduler::defaultStart() {
    // 2024-03-05 13:07:09.123 UTC
    return TimePoint(std::chrono::milliseconds(1709644029123LL));
}

TimePoint ManualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Scheduler::TimerId ManualScheduler::after(Duration delay, DispatchQueue& queue, Task task) {
    // A negative delay becomes due now, not in the past.
    if (delay < Duration::zero()) delay = Duration::zero();
    std::lock_guard lock(mutex_);
    TimerId id = ++lastId_;
    timers_.emplace(std::make_pair(now_ + std::chrono::duration_cast<WallClock::duration>(delay), id),
                    Entry{&queue, std::move(task)});
    return id;
}

// The map is ordered by time, so an id has to be searched for. A timer that advance() has already
// taken out is not found and gives false.
bool ManualScheduler::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

void ManualScheduler::advance(Duration step) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::chrono::duration_cast<WallClock::duration>(step);
    }
    // Looks up the earliest timer afresh each round. In a step of 10, a timer at 4 that sets
    // another 3 later gets it run at 7; one set 8 later, at 12, stays pending.
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            auto first = timers_.begin();
            if (first == timers_.end() || first->first.first > target) {
                now_ = target;
                return;
            }
            now_ = first->first.first;
            entry = std::move(first->second);
            timers_.erase(first);
        }
        // Running inline on the current queue avoids waiting for it from within itself.
        if (entry.queue == &DispatchQueue::main() || entry.queue->isCurrent()) {
            runGuarded(entry.task, "manual scheduler");
        } else {
            entry.queue->sync(entry.task);
        }
    }
}

bool ManualScheduler::runNext() {
    Duration step;
    {
        std::lock_guard lock(mutex_);
        if (timers_.empty()) return false;
        step = timers_.begin()->first.first - now_;
    }
    // With timers due in 5, 5 and 9, the step is 5 and both of the first two run.
    advance(step);
    return true;
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::vector<Duration> ManualScheduler::pendingDelays() const {
    std::lock_guard lock(mutex_);
    std::vector<Duration> out;
    for (const auto& [key, entry] : timers_) out.push_back(key.first - now_);
    return out;
}

}  // namespace platform::testing
