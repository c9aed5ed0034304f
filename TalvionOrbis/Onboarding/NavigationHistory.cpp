/*
 * Keeps two stacks and a current screen, and turns each move into the same sequence: rearrange the
 * entries, record whether a screen was current, display, then discard. Entries that fall out are
 * collected in a local list, because whether a controller is finished with can be judged only
 * against the rearranged history. A move with nothing to go to returns before touching any state.
 */
#include "Onboarding/NavigationHistory.h"

#include <algorithm>

namespace orbis {

namespace {

void append(std::vector<ScreenController>& to, std::vector<ScreenController>& from) {
    to.insert(to.end(), from.begin(), from.end());
    from.clear();
}

}  // namespace

void NavigationHistory::show(Screen screen, QObject* controller, bool clearingHistory) {
    std::vector<ScreenController> dropped;
    // Clearing comes before the current screen is pushed, so that screen survives it: with back
    // [A, B] and current C, showing D leaves back [C].
    if (clearingHistory) append(dropped, back_);
    if (current_) back_.push_back(*current_);
    append(dropped, forward_);
    // Must be read before current_ is replaced, or it would always be false.
    shouldCenter_ = !current_.has_value();
    current_ = ScreenController{std::move(screen), controller};
    display();
    // Runs after the display, when the window has already switched to the new screen's widget.
    discard(dropped);
}

void NavigationHistory::goBack() {
    if (back_.empty()) return;
    ScreenController target = back_.back();
    back_.pop_back();
    std::vector<ScreenController> dropped;
    // With back [chooseLogin, accountLogin] and a two-factor screen current, back becomes
    // [chooseLogin], forward ends empty and the two-factor controller is discarded.
    if (target.screen.kind() == Screen::Case::accountLogin) {
        append(dropped, forward_);
        if (current_) dropped.push_back(*current_);
    } else if (current_) {
        forward_.push_back(*current_);
    }
    shouldCenter_ = !current_.has_value();
    current_ = target;
    display();
    discard(dropped);
    if (auto* controller = target.navigationController()) controller->resetState();
}

void NavigationHistory::goForward() {
    if (forward_.empty()) return;
    ScreenController target = forward_.back();
    forward_.pop_back();
    if (current_) back_.push_back(*current_);
    shouldCenter_ = !current_.has_value();
    current_ = target;
    display();
}

void NavigationHistory::popToLastLoginScreen() {
    std::vector<ScreenController> dropped;
    std::optional<ScreenController> target;
    // With back [welcome, accountLogin, T1] and current T2, both two-factor entries are dropped,
    // accountLogin becomes current and back keeps [welcome].
    while (!back_.empty()) {
        ScreenController entry = back_.back();
        back_.pop_back();
        if (!entry.screen.isTwoFactor()) {
            target = entry;
            break;
        }
        dropped.push_back(entry);
    }
    if (current_) dropped.push_back(*current_);
    shouldCenter_ = !current_.has_value();
    current_ = target;
    display();
    discard(dropped);
    if (target) {
        if (auto* controller = target->navigationController()) controller->resetState();
    }
}

void NavigationHistory::reset() {
    std::vector<ScreenController> dropped;
    append(dropped, back_);
    append(dropped, forward_);
    if (current_) dropped.push_back(*current_);
    shouldCenter_ = !current_.has_value();
    current_.reset();
    display();
    discard(dropped);
}

NavigationHistory::CloseButtonAction NavigationHistory::closeButtonPressed() {
    if (!current_) return CloseButtonAction::none;
    if (current_->screen.kind() == Screen::Case::showRecoveryCodes) {
        if (auto* controller = current_->navigationController()) controller->closeRequested();
        return CloseButtonAction::closeRequested;
    }
    return CloseButtonAction::close;
}

bool NavigationHistory::isNavigationEnabled() const {
    return current_ && current_->screen.allowsNavigation() && (!back_.empty() || !forward_.empty());
}

void NavigationHistory::display() {
    if (onDisplay) onDisplay();
}

bool NavigationHistory::holds(const QObject* controller) const {
    const auto same = [controller](const ScreenController& entry) {
        return entry.controller.data() == controller;
    };
    return (current_ && same(*current_)) || std::any_of(back_.begin(), back_.end(), same) ||
           std::any_of(forward_.begin(), forward_.end(), same);
}

void NavigationHistory::discard(const std::vector<ScreenController>& dropped) {
    std::vector<QObject*> handed;
    for (const auto& entry : dropped) {
        QObject* controller = entry.controller.data();
        // A null pointer means the controller was already destroyed elsewhere. One that another
        // entry still uses must survive.
        if (!controller || holds(controller)) continue;
        // Two dropped entries may share a controller, which is handed over once.
        if (std::find(handed.begin(), handed.end(), controller) != handed.end()) continue;
        handed.push_back(controller);
        if (onDiscard) onDiscard(controller);
    }
}

}  // namespace orbis
