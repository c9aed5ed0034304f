/*
 * Runs a countdown from two points in time: endDate_ decides the number shown, nextTick_ decides
 * when to look again. start() sets both, schedule() arms a single timer, and tick() either shows
 * the rest and arms the next one or ends the count.
 */
#include "2FA/SMS/Views/CountdownTimerView.h"

#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/AttributedText.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextTemplate.h"
#include "Shared/Localization.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {

namespace {

constexpr double kFontSize = 11;

}  // namespace

CountdownTimerView::CountdownTimerView(QWidget* parent, platform::Scheduler& scheduler)
    : QWidget(parent),
      scheduler_(scheduler),
      textTemplate_(QString::fromStdString(localized("2fa_verify_sms_timer_template"))),
      titleLabel_(new AttributedLabel(this)),
      self_(std::make_shared<CountdownTimerView*>(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleLabel_);
}

CountdownTimerView::~CountdownTimerView() {
    if (timer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(timer_);
}

void CountdownTimerView::start(int seconds, std::function<void()> onFinish) {
    const auto now = scheduler_.now();
    endDate_ = now + std::chrono::seconds(seconds);
    onFinish_ = std::move(onFinish);
    showSeconds(seconds);
    // The timer of an earlier count is cancelled before a new one is armed, or both would tick.
    if (timer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(timer_);
    timer_ = platform::Scheduler::kNoTimer;
    nextTick_ = now;
    schedule();
}

void CountdownTimerView::schedule() {
    // The next beat after now: ticks keep their places however late one of them ran.
    const auto now = scheduler_.now();
    // Skips beats that have already passed. If the beat at 2 s runs at 3.4 s, 3 is passed over and
    // the next is at 4.
    do {
        nextTick_ += kInterval;
    } while (nextTick_ <= now);
    std::weak_ptr<CountdownTimerView*> weak = self_;
    timer_ = scheduler_.at(nextTick_, platform::DispatchQueue::main(), [weak] {
        const auto self = weak.lock();
        if (!self) return;
        CountdownTimerView* view = *self;
        // Cleared before tick(), which arms the next timer only when none is pending.
        view->timer_ = platform::Scheduler::kNoTimer;
        view->tick();
    });
}

void CountdownTimerView::tick() {
    if (endDate_) {
        const auto remaining = *endDate_ - scheduler_.now();
        if (remaining > platform::Duration::zero()) {
            // The cast cuts towards zero: 58.9 s left shows 58.
            showSeconds(std::chrono::duration_cast<std::chrono::seconds>(remaining).count());
            if (timer_ == platform::Scheduler::kNoTimer) schedule();
            return;
        }
    }
    // The count is stopped before the callback runs, so a count started from the callback keeps
    // its timer.
    if (timer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(timer_);
    timer_ = platform::Scheduler::kNoTimer;
    if (onFinish_) {
        const auto finish = onFinish_;  // the callback may start a new count
        finish();
    }
}

void CountdownTimerView::showSeconds(long long seconds) {
    const QString text = fillArguments(textTemplate_, {QString::number(seconds)});
    titleLabel_->setAttributedText(attributed(text, Palette::white60(), orbis::font(FontFace::textRegular, kFontSize),
                                              TextAlignment::center, std::nullopt, LineBreakMode::byWordWrapping));
    updateGeometry();
}

QString CountdownTimerView::text() const {
    return titleLabel_->plainText();
}

QSize CountdownTimerView::sizeHint() const {
    return titleLabel_->sizeHint();
}

}  // namespace orbis

