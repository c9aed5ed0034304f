/*
 * Counts clicks within a timed window to reveal the picker, and turns a picked tag into a stored
 * and applied environment. The first counted click starts the timer; its expiry and the reveal
 * both go through stopTimer(), which clears timer and count together. The destructor cancels a
 * pending timer because its callback uses this object.
 */
#include "Onboarding/EnvironmentSelectorModel.h"

#include "Core/StartupValues.h"

namespace orbis {

EnvironmentSelectorModel::EnvironmentSelectorModel(EnvironmentStorable& storage, SwitchEnvironment switchEnvironment,
                                                   platform::Scheduler& scheduler, platform::DispatchQueue& queue)
    : storage_(storage), switchEnvironment_(std::move(switchEnvironment)), scheduler_(scheduler), queue_(queue) {}

EnvironmentSelectorModel::~EnvironmentSelectorModel() {
    if (clickTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(clickTimer_);
}

void EnvironmentSelectorModel::load() {
    pickerVisible_ = false;
    if (auto environment = storage_.environment()) selectedIndex_ = *environment == Environment::prod ? 0 : 1;
}

void EnvironmentSelectorModel::onInvisibleButtonClick() {
    if (pickerVisible_) return;
    // Five clicks raise the count from 0 to 5; the sixth finds 5 and reveals the picker.
    if (clickCount_ >= kClicksBeforeReveal) {
        stopTimer();
        pickerVisible_ = true;
        if (onPickerShown) onPickerShown();
        return;
    }
    // Later clicks don't restart the timer, so the window runs from the first one.
    if (clickTimer_ == platform::Scheduler::kNoTimer) {
        clickTimer_ = scheduler_.after(kClickWindow, queue_, [this] { stopTimer(); });
    }
    ++clickCount_;
}

void EnvironmentSelectorModel::stopTimer() {
    if (clickTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(clickTimer_);
    clickTimer_ = platform::Scheduler::kNoTimer;
    clickCount_ = 0;
}

void EnvironmentSelectorModel::onEnvironmentChange(std::optional<int> tag) {
    if (!tag) return;
    Environment environment = *tag == 0 ? Environment::prod : *tag == 1 ? Environment::test : defaultEnvironment;
    storage_.setEnvironment(environment);
    selectedIndex_ = environment == Environment::prod ? 0 : 1;
    if (switchEnvironment_) switchEnvironment_(environment);
}

}  // namespace orbis
