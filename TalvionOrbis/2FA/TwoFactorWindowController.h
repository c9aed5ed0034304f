#pragma once

#include <QPointer>

#include "Onboarding/NavigationWindow.h"

namespace orbis {

// Makes the two-factor window (a navigation window) and owns it: the window lives as long as the
// controller and is disposed of when the controller goes (deleted on a later turn of the event
// loop, since the owner may go from inside one of the window's own events).
class TwoFactorWindowController {
  public:
    TwoFactorWindowController() : window_(new NavigationWindow) {}
    ~TwoFactorWindowController() {
        if (window_) window_->dispose();
    }
    TwoFactorWindowController(const TwoFactorWindowController&) = delete;
    TwoFactorWindowController& operator=(const TwoFactorWindowController&) = delete;

    NavigationWindow* window() const { return window_; }

  private:
    QPointer<NavigationWindow> window_;
};

}  // namespace orbis
