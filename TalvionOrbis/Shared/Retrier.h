#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Shared/RetryPolicy.h"
#include "time/Scheduler.h"

namespace orbis {

class RetrierType {
  public:
    virtual ~RetrierType() = default;
    virtual void retry() = 0;
    virtual int attempt() const = 0;
    virtual void setAttempt(int attempt) = 0;
};

// Runs an action again after a delay that grows with the number of consecutive retries.
//
// retry() counts one more attempt, asks the policy for that attempt's delay and schedules one run
// of the action on the global queue after it; when the policy has no delay for the attempt it logs
// "[MQTT] Failed to retry: <case name>" at error level and runs nothing. The count only grows
// until the owner writes 0 (setAttempt(0)), which starts a new series. A scheduled run cannot be
// cancelled and still happens after a reset or after the retrier itself has gone: an action that
// reaches its owner must hold it weakly.
//
// retry() and setAttempt() may be called from any thread. The action runs off the main thread;
// it hops to the thread it needs itself. Delays run on the injected scheduler.
class Retrier final : public RetrierType {
  public:
    using Action = std::function<void()>;

    Retrier(int attempt, std::shared_ptr<const RetryPolicyType> retryPolicy, Action action,
            platform::Scheduler& scheduler = platform::Scheduler::system());

    void retry() override;
    int attempt() const override { return attempt_.load(); }
    void setAttempt(int attempt) override { attempt_.store(attempt); }
    const std::shared_ptr<const RetryPolicyType>& retryPolicy() const { return retryPolicy_; }

  private:
    std::atomic<int> attempt_;
    std::shared_ptr<const RetryPolicyType> retryPolicy_;
    std::shared_ptr<const Action> action_;
    platform::Scheduler& scheduler_;
};

}  // namespace orbis
