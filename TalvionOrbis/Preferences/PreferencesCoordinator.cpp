/*
 * Runs the preferences window from opening to closing. start() creates the window, asks for fresh
 * data and subscribes to log-out and language changes; later tab choices arrive at showScreen(),
 * which puts a newly built screen in the window. Closing ends in preferencesWindowDidClose(),
 * which drops the subscriptions before it tells the delegate. start() needs a shared_ptr owner and
 * comes first, since the other calls do nothing useful without a window.
 */
#include "Preferences/PreferencesCoordinator.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "Core/DataUpdateManagers/DataUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/NotificationNames.h"
#include "Preferences/Account/AccountViewController.h"
#include "Telemetra/TelemetraHelper.h"

namespace orbis {

PreferencesCoordinator::PreferencesCoordinator(UserSessionManager& userSessionManager,
                                               PreferencesScreensFactory screensFactory, UpdateManagers updateManagers,
                                               const AccountDataProvider& accountDataProvider)
    : userSessionManager_(userSessionManager),
      screensFactory_(std::move(screensFactory)),
      updateManagers_(updateManagers),
      accountDataProvider_(accountDataProvider),
      preferenceItems_(kAllPreferencesToolbarItems.begin(), kAllPreferencesToolbarItems.end()) {}

PreferencesCoordinator::~PreferencesCoordinator() = default;

void PreferencesCoordinator::start() {
    auto& center = screensFactory_.services().center;
    preferencesWindowController_ = PreferencesWindowController::instantiate(preferenceItems_, center);
    // weak_from_this() would still be empty in the constructor, so the delegates are set here.
    preferencesWindowController_->delegate = weak_from_this();
    window_ = preferencesWindowController_->window();
    window_->preferencesWindowDelegate = weak_from_this();
    window_->setContentViewController(screensFactory_.makeGeneralSettingsScreen());
    show(*window_, nullptr);

    if (const auto& make = screensFactory_.services().makeTelemetra)
        if (auto telemetra = make()) telemetra->send(TelemetraEvent::preferences(TelemetraAction::showPreferences));

    // The array holds pointers because an initializer list cannot hold references. Any callback
    // set earlier is cleared before the refresh begins.
    for (DataUpdateManager* manager : {&updateManagers_.organizationSettings, &updateManagers_.userServices,
                                       &updateManagers_.twoFactorAuthMethods}) {
        manager->setOnUpdateCallback({});
        manager->invalidate();
        manager->update();
    }

    // The observations are members of this object, so a strong capture would form a cycle and keep
    // the coordinator alive.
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
    // Shown before it is measured, because the size of the window's frame is dependable only once
    // the window is on screen.
    window.show();
    window.raise();
    window.activateWindow();
    // Centers the whole frame, title bar included, in the area that docks and taskbars leave free.
    // An 800 by 600 frame in a free area of 1920 by 1040 at the origin lands at 560, 220. Bringing
    // the window forward centers it again too.
    if (const auto* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
        auto frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

void PreferencesCoordinator::bringWindowToFront(const QObject* sender) {
    if (!window_) return;
    // Raising a minimized window does not restore it, so that is done first.
    if (window_->isMinimized()) window_->showNormal();
    show(*window_, sender);
}

QWidget* PreferencesCoordinator::makeScreen(PreferencesToolbarItem item) {
    switch (item) {
    case PreferencesToolbarItem::general: return screensFactory_.makeGeneralSettingsScreen();
    case PreferencesToolbarItem::autoconnect: return screensFactory_.makeAutoConnectScreen();
    case PreferencesToolbarItem::vpnProtocol: return screensFactory_.makeVPNProtocolScreen();
    case PreferencesToolbarItem::account: return makeAccountScreen();
    }
    // Reached only by a value outside the cases above; showScreen() then leaves the current screen
    // in place.
    return nullptr;
}

AccountViewController* PreferencesCoordinator::makeAccountScreen() {
    const auto& s = screensFactory_.services();
    auto* screen = new AccountViewController(userSessionManager_, s.appSettings, accountDataProvider_,
                                             s.makeTelemetra, s.center);
    // The account screen also needs this coordinator as its window delegate, held weakly so that
    // the screen does not keep it alive.
    screen->windowDelegate = weak_from_this();
    return screen;
}

void PreferencesCoordinator::showScreen(PreferencesToolbarItem item) {
    if (!window_) return;
    if (auto* screen = makeScreen(item)) window_->setContentViewController(screen);
}

// Only asks the controller to close; the cleanup belongs to preferencesWindowDidClose(). Before
// start() there is no controller and nothing happens.
void PreferencesCoordinator::closeWindow() {
    if (preferencesWindowController_) preferencesWindowController_->close();
}

void PreferencesCoordinator::preferencesWindowDidClose() {
    // The delegate may drop this coordinator; keep it alive to the end of the call.
    auto self = shared_from_this();
    // Ended before the delegate is told, so that no log-out or language change is handled once the
    // coordinator has reported that it is finished.
    logoutObservation_.reset();
    languageObservation_.reset();
    if (auto d = delegate.lock()) d->preferencesCoordinatorDidFinish();
}

void PreferencesCoordinator::didLogout() { closeWindow(); }

// The general screen fixes its texts when it is built, so a new language needs a new screen.
// Whatever tab was open, the window returns to the general one.
void PreferencesCoordinator::languageDidChange() {
    if (window_) window_->setContentViewController(screensFactory_.makeGeneralSettingsScreen());
}

}  // namespace orbis
