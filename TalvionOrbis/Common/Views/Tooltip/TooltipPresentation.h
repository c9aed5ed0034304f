#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "dispatch/DispatchQueue.h"
#include "time/Scheduler.h"

namespace orbis {

// The timing of an error tooltip, apart from its drawing: hidden, shown (fading in, then at alpha
// 1) or dismissing (fading out, then hidden). Fades take 0.2 s and are measured on the scheduler's
// clock; a show asked for while a dismissal runs is tried again 0.2 s later, and again, until the
// dismissal has ended. Destroying the object cancels everything it scheduled; work already handed
// to the queue finds it gone and does nothing. Main thread only.
class TooltipPresentation {
  public:
    static constexpr std::chrono::milliseconds kFadeDuration{200};
    static constexpr std::chrono::milliseconds kRetryDelay{200};

    explicit TooltipPresentation(platform::Scheduler& scheduler = platform::Scheduler::system(),
                                 platform::DispatchQueue& queue = platform::DispatchQueue::main());
    ~TooltipPresentation();
    TooltipPresentation(const TooltipPresentation&) = delete;
    TooltipPresentation& operator=(const TooltipPresentation&) = delete;

    // The view has left its container and wants to show again. While a dismissal runs, `retry` is
    // scheduled 0.2 s later and false comes back; otherwise the tooltip counts as shown from alpha
    // 0, fading in, and true comes back.
    bool beginShow(std::function<void()> retry);
    // Fades out from the current alpha; when the fade has ended `onRemove` runs and the dismissal is
    // over. A dismissal that runs already goes on unchanged. On a hidden tooltip nothing is seen,
    // but the dismissal still lasts its 0.2 s.
    void dismiss();

    bool isShown() const { return shown_; }
    bool dismissIsInProgress() const { return dismissing_; }
    bool isFading() const { return fadeTimer_ != platform::Scheduler::kNoTimer; }
    // The alpha at the scheduler's present time.
    double alpha() const;
    // Retries waiting for the dismissal to end.
    std::size_t pendingRetries() const { return retryTimers_.size(); }

    // The alpha, the fade or the phase changed: the view redraws.
    std::function<void()> onChange;
    // The dismissal's fade has ended: the view leaves its container.
    std::function<void()> onRemove;

  private:
    void startFade(double to);
    void endFade();
    void changed() const;

    platform::Scheduler& scheduler_;
    platform::DispatchQueue& queue_;
    std::shared_ptr<TooltipPresentation*> self_;
    bool shown_ = false;
    bool dismissing_ = false;
    double from_ = 0;
    double to_ = 0;
    platform::TimePoint fadeStart_{};
    platform::Scheduler::TimerId fadeTimer_ = platform::Scheduler::kNoTimer;
    std::set<platform::Scheduler::TimerId> retryTimers_;
};

}  // namespace orbis
