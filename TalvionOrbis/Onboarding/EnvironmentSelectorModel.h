#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "Core/Environment.h"
#include "dispatch/DispatchQueue.h"
#include "time/Scheduler.h"

namespace orbis {

// The logic of the hidden environment picker on the welcome screen: six clicks on an invisible
// button within 1.5 s of the first reveal it; choosing an item stores the environment and switches
// the backend to it. The view forwards its clicks and draws `pickerVisible()`/`selectedIndex()`.
// Used on the main thread.
class EnvironmentSelectorModel {
public:
    static constexpr std::chrono::milliseconds kClickWindow{1500};
    static constexpr int kClicksBeforeReveal = 5;  // the click after these reveals the picker

    using SwitchEnvironment = std::function<void(Environment)>;

    EnvironmentSelectorModel(EnvironmentStorable& storage, SwitchEnvironment switchEnvironment,
                             platform::Scheduler& scheduler = platform::Scheduler::system(),
                             platform::DispatchQueue& queue = platform::DispatchQueue::main());
    ~EnvironmentSelectorModel();
    EnvironmentSelectorModel(const EnvironmentSelectorModel&) = delete;
    EnvironmentSelectorModel& operator=(const EnvironmentSelectorModel&) = delete;

    // When the view loads: the picker is hidden; a stored environment selects its item (prod 0,
    // test 1); an unknown stored text keeps the view's own selection.
    void load();

    void onInvisibleButtonClick();
    void stopTimer();
    // The selected item's tag, none when nothing is selected: 0 production, 1 test, any other
    // tag the default environment.
    void onEnvironmentChange(std::optional<int> tag);

    bool pickerVisible() const { return pickerVisible_; }
    std::optional<int> selectedIndex() const { return selectedIndex_; }
    int clickCount() const { return clickCount_; }
    bool timerRunning() const { return clickTimer_ != platform::Scheduler::kNoTimer; }

    // Called when the picker is revealed, so the view can show it.
    std::function<void()> onPickerShown;

private:
    EnvironmentStorable& storage_;
    SwitchEnvironment switchEnvironment_;
    platform::Scheduler& scheduler_;
    platform::DispatchQueue& queue_;
    int clickCount_ = 0;
    platform::Scheduler::TimerId clickTimer_ = platform::Scheduler::kNoTimer;
    bool pickerVisible_ = false;
    std::optional<int> selectedIndex_;
};

}  // namespace orbis
