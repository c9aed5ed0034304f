/*
 * Turns an optional date into a scheduled task, returning a handle that cancels through the same
 * scheduler that issued its id.
 */
#include "Shared/ScheduledWork.h"

namespace orbis {

std::optional<ScheduledWork> asyncAfter(platform::DispatchQueue& queue, const std::optional<platform::TimePoint>& date,
                                        platform::Task task, platform::Scheduler& scheduler) {
    if (!date) return std::nullopt;
    return ScheduledWork(scheduler, scheduler.at(*date, queue, std::move(task)));
}

}  // namespace orbis
