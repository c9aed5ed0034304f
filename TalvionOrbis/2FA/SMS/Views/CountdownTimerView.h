#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "time/Scheduler.h"

namespace orbis {

class AttributedLabel;

// The line under the SMS code boxes that counts down the seconds until a new code may be asked
// for: "2fa_verify_sms_timer_template" filled with the whole seconds left, in white at 0.6, centred.
// start() shows the full count at once and ticks every second on the scheduler, on a fixed beat
// from the start (a late tick does not shift the ones after it); each tick shows the seconds left
// by the scheduler's clock with the fraction dropped, and the first tick that finds none left stops
// the timer and calls `onFinish`. A new start() replaces the count and the callback. Destroying the
// view cancels its timer. Main thread only.
class CountdownTimerView : public QWidget {
  public:
    static constexpr std::chrono::seconds kInterval{1};

    explicit CountdownTimerView(QWidget* parent = nullptr,
                                platform::Scheduler& scheduler = platform::Scheduler::system());
    ~CountdownTimerView() override;

    void start(int seconds, std::function<void()> onFinish);
    // One step of the countdown, as the timer runs it.
    void tick();

    const QString& textTemplate() const { return textTemplate_; }
    const std::optional<platform::TimePoint>& endDate() const { return endDate_; }
    bool isCounting() const { return timer_ != platform::Scheduler::kNoTimer; }
    // The text shown.
    QString text() const;
    AttributedLabel* titleLabel() const { return titleLabel_; }

    QSize sizeHint() const override;

  private:
    void showSeconds(long long seconds);
    void schedule();

    platform::Scheduler& scheduler_;
    QString textTemplate_;
    std::optional<platform::TimePoint> endDate_;
    platform::Scheduler::TimerId timer_ = platform::Scheduler::kNoTimer;
    platform::TimePoint nextTick_{};
    std::function<void()> onFinish_;
    AttributedLabel* titleLabel_;
    std::shared_ptr<CountdownTimerView*> self_;
};

}  // namespace orbis
