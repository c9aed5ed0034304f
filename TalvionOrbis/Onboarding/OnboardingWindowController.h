#pragma once

#include <QPointer>

#include "Onboarding/NavigationWindow.h"

namespace orbis {

// Makes the onboarding window and owns it: the window lives as long as the controller. When the
// controller goes, the window is deleted on a later turn of the event loop, since the controller
// may go from inside one of the window's own events.
class OnboardingWindowController {
  public:
    OnboardingWindowController();
    ~OnboardingWindowController();
    OnboardingWindowController(const OnboardingWindowController&) = delete;
    OnboardingWindowController& operator=(const OnboardingWindowController&) = delete;

    NavigationWindow* window() const { return window_; }

  private:
    QPointer<NavigationWindow> window_;
};

}  // namespace orbis
