/*
 * Decides which window the member sees (onboarding, preferences or the main view) and when the
 * services behind them start. The constructor makes the services at once when a session is being
 * restored or a member is present; otherwise they wait until the first window is on screen or a
 * screen needs them. start() waits for the session, then, with a member, for the VPN profile, and
 * last for the tray's answer before a first window is shown. Later changes arrive as
 * notifications, delegate calls and tray events. The callbacks set up in start() hold weak
 * pointers and do nothing once the coordinator is gone.
 */
#include "Core/AppCoordinator.h"

#include <QApplication>
#include <QWindow>

#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "2FA/Auth2FAFlow.h"
#include "2FA/Setup2FAFlow.h"
#include "Common/Views/WindowOnScreen.h"
#include "Core/AppSettings.h"
#include "Core/AppStateManager.h"
#include "Core/AutoUpdateManager.h"
#include "Core/CoreFactory.h"
#include "Core/DataUpdateManagers/OrganizationSettingsUpdateManager.h"
#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"
#include "Core/DataUpdateManagers/TwoFactorAuthMethodsUpdateManager.h"
#include "Core/DataUpdateManagers/UserServicesUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/LocalNotificator.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "Logger/AppLogger.h"
#include "MQTT/MQTTDataUpdater.h"
#include "Main/GatewaysRefresher.h"
#include "Main/MainScreenAnalytics.h"
#include "Main/MainViewController.h"
#include "Main/Popover.h"
#include "Main/StatusBarHelper.h"
#include "Onboarding/OnboardingCoordinator.h"
#include "Shared/API/OrganizationManager.h"
#include "Preferences/PreferencesWindow.h"
#include "QuenmarkLogger/Logger.h"
#include "Shared/API/API.h"
#include "Shared/API/BackendHosts.h"
#include "Shared/API/TwoFactorService.h"
#include "Shared/Localization.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/VPNFactory.h"
#include "VPN/WiFiManager.h"

namespace orbis {
namespace {

// Gives the name used in the telemetry labels of the two-factor prompt. The switch has no default,
// so a compiler can warn when a new method is not handled; a value outside the enum still ends in
// "unknown".
std::string methodName(TwoFactorAuthMethod::Method method) {
    switch (method) {
        case TwoFactorAuthMethod::Method::totp:
            return "totp";
        case TwoFactorAuthMethod::Method::sms:
            return "sms";
        case TwoFactorAuthMethod::Method::recovery:
            return "recovery";
        case TwoFactorAuthMethod::Method::unknown:
            break;
    }
    return "unknown";
}

}  // namespace

// The order of these reads fixes the order in which the factories make their members at launch.
AppCoordinator::AppCoordinator(std::function<void()> requestQuit)
    : requestQuit_(std::move(requestQuit)),
      trayAvailability_(std::make_unique<platform::tray::TrayAvailability>()),
      popover_(new Popover(!trayAvailability_->isAvailable())),
      api_(CoreFactory::api()),
      vpn_(VPNFactory::vpn()),
      appSettings_(CoreFactory::appSettings()),
      userSessionManager_((CoreFactory::database(), CoreFactory::usersStorage(), CoreFactory::credentialsStorage(),
                           CoreFactory::serverBundlesStorage(), CoreFactory::autoConnectConfigStorage(),
                           CoreFactory::organizationManager(), CoreFactory::userSessionManager())),
      connectionHelper_(CoreFactory::connectionHelper()),
      servicesWaitForFirstWindow_(!userSessionManager_.isRestoringSession() &&
                                  !userSessionManager_.currentUser()) {
    // Only makes the services; start() runs them. In the other case startServices() does both
    // later.
    if (!servicesWaitForFirstWindow_) makeServices();
    telemetra_ = CoreFactory::makeTelemetra();
    // Takes a reference to the telemetry object, which therefore has to be made first.
    mainScreenAnalytics_ = std::make_unique<TelemetraMainScreenAnalytics>(*telemetra_);

    observe(NotificationName::twoFactorAuthMethodsDidChange, [this](const platform::Notification& n) {
        // The one poster, the two-factor methods' update manager, sends its stored list.
        handleTwoFactorAuthMethodsChange(static_cast<const std::vector<TwoFactorAuthMethod>*>(n.object));
    });
    observe(NotificationName::didLogoutNotification, [this](const platform::Notification&) { handleLogout(); });
    observe(NotificationName::willQuit, [this](const platform::Notification&) { closePopover(popover_.data()); });
    observe(NotificationName::twoFactorAlternativeMethodDidSetup,
            [this](const platform::Notification&) { showAlternativeMethodEnabledAlert(); });
}

AppCoordinator::~AppCoordinator() {
    // Cuts every way back into this object before its members go. The notification handlers and
    // the delegates were given a plain `this`, which no weak pointer guards, so they have to be
    // removed here. The popover goes last, after the main view has lost its delegate; if it is
    // gone already, the pointer is null and the delete does nothing.
    trayAvailability_->onChange = {};
    observations_.clear();
    connectionHelper_.setDelegate(nullptr);
    CoreFactory::localNotificator().setShowMainWindowHandler({});
    if (mainViewController_) mainViewController_->delegate = nullptr;
    delete popover_.data();
}

// Most results are dropped because the calls are there for the making, in this order. The two that
// are kept are needed later: openPreferences() dereferences wifiManager_, and setupPopover() hands
// autoConnectManager_ to the main view.
void AppCoordinator::makeServices() {
    wifiManager_ = VPNFactory::makeWiFiManager();
    autoConnectManager_ = &CoreFactory::autoConnectManager();
    CoreFactory::appStateManager();
    CoreFactory::languageManager();
    CoreFactory::gatewaysDataProvider();
    CoreFactory::autoConnectDataProvider();
    CoreFactory::organizationSettingsRepository();
    CoreFactory::twoFactorConfigurationRepository();
    CoreFactory::accountDataProvider();
    CoreFactory::serverBundlesUpdateManager();
    CoreFactory::userServicesUpdateManager();
    CoreFactory::organizationSettingsUpdateManager();
    CoreFactory::twoFactorAuthMethodsUpdateManager();
}

// Comes after makeServices(). serversRefresher_ exists only from here on, and setupPopover()
// passes it to the main view by reference, so no main view may be built earlier.
void AppCoordinator::runServices() {
    serversRefresher_ = std::make_unique<ServerBundlesRefresher>(CoreFactory::serverBundlesUpdateManager());
    CoreFactory::mqttDataUpdater().start();
    autoUpdateManager_ = CoreFactory::makeAutoUpdateManager();
    CoreFactory::serverBundlesObserver();
    CoreFactory::preferredVPNProtocolObserver();
    CoreFactory::sablegateObserver();
    CoreFactory::appStateObserver();
}

// May be called from any place that needs the services: the first window, the popover or the
// preferences, whichever comes first. The flag is set before the work, so a call made during it
// returns at once instead of making everything twice.
void AppCoordinator::startServices() {
    if (servicesStarted_) return;
    servicesStarted_ = true;
    makeServices();
    runServices();
}

// Keeps each registration in observations_, which the destructor clears. Handlers passed here may
// capture `this` only because of that.
void AppCoordinator::observe(const char* name, std::function<void(const platform::Notification&)> handler) {
    auto& center = platform::NotificationCenter::defaultCenter();
    observations_.emplace_back(center, center.addObserver(name, nullptr, std::move(handler)));
}

// Call it once a shared_ptr owns the coordinator: weak_from_this() is empty before that, in the
// constructor too, and every callback below would silently do nothing. That is why this work is
// not done during construction.
void AppCoordinator::start() {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // The tray's first answer comes while the rest starts; the status item and the main view's
    // mode follow it, and the first screen waits for it (below).
    trayAvailability_->whenKnown([weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool tray = self->trayAvailability_->isAvailable();
        // The status item may exist already if onChange reported a tray first; it must not be made
        // twice.
        if (tray && !self->statusBarHelper_) self->setupStatusBar();
        if (self->popover_) self->popover_->setWindowed(!tray);
    });
    // The popover's main view is made when it is first shown (showPopover): a member who starts
    // signed out sees the welcome window first, which does not wait for it, nor for the services.
    trayAvailability_->onChange = [weak](bool available) {
        if (auto self = weak.lock()) self->trayAvailabilityDidChange(available);
    };
    // The popover is a Qt popup: a click anywhere outside it closes it, which is what the event
    // monitor of a menu-bar popover does.
    if (!servicesWaitForFirstWindow_) {
        runServices();
        servicesStarted_ = true;
    }
    connectionHelper_.setDelegate(this);
    CoreFactory::localNotificator().setShowMainWindowHandler([weak] {
        if (auto self = weak.lock()) self->showMainWindow(nullptr);
    });
    telemetra_->sendEvent("App", "App start");

    // The member of a database started afresh is fetched again before the first screen is chosen,
    // and the tray has answered (the popover under the status item, or a window). Without a member
    // the first screen is onboarding's whatever the VPN profile, which is not asked.
    userSessionManager_.whenStarted([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->userSessionManager_.currentUser()) {
            self->showFirstWindow(false);
            return;
        }
        // The answer comes through a callback, so the coordinator is looked up again there and not
        // held alive while the question is open.
        VPNFactory::profileManager().isVPNProfileSet([weak](bool isSet) {
            if (auto self = weak.lock()) self->showFirstWindow(isSet);
        });
    });
}

// Shows the main view only when there is both a member and a VPN profile; a member without a
// profile goes through onboarding, as does a start without a member. The member is asked for again
// inside the callback, because it may have changed while the tray's answer was awaited.
void AppCoordinator::showFirstWindow(bool profileSet) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    trayAvailability_->whenKnown([weak, profileSet] {
        auto self = weak.lock();
        if (!self) return;
        if (self->userSessionManager_.currentUser() && profileSet) {
            self->showPopover(nullptr);
            return;
        }
        self->startOnboarding();
        // With a restored session the services have been running since start(), so there is
        // nothing to put off.
        if (self->servicesStarted_) return;
        // Once the window is on screen; at once when there is none to show.
        QWidget* window = self->onboardingCoordinator_ ? self->onboardingCoordinator_->window() : nullptr;
        if (window == nullptr || !window->isVisible()) {
            self->startServices();
            return;
        }
        // Also runs when the native window is destroyed before it was ever exposed, so the
        // services start even if the member closes the window early. If another screen has started
        // them by then, the call does nothing.
        afterWindowOnScreen(*window, [weak] {
            if (auto self = weak.lock()) self->startServices();
        });
    });
}

void AppCoordinator::setupStatusBar() {
    statusBarHelper_ = std::make_unique<StatusBarHelper>(CoreFactory::appStateManager(), requestQuit_);
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // The sender is passed on because showMainWindow() compares it with the status item to tell a
    // tray click, which may close the popover, from the other requests, which may not.
    statusBarHelper_->onToggleStatusBarButton = [weak](const QObject* sender) {
        if (auto self = weak.lock()) self->showMainWindow(sender);
    };
}

// A tray that appears later (a start at login before the panel) takes the status item, and the
// main view becomes its popover; an open window stays until it is closed, and the tray is then the
// way back. A tray that goes leaves the main view a window, shown, so that the member keeps a way in.
void AppCoordinator::trayAvailabilityDidChange(bool available) {
    if (available) {
        LOG_INFO("[AppCoordinator] A system tray appeared: the status item shows in it");
        // The helper is kept when a tray goes, so a tray that comes back finds it here.
        if (!statusBarHelper_) setupStatusBar();
        if (popover_) popover_->setWindowed(false);
    } else {
        LOG_INFO("[AppCoordinator] The system tray went: the main view is a window");
        // The mode changes before the view is shown, so that it comes up as a window and not as a
        // popover with no tray to hang from.
        if (popover_) popover_->setWindowed(true);
        showMainWindow(nullptr);
    }
}

// Builds the main view for the first showPopover(), which has checked that popover_ exists.
void AppCoordinator::setupPopover() {
    // Has to come first: serversRefresher_ is dereferenced below and autoConnectManager_ copied,
    // and in a signed-out start both may still be unset.
    startServices();
    // Copied to a local so that the callback below captures the manager's pointer and not the
    // coordinator.
    AutoConnectManager* autoConnect = autoConnectManager_;
    auto* controller = new MainViewController(
        CoreFactory::gatewaysDataProvider(), *serversRefresher_, CoreFactory::appStateManager(),
        connectionHelper_,
        [autoConnect](bool ignore) { autoConnect->ignoreNetworkChanges = ignore; }, *mainScreenAnalytics_,
        MainViewController::Actions{CoreFactory::workspace(), BackendHosts::load().support(),
                                    [] { return QuenmarkLogger::Logger::currentLogFileURL(); }, {}, requestQuit_});
    // A plain pointer to this object; the destructor clears it.
    controller->delegate = this;
    controller->setFixedSize(MainViewController::kWidth, MainViewController::kHeight);
    mainViewController_ = controller;
    popover_->setContentViewController(controller);
}

// Brings forward whichever window fits the state, tested in this order: onboarding while the
// member or the profile is missing, then open preferences, then the main view. A tray click while
// the preferences are open therefore raises them and leaves the popover alone. A notification
// click passes a null sender, which differs from the status item, so it shows the main view even
// when that is open already.
void AppCoordinator::showMainWindow(const QObject* sender) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    VPNFactory::profileManager().isVPNProfileSet([weak, sender](bool isSet) {
        auto self = weak.lock();
        if (!self) return;
        if (!self->userSessionManager_.currentUser() || !isSet) {
            // Without a member or profile and with no onboarding under way, the request does
            // nothing.
            if (self->onboardingCoordinator_) self->onboardingCoordinator_->bringWindowToFront(sender);
        } else if (self->preferencesCoordinator_) {
            self->preferencesCoordinator_->bringWindowToFront(nullptr);
        } else if (self->popover_ && self->popover_->isShown() && !self->popover_->isWindowed() &&
                   self->statusBarHelper_ && sender == self->statusBarHelper_->statusBarItem()) {
            // Only the tray icon's click toggles its popover.
            self->closePopover(sender);
        } else {
            // A second start (a launcher, the keyboard's way in) or a notification click shows and
            // raises the main view, never hides it: with a tray the popover, without one the window,
            // which nothing else would bring back.
            self->showPopover(sender);
        }
    });
}

void AppCoordinator::showPopover(const QObject*) {
    if (!popover_) return;
    // Built at the first showing and kept, so later ones reuse the same main view.
    if (!mainViewController_) setupPopover();
    // Without a status item the anchor is a null rectangle, as there is no icon to place the
    // popover under.
    const QRect anchor = statusBarHelper_ ? statusBarHelper_->buttonGeometry() : QRect();
    popover_->showRelativeTo(anchor);
    // Runs at every showing, not only the first, since the view itself lives on between them.
    if (mainViewController_) mainViewController_->viewDidAppear();
}

void AppCoordinator::closePopover(const QObject*) {
    if (popover_) popover_->performClose();
}

// Used for the first window and again after a logout; each run replaces the coordinators of the
// one before.
void AppCoordinator::startOnboarding() {
    twoFactorCoordinator_ =
        std::make_shared<TwoFactorCoordinator>(userSessionManager_, static_cast<const OrganizationStore&>(CoreFactory::organizationManager()));
    twoFactorCoordinator_->delegate = weak_from_this();
    // The authenticator takes the two-factor coordinator in two roles, so that one is made first,
    // with its delegate already set.
    auto authenticator = CoreFactory::makeAuthenticator(twoFactorCoordinator_, twoFactorCoordinator_);
    onboardingCoordinator_ = std::make_shared<OnboardingCoordinator>(
        api_, CoreFactory::organizationManager(), CoreFactory::usersStorage(), CoreFactory::credentialsStorage(),
        userSessionManager_, std::move(authenticator), CoreFactory::onboardingScreenServices());
    // Set before start(), so that nothing the onboarding reports from its first step on is lost.
    onboardingCoordinator_->delegate = weak_from_this();
    onboardingCoordinator_->start();
}

void AppCoordinator::openPreferences() {
    if (preferencesCoordinator_) {
        preferencesCoordinator_->bringWindowToFront(nullptr);
    } else {
        // The coordinator made below takes *wifiManager_, which is set only once the services have
        // been made.
        startServices();
        preferencesCoordinator_ = CoreFactory::makePreferencesCoordinator(*wifiManager_);
        preferencesCoordinator_->delegate = weak_from_this();
        preferencesCoordinator_->start();
    }
    // Runs in both cases, so the popover does not stay open over the preferences.
    closePopover(nullptr);
}

// Letting go of the coordinator makes the next openPreferences() build a new one, and lets
// showMainWindow() reach the main view again.
void AppCoordinator::preferencesCoordinatorDidFinish() { preferencesCoordinator_.reset(); }

// Changes to the two-factor methods are ignored while onboardingCoordinator_ is set, so once it is
// released the stored list is read here and the offer made that was passed over until then.
void AppCoordinator::onboardingDidFinish() {
    // May also start the services, if onboarding ended before its window's expose had done so.
    showPopover(nullptr);
    onboardingCoordinator_.reset();
    twoFactorCoordinator_.reset();
    userSessionManager_.updateUserLocation();
    const auto methods = CoreFactory::twoFactorConfigurationRepository().storage().methods();
    if (!methods.empty()) offerAlternativeTwoFactorMethod(methods);
}

void AppCoordinator::twoFactorCoordinatorDidFinish() {
    // Without a member the sign-in is not over, and onboarding's authenticator was built with this
    // coordinator, so it stays.
    if (userSessionManager_.currentUser()) twoFactorCoordinator_.reset();
}

// The services are left running and the main view is kept for the next sign-in. With the member
// gone, showMainWindow() leads to the onboarding started here.
void AppCoordinator::handleLogout() {
    VPNFactory::profileManager().deleteProfile();
    closePopover(popover_.data());
    startOnboarding();
}

void AppCoordinator::handleTwoFactorAuthMethodsChange(const std::vector<TwoFactorAuthMethod>* methods) {
    // During onboarding the offer waits for onboardingDidFinish(). A notification may also carry
    // no list.
    if (onboardingCoordinator_ || methods == nullptr) return;
    offerAlternativeTwoFactorMethod(*methods);
}

// Offers a second method when exactly one is enabled and another is there to add. With totp
// enabled and sms not, the count is 1 and sms is offered; with both enabled it is 2, with neither
// 0, and nothing is shown. Several disabled methods lead to an offer of the first in the list.
void AppCoordinator::offerAlternativeTwoFactorMethod(const std::vector<TwoFactorAuthMethod>& methods) {
    auto& defaults = appSettings_.defaults();
    if (!defaults.boolean(AppSettings::Key::suggestToSetupAlternative2FAMethod)) return;
    if (methods.empty()) return;
    if (std::count_if(methods.begin(), methods.end(), [](const auto& m) { return m.enabled; }) != 1) return;
    const auto alternative =
        std::find_if(methods.begin(), methods.end(), [](const auto& m) { return !m.enabled; });
    if (alternative == methods.end()) return;
    // A copy, because the actions below run later, when the caller's list may be gone.
    const TwoFactorAuthMethod method = *alternative;
    // Cleared before the alert is shown, so the offer is made once whatever the answer; tests that
    // fail above leave it set for a later list.
    defaults.set(AppSettings::Key::suggestToSetupAlternative2FAMethod, false);

    TwoFactorAlertHeadlines headlines{localized("2fa_enable_alternative_method_title"),
                                      localized("2fa_enable_alternative_method_subtitle")};
    std::string primaryTitle;
    if (method.method == TwoFactorAuthMethod::Method::totp)
        primaryTitle = localized("2fa_enable_alternative_totp_method_action_title");
    else if (method.method == TwoFactorAuthMethod::Method::sms)
        primaryTitle = localized("2fa_enable_alternative_sms_method_action_title");

    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    TwoFactorAlertAction primary{primaryTitle, [weak, method] {
                                     auto self = weak.lock();
                                     if (!self) return;
                                     self->telemetra_->sendEvent(
                                         "2FA", "Enable alternative 2FA method prompt",
                                         "Setup alternative 2FA method: `" + methodName(method.method) + "`");
                                     // Onboarding's coordinator may have been released by now, so
                                     // this setup gets one of its own.
                                     self->twoFactorCoordinator_ = std::make_shared<TwoFactorCoordinator>(
                                         self->userSessionManager_,
                                         static_cast<const OrganizationStore&>(CoreFactory::organizationManager()));
                                     self->twoFactorCoordinator_->delegate = weak;
                                     auto service = std::make_shared<TwoFactorService>(
                                         self->api_, CoreFactory::makeAuth2FAFlow({}),
                                         CoreFactory::makeSetup2FAFlow(self->twoFactorCoordinator_));
                                     // Held here as well as by the callbacks below while the
                                     // request runs.
                                     self->alternativeMethodService_ = service;
                                     // The flows tell the member how it went; the service is
                                     // released once it settles.
                                     service->enable(method).done(
                                         [weak, service](const auto&) {
                                             // Clears the member only if it still holds this
                                             // service. When a second setup has replaced the
                                             // first, the first one's late answer must not drop
                                             // the second.
                                             if (auto s = weak.lock(); s && s->alternativeMethodService_ == service)
                                                 s->alternativeMethodService_.reset();
                                         },
                                         [weak, service](const ErrorPtr&) {
                                             // A failure releases the service in the same way as a
                                             // success.
                                             if (auto s = weak.lock(); s && s->alternativeMethodService_ == service)
                                                 s->alternativeMethodService_.reset();
                                         });
                                 }};
    // Skipping only records the choice; the setting that stops further offers was changed before
    // the alert.
    TwoFactorAlertAction secondary{localized("2fa_enable_alternative_method_skip_action_title"), [weak, method] {
                                       if (auto self = weak.lock())
                                           self->telemetra_->sendEvent(
                                               "2FA", "Enable alternative 2FA method prompt",
                                               "Skip alternative 2FA method setup with method: `" +
                                                   methodName(method.method) + "`");
                                   }};
    // A popover that has never been shown may have no native window, and there is then nothing to
    // raise.
    if (popover_ && popover_->windowHandle()) popover_->raise();
    TwoFactorAlertWindowController::present(nullptr, headlines, primary, secondary, false, {});
}

// Confirms the new method, then has the list of methods fetched again. Should that list reach
// handleTwoFactorAuthMethodsChange(), no second offer follows: two methods are enabled by then and
// the setting is off.
void AppCoordinator::showAlternativeMethodEnabledAlert() {
    TwoFactorAlertHeadlines headlines{localized("2fa_alternative_method_enabled_title"),
                                      localized("2fa_alternative_method_enabled_subtitle")};
    // The alert belongs to the preferences window when there is one; otherwise it has no parent.
    QWidget* parent = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (dynamic_cast<PreferencesWindow*>(window) != nullptr) {
            parent = window;
            break;
        }
    }
    TwoFactorAlertWindowController::present(parent, headlines,
                                            TwoFactorAlertAction{localized("2fa_alternative_method_enabled_action_title"), {}},
                                            std::nullopt, false, {});
    auto& manager = CoreFactory::twoFactorAuthMethodsUpdateManager();
    // Drops a callback set earlier, so that this refresh does not call it.
    manager.setOnUpdateCallback({});
    manager.invalidate();
    manager.update();
}

}  // namespace orbis
