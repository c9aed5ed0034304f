#include "Shared/Retrier.h"

#include <chrono>

#include "Logger/AppLogger.h"

namespace orbis {

Retrier::Retrier(int attempt, std::shared_ptr<const RetryPolicyType> retryPolicy, Action action,
                 platform::Scheduler& scheduler)
    : attempt_(attempt),
      retryPolicy_(std::move(retryPolicy)),
      action_(std::make_shared<const Action>(std::move(action))),
      scheduler_(scheduler) {}

void Retrier::retry() {
    const int attempt = attempt_.fetch_add(1) + 1;
    int seconds = 0;
    try {
        seconds = retryPolicy_->timeout(attempt);
    } catch (const RetryPolicyError& error) {
        LOG_ERROR(std::string("[MQTT] Failed to retry: ") + error.what());
        return;
    }
    // The run holds the action, not the retrier: it still happens when the retrier has gone.
    scheduler_.after(std::chrono::seconds(seconds), platform::DispatchQueue::global(), [action = action_] {
        if (*action) (*action)();
    });
}

}  // namespace orbis
