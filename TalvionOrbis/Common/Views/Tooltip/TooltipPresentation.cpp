/*
 * Works out a tooltip's alpha from the clock whenever it is asked, with one timer marking the end
 * of each fade. beginShow() and dismiss() both go through startFade(), whose timer leads to
 * endFade(); that settles the alpha and, after a dismissal, calls onRemove. A set fadeTimer_ is
 * what counts as fading. Scheduled tasks reach the object through a weak reference to self_.
 */
#include "Common/Views/Tooltip/TooltipPresentation.h"

#include <algorithm>

namespace orbis {

TooltipPresentation::TooltipPresentation(platform::Scheduler& scheduler, platform::DispatchQueue& queue)
    : scheduler_(scheduler), queue_(queue), self_(std::make_shared<TooltipPresentation*>(this)) {}

TooltipPresentation::~TooltipPresentation() {
    if (fadeTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(fadeTimer_);
    for (const auto id : retryTimers_) scheduler_.cancel(id);
}

bool TooltipPresentation::beginShow(std::function<void()> retry) {
    if (dismissing_) {
        // The id is only known once scheduled; the task finds itself by a shared slot.
        auto slot = std::make_shared<platform::Scheduler::TimerId>(platform::Scheduler::kNoTimer);
        std::weak_ptr<TooltipPresentation*> weak = self_;
        *slot = scheduler_.after(kRetryDelay, queue_, [weak, slot, retry = std::move(retry)] {
            const auto self = weak.lock();
            if (!self) return;
            (*self)->retryTimers_.erase(*slot);
            if (retry) retry();
        });
        retryTimers_.insert(*slot);
        return false;
    }
    if (fadeTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(fadeTimer_);
    fadeTimer_ = platform::Scheduler::kNoTimer;
    shown_ = true;
    // With no timer set and to_ at 0, alpha() gives 0, so startFade() begins there however far an
    // earlier fade had come.
    from_ = 0;
    to_ = 0;
    startFade(1.0);
    return true;
}

void TooltipPresentation::dismiss() {
    if (dismissing_) return;
    dismissing_ = true;
    startFade(0.0);
}

void TooltipPresentation::startFade(double to) {
    // Must come before the lines below, which change what alpha() reads. A dismissal 50 ms into a
    // fade-in starts at 0.25 and stands at 0.125 after another 100 ms.
    from_ = alpha();
    to_ = to;
    fadeStart_ = scheduler_.now();
    if (fadeTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(fadeTimer_);
    std::weak_ptr<TooltipPresentation*> weak = self_;
    fadeTimer_ = scheduler_.after(kFadeDuration, queue_, [weak] {
        if (const auto self = weak.lock()) (*self)->endFade();
    });
    changed();
}

void TooltipPresentation::endFade() {
    fadeTimer_ = platform::Scheduler::kNoTimer;
    from_ = to_;
    if (dismissing_) {
        shown_ = false;
        if (onRemove) onRemove();
        // Cleared only after onRemove, so a show asked for inside that callback is still put off
        // to a retry.
        dismissing_ = false;
    }
    changed();
}

double TooltipPresentation::alpha() const {
    if (!isFading()) return to_;
    const auto elapsed = std::chrono::duration<double>(scheduler_.now() - fadeStart_).count();
    const double progress = std::clamp(elapsed / std::chrono::duration<double>(kFadeDuration).count(), 0.0, 1.0);
    return from_ + (to_ - from_) * progress;
}

void TooltipPresentation::changed() const {
    if (onChange) onChange();
}

}  // namespace orbis
