/*
 * Runs the sign-in flow as a loop between the coordinator and the navigation window. A request to
 * show a screen goes to the window, which calls back into viewController() for the widget; that
 * widget then reports the member's choices to the coordinator, which asks for the next screen.
 * Screens and asynchronous callbacks refer to the coordinator weakly, so none of them keeps it
 * alive. Nothing reaches the window until start() has joined one, and finish() ends the flow.
 */
#include "Onboarding/OnboardingCoordinator.h"

#include <algorithm>

#include <QApplication>
#include <QScreen>

#include "Common/Views/ViewUtilities.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/StartupValues.h"
#include "Logger/AppLogger.h"
#include "Onboarding/AccountLoginViewController.h"
#include "Onboarding/ChooseLoginViewController.h"
#include "Onboarding/SocialLoginViewController.h"
#include "Onboarding/WelcomeViewController.h"
#include "Shared/API/OrganizationManager.h"
#include "workspace/DesktopServicesWorkspace.h"

namespace orbis {

// Only stores what it is given. The services taken by reference must outlive the coordinator,
// while the authenticator is shared.
OnboardingCoordinator::OnboardingCoordinator(API& api, OrganizationManager& organizationManager,
                                             UsersStorage& usersStorage,
                                             UserServicesCredentialsStorage& credentialsStorage,
                                             UserSessionManager& userSessionManager,
                                             std::shared_ptr<Authenticator> authenticator,
                                             OnboardingScreenServices screenServices)
    : api_(api),
      organizationManager_(organizationManager),
      usersStorage_(usersStorage),
      credentialsStorage_(credentialsStorage),
      userSessionManager_(userSessionManager),
      authenticator_(std::move(authenticator)),
      screenServices_(std::move(screenServices)) {}

OnboardingCoordinator::~OnboardingCoordinator() = default;

void OnboardingCoordinator::start() {
    // Locking the weak pointer gives null when no shared_ptr owns this object, where
    // shared_from_this() would throw. The window needs the shared pointer to register the
    // coordinator.
    auto self = weak_from_this().lock();
    if (!self) {
        LOG_ERROR("[OnboardingCoordinator] Started without a shared owner; nothing is shown.");
        return;
    }
    // Joining registers this coordinator as a data source, so it has to precede the first show():
    // otherwise the window could not ask it for the widget. The previous window_ is passed in so
    // that a second start can reuse it.
    window_ = NavigationWindow::join(window_, onboardingWindowController_, self);
    if (!window_) return;
    if (userSessionManager_.currentUser())
        showVPNProfile();
    else
        show(Screen::welcome());
}

void OnboardingCoordinator::bringWindowToFront(const QObject*) {
    if (!window_) return;
    // This is QWidget's show(), which leaves the history and the current screen alone. It comes
    // before the move because the frame's size is known only once the window is shown.
    window_->show();
    if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        window_->move(centeredOrigin(screen->availableGeometry(), window_->frameGeometry().size()));
    }
    window_->raise();
    window_->activateWindow();
}

// Makes a new widget, without a parent, for each request it answers; the window adopts the one it
// displays. Going back or forward does not come through here, since the history keeps the widgets.
QWidget* OnboardingCoordinator::viewController(const Screen& screen) {
    // The optional services are resolved on each request, so a null pointer falls back to the
    // system's scheduler or the default centre.
    platform::Scheduler& scheduler =
        screenServices_.scheduler ? *screenServices_.scheduler : platform::Scheduler::system();
    platform::NotificationCenter& center =
        screenServices_.center ? *screenServices_.center : platform::NotificationCenter::defaultCenter();
    // The three browser sign-ins share one controller class and differ only in the method and in
    // forceLogin.
    const auto browserSignIn = [&](AuthMethod method, bool forceLogin) {
        auto* controller = new SocialLoginViewController(organizationManager_, authenticator_, method,
                                                         forceLogin, screenServices_.telemetra, center);
        controller->delegate = weak_from_this();
        return controller;
    };
    switch (screen.kind()) {
        case Screen::Case::welcome: {
            auto* controller =
                new WelcomeViewController(organizationManager_, screenServices_.telemetra, scheduler);
            controller->delegate = weak_from_this();
            return controller;
        }
        case Screen::Case::chooseLogin: {
            // The case just matched tells which payload the screen carries, so as<>() is
            // dereferenced without a check. The browser cases below rely on the same rule.
            auto* controller = new ChooseLoginViewController(screen.as<Screen::ChooseLogin>()->authMethods,
                                                             organizationManager_);
            controller->delegate = weak_from_this();
            return controller;
        }
        case Screen::Case::googleLogin:
            return browserSignIn(AuthMethod::google, screen.as<Screen::GoogleLogin>()->forceLogin);
        case Screen::Case::azureADLogin:
            return browserSignIn(AuthMethod::azureAD, screen.as<Screen::AzureADLogin>()->forceLogin);
        case Screen::Case::oktaLogin:
            return browserSignIn(AuthMethod::okta, screen.as<Screen::OktaLogin>()->forceLogin);
        case Screen::Case::accountLogin: {
            platform::workspace::Workspace& workspace =
                screenServices_.workspace ? *screenServices_.workspace
                                          : platform::workspace::DesktopServicesWorkspace::shared();
            auto* controller = new AccountLoginViewController(organizationManager_, authenticator_, workspace,
                                                              screenServices_.telemetra, scheduler);
            controller->delegate = weak_from_this();
            return controller;
        }
        case Screen::Case::vpnProfile: {
            // This screen has no delegate: its two callbacks are its only way back to the
            // coordinator.
            auto* controller = new VPNProfileViewController(screenServices_.installProfile);
            std::weak_ptr<OnboardingCoordinator> weak = weak_from_this();
            // The installation may report off the main thread; window work runs there.
            controller->onSuccess = [weak] {
                // The weak pointer is locked inside the posted call, not before it, because the
                // coordinator may be released while the call waits in the event queue. When
                // already on the main thread, invokeMethod runs the function at once.
                QMetaObject::invokeMethod(qApp, [weak] {
                    if (auto coordinator = weak.lock()) coordinator->finish();
                });
            };
            controller->onFailure = [weak] {
                QMetaObject::invokeMethod(qApp, [weak] {
                    // The failed screen stays current; the window is only brought back to the
                    // front.
                    if (auto coordinator = weak.lock()) coordinator->bringWindowToFront(nullptr);
                });
            };
            return controller;
        }
        // A null answer lets the window take another data source's widget.
        default:
            // The two-factor screens are the two-factor coordinator's.
            return nullptr;
    }
}

// Closing the window does not end onboarding: the history stays as it was. The window also calls
// this during finish(), which reports the end itself.
void OnboardingCoordinator::navigationWindowDidClose(bool) {}

// Filters the offered methods in their given order, without removing duplicates. For example,
// [office365, google] leaves only google and opens its sign-in, while [google, google] still
// counts as two and shows the choice.
void OnboardingCoordinator::showLoginOptions(const std::vector<AuthMethod>& methods) {
    const auto& supported = supportedLoginMethods();
    std::vector<AuthMethod> kept;
    for (AuthMethod method : methods) {
        const bool isSupported =
            std::any_of(supported.begin(), supported.end(),
                        [method](AuthMethod candidate) { return rawValue(candidate) == rawValue(method); });
        if (isSupported) kept.push_back(method);
    }
    if (kept.size() == 1) {
        showLogin(kept.front(), false);
    } else {
        // Also reached with an empty list, when no offered method is supported.
        show(Screen::chooseLogin(std::move(kept)));
    }
}

// forceLogin matters only to the browser methods; the account screen takes no such flag. The last
// two methods have no screen here, so asking for them leaves the current one in place.
void OnboardingCoordinator::showLogin(AuthMethod method, bool forceLogin) {
    switch (method) {
        case AuthMethod::google:
            show(Screen::googleLogin(forceLogin));
            break;
        case AuthMethod::account:
            show(Screen::accountLogin());
            break;
        case AuthMethod::azureAD:
            show(Screen::azureADLogin(forceLogin));
            break;
        case AuthMethod::okta:
            show(Screen::oktaLogin(forceLogin));
            break;
        case AuthMethod::office365:
        case AuthMethod::unknown:
            break;
    }
}

void OnboardingCoordinator::showVPNProfile() {
    // The screen announces the administrator's password that installing the helper asks for. With
    // the helper in place nothing asks: the profile is saved at once, and only a failure shows the
    // screen, whose button tries again.
    if (!screenServices_.installProfile || !screenServices_.helperAnswers || !screenServices_.helperAnswers()) {
        // Also the path when either function is unset, as the silent installation needs both.
        show(Screen::vpnProfile());
        return;
    }
    std::weak_ptr<OnboardingCoordinator> weak = weak_from_this();
    // The installation may report off the main thread, or before this call returns.
    screenServices_.installProfile(
        [weak] {
            QMetaObject::invokeMethod(qApp, [weak] {
                if (auto coordinator = weak.lock()) coordinator->finish();
            });
        },
        [weak](std::exception_ptr) {
            // The error itself is not passed on; the screen appears without it. If the coordinator
            // is gone by then, nothing is shown.
            QMetaObject::invokeMethod(qApp, [weak] {
                if (auto coordinator = weak.lock()) coordinator->show(Screen::vpnProfile());
            });
        });
}

void OnboardingCoordinator::popToLastLoginScreen() {
    if (window_) window_->popToLastLoginScreen();
}

void OnboardingCoordinator::finish() {
    // The delegate releases this coordinator; it stays alive until the call returns.
    auto keepAlive = weak_from_this().lock();
    if (window_) {
        // Resetting first empties the history, so the screens are handed over for deletion and the
        // next screen shown in this window is centred again. With no current screen the window
        // does not bring itself to the front, and close() then hides it.
        window_->reset();
        window_->close();
    }
    // Told last, once the window is hidden, since the delegate may start the next step or drop
    // this coordinator from here.
    if (auto finishing = delegate.lock()) finishing->onboardingDidFinish();
}

// Keeps the history, so the back button can return to the screen being left. Does nothing before
// start() or once the window has been destroyed, when the QPointer is null.
void OnboardingCoordinator::show(const Screen& screen) {
    if (window_) window_->show(screen, false);
}

}  // namespace orbis
