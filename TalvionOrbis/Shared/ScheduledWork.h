#pragma once

#include <optional>

#include "dispatch/DispatchQueue.h"
#include "time/Scheduler.h"

namespace orbis {

// Work scheduled for a point in time; the holder may cancel it before it runs.
class ScheduledWork {
public:
    ScheduledWork(platform::Scheduler& scheduler, platform::Scheduler::TimerId id) : scheduler_(&scheduler), id_(id) {}
    // True when the work had not run yet and now never will.
    bool cancel() const { return scheduler_->cancel(id_); }
    platform::Scheduler::TimerId id() const { return id_; }

private:
    platform::Scheduler* scheduler_;
    platform::Scheduler::TimerId id_;
};

// Runs `task` on `queue` at `date` (at once when the date has passed). No date schedules nothing
// and gives none.
std::optional<ScheduledWork> asyncAfter(platform::DispatchQueue& queue, const std::optional<platform::TimePoint>& date,
                                        platform::Task task,
                                        platform::Scheduler& scheduler = platform::Scheduler::system());

}  // namespace orbis
