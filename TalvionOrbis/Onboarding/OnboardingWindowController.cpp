/*
 * Creates the navigation window with the controller and disposes of it unless already gone.
 */
#include "Onboarding/OnboardingWindowController.h"

namespace orbis {

OnboardingWindowController::OnboardingWindowController() : window_(new NavigationWindow) {}

OnboardingWindowController::~OnboardingWindowController() {
    if (window_) window_->dispose();
}

}  // namespace orbis
