#pragma once

#include <memory>
#include <vector>

#include <QPointer>

#include "Onboarding/NavigationWindow.h"
#include "Onboarding/OnboardingNavigationDelegate.h"
#include "Onboarding/OnboardingWindowController.h"
#include "Onboarding/VPNProfileViewController.h"
#include "Shared/Coordinator.h"
#include "notification/NotificationCenter.h"
#include "time/Scheduler.h"

class QObject;

namespace platform::workspace {
class Workspace;
}

namespace orbis {

class API;
class Authenticator;
class OrganizationManager;
class Telemetra;
class UserServicesCredentialsStorage;
class UserSessionManager;
class UsersStorage;

// What the screens need besides the services; the core factory binds it.
struct OnboardingScreenServices {
    // The analytics sender of the screens' events; none sends nothing.
    std::shared_ptr<Telemetra> telemetra;
    // Opens the forgot-password page; none: the desktop's workspace.
    platform::workspace::Workspace* workspace = nullptr;
    // The connection helper's profile installation (VPNProfileManager::installProfile).
    VPNProfileInstaller installProfile;
    // Whether the VPN helper is installed and takes connections. Without it, saving the profile
    // installs the helper through pkexec, which asks for an administrator's password; none: the
    // helper is taken as missing.
    std::function<bool()> helperAnswers;
    // Where "appDidBecomeActive" is posted; none: the default centre.
    platform::NotificationCenter* center = nullptr;
    // The screens' clock (tooltips, the environment picker); none: the system's.
    platform::Scheduler* scheduler = nullptr;
};

// Runs onboarding: opens the navigation window (or joins one that is open, with its history and
// its other coordinators), shows the first screen (vpnProfile for a signed-in member whose system
// VPN profile is missing, else welcome), builds the sign-in screens when the window asks, routes
// the screens' requests, and at the end empties and closes the window and tells its delegate.
//
// Only the supported methods (supportedLoginMethods(): account, google, azureAD, okta) are
// offered: one left goes straight to its sign-in screen, none or several give the method choice.
//
// The window holds the coordinator weakly, as a data source and a navigation delegate, so the
// coordinator must be made with std::make_shared before start(). Main thread only.
class OnboardingCoordinator final : public Coordinator,
                                    public NavigationWindowDataSource,
                                    public NavigationWindowDelegate,
                                    public OnboardingNavigationDelegate,
                                    public std::enable_shared_from_this<OnboardingCoordinator> {
  public:
    OnboardingCoordinator(API& api, OrganizationManager& organizationManager, UsersStorage& usersStorage,
                          UserServicesCredentialsStorage& credentialsStorage,
                          UserSessionManager& userSessionManager,
                          std::shared_ptr<Authenticator> authenticator,
                          OnboardingScreenServices screenServices = {});
    ~OnboardingCoordinator() override;
    OnboardingCoordinator(const OnboardingCoordinator&) = delete;
    OnboardingCoordinator& operator=(const OnboardingCoordinator&) = delete;

    std::weak_ptr<OnboardingCoordinatorDelegate> delegate;

    void start() override;
    // Activates the application and brings the window to the front, centred on the screen.
    void bringWindowToFront(const QObject* sender = nullptr);

    QWidget* viewController(const Screen& screen) override;
    void navigationWindowDidClose(bool isButtonAction) override;

    void showLoginOptions(const std::vector<AuthMethod>& methods) override;
    void showLogin(AuthMethod method, bool forceLogin) override;
    void showVPNProfile() override;
    void popToLastLoginScreen() override;
    void finish() override;

    // The window it drives: its own or the one it joined; none before start().
    NavigationWindow* window() const { return window_; }
    // Set only when this coordinator made the window.
    OnboardingWindowController* onboardingWindowController() const {
        return onboardingWindowController_.get();
    }

  private:
    void show(const Screen& screen);

    API& api_;
    OrganizationManager& organizationManager_;
    UsersStorage& usersStorage_;
    UserServicesCredentialsStorage& credentialsStorage_;
    UserSessionManager& userSessionManager_;
    std::shared_ptr<Authenticator> authenticator_;
    OnboardingScreenServices screenServices_;
    std::unique_ptr<OnboardingWindowController> onboardingWindowController_;
    QPointer<NavigationWindow> window_;
};

}  // namespace orbis
