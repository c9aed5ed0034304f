#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Onboarding/NavigationController.h"
#include "Onboarding/Screen.h"

namespace orbis {

// A screen in the history with the controller obtained for it when it was first shown (none when
// no data source answered). The controller travels with the screen through both stacks, so going
// back or forward shows the same instance with whatever state it kept.
struct ScreenController {
    Screen screen;
    QPointer<QObject> controller;

    NavigationController* navigationController() const {
        return dynamic_cast<NavigationController*>(controller.data());
    }
};

// The navigation window's history, like a browser's: the current screen, the screens to go back
// to and those to go forward to (each stack most recent last), and the state of the back/forward
// controls. It knows nothing of widgets: after every move it calls `onDisplay`, and a controller
// that leaves the history for good goes to `onDiscard` (once, after the display). Main thread only.
class NavigationHistory {
  public:
    enum class CloseButtonAction {
        none,            // no screen: nothing happens
        closeRequested,  // the recovery codes: the screen was told, the window stays
        close,           // the window closes
    };

    // Moves to a new screen with its controller (none when nobody answered): the current screen
    // goes onto the back stack and the forward stack is emptied; `clearingHistory` empties the back
    // stack first.
    void show(Screen screen, QObject* controller, bool clearingHistory = false);
    // Back to the last screen of the back stack, then its resetState(). Returning to accountLogin
    // empties the forward stack and drops the screen being left; otherwise that screen goes onto
    // the forward stack. Nothing with an empty back stack.
    void goBack();
    // Forward to the last screen of the forward stack; no resetState(). Nothing when it is empty.
    void goForward();
    // Drops the current screen and every two-factor screen at the end of the back stack, and
    // returns to the sign-in screen before them (its resetState() called); with none, no screen
    // is current. The forward stack stays.
    void popToLastLoginScreen();
    // Forgets everything: no screen, both stacks empty.
    void reset();
    // What the title-bar close button does now; on the recovery codes it calls closeRequested().
    CloseButtonAction closeButtonPressed();

    const std::optional<ScreenController>& currentScreen() const { return current_; }
    const std::vector<ScreenController>& backStack() const { return back_; }
    const std::vector<ScreenController>& forwardStack() const { return forward_; }
    // True for a display that follows a move from no screen: the window centres only then.
    bool shouldCenter() const { return shouldCenter_; }

    bool backEnabled() const { return !back_.empty(); }
    bool forwardEnabled() const { return !forward_.empty(); }
    // Whether the controls show: the current screen allows them and some history exists.
    bool isNavigationEnabled() const;

    std::function<void()> onDisplay;
    std::function<void(QObject*)> onDiscard;

  private:
    void display();
    // Hands the controllers of `dropped` that the history no longer holds to onDiscard.
    void discard(const std::vector<ScreenController>& dropped);
    bool holds(const QObject* controller) const;

    std::optional<ScreenController> current_;
    std::vector<ScreenController> back_;
    std::vector<ScreenController> forward_;
    bool shouldCenter_ = false;
};

}  // namespace orbis
