#pragma once

#include <vector>

#include "Shared/API/AuthMethod.h"

namespace orbis {

// The navigation requests of the sign-in screens, answered by the onboarding coordinator; the
// screens reach it through their weak `delegate`.
class OnboardingNavigationDelegate {
  public:
    virtual ~OnboardingNavigationDelegate() = default;
    // The organization's methods arrived: the method choice, or straight to the one method.
    virtual void showLoginOptions(const std::vector<AuthMethod>& methods) = 0;
    // The sign-in screen of `method`.
    virtual void showLogin(AuthMethod method, bool forceLogin) = 0;
    // Signed in: the VPN-profile permission.
    virtual void showVPNProfile() = 0;
    // The sign-in must be redone: back to the last sign-in screen.
    virtual void popToLastLoginScreen() = 0;
    // Onboarding is done.
    virtual void finish() = 0;
};

// Told when onboarding is done, after its window was emptied and closed.
class OnboardingCoordinatorDelegate {
  public:
    virtual ~OnboardingCoordinatorDelegate() = default;
    virtual void onboardingDidFinish() = 0;
};

}  // namespace orbis
