#include "Onboarding/OnboardingCoordinator.h"

#include <algorithm>

#include <QApplication>
#include <QScreen>

#include "Common/Views/ViewUtilities.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/StartupValues.h"
#include "Logger/AppLogger.h"
#include "Onboarding/ChooseLoginViewController.h"
#include "Shared/API/OrganizationManager.h"

namespace orbis {

OnboardingCoordinator::OnboardingCoordinator(API& api, OrganizationManager& organizationManager,
                                             UsersStorage& usersStorage,
                                             UserServicesCredentialsStorage& credentialsStorage,
                                             UserSessionManager& userSessionManager,
                                             std::shared_ptr<Authenticator> authenticator)
    : api_(api),
      organizationManager_(organizationManager),
      usersStorage_(usersStorage),
      credentialsStorage_(credentialsStorage),
      userSessionManager_(userSessionManager),
      authenticator_(std::move(authenticator)) {}

OnboardingCoordinator::~OnboardingCoordinator() = default;

void OnboardingCoordinator::start() {
    auto self = weak_from_this().lock();
    if (!self) {
        LOG_ERROR("[OnboardingCoordinator] Started without a shared owner; nothing is shown.");
        return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* open = dynamic_cast<NavigationWindow*>(widget);
        if (open && !open->isDisposed()) {
            window_ = open;
            break;
        }
    }
    if (!window_) {
        onboardingWindowController_ = std::make_unique<OnboardingWindowController>();
        window_ = onboardingWindowController_->window();
    }
    if (!window_) return;
    window_->dataSources.add(self);
    window_->navigationDelegates.add(self);
    show(userSessionManager_.currentUser() ? Screen::vpnProfile() : Screen::welcome());
}

void OnboardingCoordinator::bringWindowToFront(const QObject*) {
    if (!window_) return;
    window_->show();
    if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        window_->move(centeredOrigin(screen->availableGeometry(), window_->frameGeometry().size()));
    }
    window_->raise();
    window_->activateWindow();
}

QWidget* OnboardingCoordinator::viewController(const Screen& screen) {
    if (const auto* choice = screen.as<Screen::ChooseLogin>()) {
        auto* controller = new ChooseLoginViewController(choice->authMethods, organizationManager_);
        controller->delegate = weak_from_this();
        return controller;
    }
    // The welcome, password, browser and VPN-profile screens join this factory as they are built;
    // the two-factor screens are the two-factor coordinator's.
    return nullptr;
}

void OnboardingCoordinator::navigationWindowDidClose(bool) {}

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
        show(Screen::chooseLogin(std::move(kept)));
    }
}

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
    show(Screen::vpnProfile());
}

void OnboardingCoordinator::popToLastLoginScreen() {
    if (window_) window_->popToLastLoginScreen();
}

void OnboardingCoordinator::finish() {
    // The delegate releases this coordinator; it stays alive until the call returns.
    auto keepAlive = weak_from_this().lock();
    if (window_) {
        window_->reset();
        window_->close();
    }
    if (auto finishing = delegate.lock()) finishing->onboardingDidFinish();
}

void OnboardingCoordinator::show(const Screen& screen) {
    if (window_) window_->show(screen, false);
}

}  // namespace orbis
