#include "Preferences/PreferencesCoordinator.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "2FA/Setup2FAFlow.h"
#include "Core/DataUpdateManagers/DataUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "Logger/AppLogger.h"
#include "Preferences/Account/AccountViewController.h"
#include "Shared/API/TwoFactorService.h"
#include "Shared/API/TwoFactorServiceError.h"
#include "Shared/Localization.h"
#include "Telemetra/Telemetra.h"
#include "Telemetra/TelemetraHelper.h"

namespace orbis {

PreferencesCoordinator::PreferencesCoordinator(Dependencies dependencies)
    : userSessionManager_(dependencies.userSessionManager),
      screensFactory_(std::move(dependencies.screens)),
      updateManagers_(dependencies.updateManagers),
      accountDataProvider_(dependencies.accountDataProvider),
      twoFactorConfigurationRepository_(dependencies.twoFactorConfigurationRepository),
      twoFactorMakers_(std::move(dependencies.twoFactor)),
      preferenceItems_(kAllPreferencesToolbarItems.begin(), kAllPreferencesToolbarItems.end()) {}

PreferencesCoordinator::~PreferencesCoordinator() = default;

void PreferencesCoordinator::start() {
    auto& center = screensFactory_.services().center;
    preferencesWindowController_ = PreferencesWindowController::instantiate(preferenceItems_, center);
    preferencesWindowController_->delegate = weak_from_this();
    window_ = preferencesWindowController_->window();
    window_->preferencesWindowDelegate = weak_from_this();
    window_->setContentViewController(screensFactory_.makeGeneralSettingsScreen());
    show(*window_, nullptr);

    if (const auto& make = screensFactory_.services().makeTelemetra)
        if (auto telemetra = make())
            telemetra->send(TelemetraEvent::preferences(TelemetraAction::showPreferences));

    for (DataUpdateManager* manager : {&updateManagers_.organizationSettings, &updateManagers_.userServices,
                                       &updateManagers_.twoFactorAuthMethods}) {
        manager->setOnUpdateCallback({});
        manager->invalidate();
        manager->update();
    }

    std::weak_ptr<PreferencesCoordinator> weak = weak_from_this();
    logoutObservation_ = platform::observe(center, NotificationName::didLogoutNotification, nullptr,
                                           [weak](const platform::Notification&) {
                                               if (auto self = weak.lock()) self->didLogout();
                                           });
    languageObservation_ = platform::observe(center, NotificationName::languageDidChange, nullptr,
                                             [weak](const platform::Notification&) {
                                                 if (auto self = weak.lock()) self->languageDidChange();
                                             });
}

void PreferencesCoordinator::show(PreferencesWindow& window, const QObject*) {
    window.show();
    window.raise();
    window.activateWindow();
    if (const auto* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
        auto frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

void PreferencesCoordinator::bringWindowToFront(const QObject* sender) {
    if (!window_) return;
    if (window_->isMinimized()) window_->showNormal();
    show(*window_, sender);
    // An open two-factor window stays in front of the preferences.
    if (twoFactorCoordinator_) twoFactorCoordinator_->bringWindowToFront(nullptr);
}

QWidget* PreferencesCoordinator::makeScreen(PreferencesToolbarItem item) {
    switch (item) {
        case PreferencesToolbarItem::general:
            return screensFactory_.makeGeneralSettingsScreen();
        case PreferencesToolbarItem::autoconnect:
            return screensFactory_.makeAutoConnectScreen();
        case PreferencesToolbarItem::vpnProtocol:
            return screensFactory_.makeVPNProtocolScreen();
        case PreferencesToolbarItem::account:
            return makeAccountScreen();
    }
    return nullptr;
}

AccountViewController* PreferencesCoordinator::makeAccountScreen() {
    const auto& s = screensFactory_.services();
    auto* screen = new AccountViewController(userSessionManager_, s.appSettings, accountDataProvider_,
                                             s.makeTelemetra, s.center);
    screen->windowDelegate = weak_from_this();
    screen->delegate = weak_from_this();
    return screen;
}

void PreferencesCoordinator::showScreen(PreferencesToolbarItem item) {
    if (!window_) return;
    if (auto* screen = makeScreen(item)) window_->setContentViewController(screen);
}

void PreferencesCoordinator::closeWindow() {
    if (preferencesWindowController_) preferencesWindowController_->close();
}

void PreferencesCoordinator::preferencesWindowDidClose() {
    // The delegate may drop this coordinator; keep it alive to the end of the call.
    auto self = shared_from_this();
    windowClosed_ = true;
    logoutObservation_.reset();
    languageObservation_.reset();
    if (auto d = delegate.lock()) d->preferencesCoordinatorDidFinish();
}

void PreferencesCoordinator::didLogout() {
    closeWindow();
}

void PreferencesCoordinator::languageDidChange() {
    if (window_) window_->setContentViewController(screensFactory_.makeGeneralSettingsScreen());
}

}  // namespace orbis

namespace orbis {

// Two-factor actions of the account tab ----------------------------------------------------------

namespace {

bool showsWindow(const TwoFactorCoordinator* coordinator) {
    return coordinator && coordinator->window() && coordinator->window()->isVisible();
}

}  // namespace

void PreferencesCoordinator::hideWindow() {
    if (window_) window_->hide();
}

PreferencesCoordinator::TwoFactorAction PreferencesCoordinator::prepareTwoFactorAction(
    std::function<void()> completion) {
    auto coordinator = std::make_shared<TwoFactorCoordinator>(
        userSessionManager_, twoFactorMakers_.organizationStore, twoFactorMakers_.screenServices);
    coordinator->delegate = weak_from_this();
    coordinator->onWindowCloseButtonPressed = [completion] {
        if (completion) completion();
    };
    twoFactorCoordinator_ = coordinator;

    TwoFactorAction action;
    action.setupFlow =
        twoFactorMakers_.makeSetup2FAFlow ? twoFactorMakers_.makeSetup2FAFlow(coordinator) : nullptr;
    auto authFlow = twoFactorMakers_.makeAuth2FAFlow ? twoFactorMakers_.makeAuth2FAFlow({}) : nullptr;
    if (action.setupFlow && authFlow)
        action.service =
            std::make_shared<TwoFactorService>(twoFactorMakers_.api, std::move(authFlow), action.setupFlow);
    else
        LOG_ERROR("[PreferencesCoordinator] No two-factor flow makers; the action cannot run.");
    return action;
}

void PreferencesCoordinator::enableAnyTwoFactorMethod(std::function<void()> completion) {
    hideWindow();
    auto action = prepareTwoFactorAction(completion);
    // The running set-up lives as long as its service; the next action replaces it.
    twoFactorService_ = action.service;
    Promise<void> setup = [&] {
        if (!action.service)
            return Promise<void>::error(
                std::make_shared<TwoFactorServiceError>(TwoFactorServiceError::Case::twoFactorFlowCanceled));
        if (auto telemetra = action.setupFlow->telemetra())
            telemetra->send(TelemetraEvent::twoFactor(TelemetraAction::open2FAMethodsList));
        action.setupFlow->setSetupToken(std::nullopt);
        auto flow = action.setupFlow;
        return Promise<void>([&](Resolver<void> seal) { flow->start(false, std::move(seal)); });
    }();
    std::weak_ptr<PreferencesCoordinator> weak = weak_from_this();
    setup.done({}, [weak, completion](const ErrorPtr&) {
        if (auto self = weak.lock()) self->enableDidFail();
        if (completion) completion();
    });
}

void PreferencesCoordinator::enableTwoFactorMethod(const TwoFactorAuthMethod& method,
                                                   std::function<void()> completion) {
    hideWindow();
    auto action = prepareTwoFactorAction(completion);
    twoFactorService_ = action.service;
    Promise<void> setup = action.service ? action.service->enable(method)
                                         : Promise<void>::error(std::make_shared<TwoFactorServiceError>(
                                               TwoFactorServiceError::Case::twoFactorFlowCanceled));
    std::weak_ptr<PreferencesCoordinator> weak = weak_from_this();
    setup.done({}, [weak, completion](const ErrorPtr&) {
        if (auto self = weak.lock()) self->enableDidFail();
        if (completion) completion();
    });
}

void PreferencesCoordinator::enableDidFail() {
    // A refused enable (a method enabled elsewhere meanwhile, or one that cannot be set up here)
    // shows no two-factor window: the preferences come back instead of leaving nothing on screen.
    if (showsWindow(twoFactorCoordinator_.get()) || !window_ || windowClosed_) return;
    twoFactorCoordinator_.reset();
    show(*window_, nullptr);
}

void PreferencesCoordinator::disableTwoFactorMethod(const TwoFactorAuthMethod& method,
                                                    std::function<void()> completion) {
    auto action = prepareTwoFactorAction(completion);
    twoFactorService_ = action.service;
    using Token = std::optional<TwoFactorSetupToken>;
    auto [removal, seal] = Promise<Token>::pending();
    if (!action.setupFlow)
        seal.reject<TwoFactorServiceError>(TwoFactorServiceError::Case::twoFactorFlowCanceled);
    else if (!method.enabled)
        seal.reject<TwoFactorServiceError>(TwoFactorServiceError::Case::twoFactorMethodIsDisabledAlready);
    else
        action.setupFlow->remove(method, seal);
    std::weak_ptr<PreferencesCoordinator> weak = weak_from_this();
    removal.done(
        [weak, method](const Token& token) {
            auto self = weak.lock();
            if (!self) return;
            self->didRemoveTwoFactorMethod(method, token.has_value());
            self->twoFactorService_.reset();
        },
        [completion](const ErrorPtr&) {
            if (completion) completion();
        });
}

void PreferencesCoordinator::didRemoveTwoFactorMethod(const TwoFactorAuthMethod& method, bool mustSignOut) {
    if (mustSignOut) {
        // The log-out notice closes this window; the application returns to sign-in.
        userSessionManager_.logout(false);
        return;
    }
    std::weak_ptr<PreferencesCoordinator> weak = weak_from_this();
    auto& manager = updateManagers_.twoFactorAuthMethods;
    manager.setOnUpdateCallback([weak, method](bool) {
        if (auto self = weak.lock()) self->showTwoFactorMethodDisabledAlert(method);
    });
    manager.invalidate();
    manager.update();
}

void PreferencesCoordinator::showTwoFactorMethodDisabledAlert(const TwoFactorAuthMethod& method) {
    if (!window_) return;
    auto self = shared_from_this();
    bool anyEnabled = false;
    try {
        for (const auto& stored : twoFactorConfigurationRepository_.storage().methods())
            anyEnabled = anyEnabled || stored.enabled;
    } catch (const std::exception& error) {
        LOG_ERROR(std::string("[PreferencesCoordinator] Reading the two-factor methods failed: ") +
                  error.what());
    }
    const char* subtitleKey =
        anyEnabled ? "2fa_disabled_success_subtitle" : "2fa_disabled_last_success_subtitle";

    window_->setContentViewController(makeAccountScreen());

    std::string title;
    switch (method.method) {
        case TwoFactorAuthMethod::Method::totp:
            title = localized("2fa_disabled_totp_success_title");
            break;
        case TwoFactorAuthMethod::Method::sms:
            title = localized("2fa_disabled_sms_success_title");
            break;
        case TwoFactorAuthMethod::Method::recovery:
        case TwoFactorAuthMethod::Method::unknown:
            break;
    }
    TwoFactorAlertWindowController::present(window_, {title, localized(subtitleKey)}, {localized("ok"), {}},
                                            std::nullopt, false, {});
}

void PreferencesCoordinator::twoFactorCoordinatorDidFinish() {
    twoFactorCoordinator_.reset();
    // A window closed meanwhile (log-out) stays closed.
    if (window_ && !windowClosed_) show(*window_, nullptr);
}

}  // namespace orbis
