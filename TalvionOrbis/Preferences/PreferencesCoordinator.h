#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Preferences/PreferencesScreensFactory.h"
#include "Preferences/PreferencesToolbarItem.h"
#include "Preferences/PreferencesWindow.h"
#include "notification/NotificationCenter.h"

class QObject;

namespace orbis {

class AccountDataProvider;
class AccountViewController;
class DataUpdateManager;
class UserSessionManager;

class PreferencesCoordinatorDelegate {
  public:
    virtual ~PreferencesCoordinatorDelegate() = default;
    virtual void preferencesCoordinatorDidFinish() = 0;
};

// Owns the preferences window: opens it on the General tab, builds a new screen for every tab
// chosen, refreshes the organization settings, the member's services and the two-factor methods
// when it opens, brings it forward on request and closes it on log-out. Closing the window tells
// the delegate once. Lives in a std::shared_ptr (the window and its controller hold it weakly).
// Main thread only.
class PreferencesCoordinator final : public PreferencesWindowControllerDelegate,
                                     public PreferencesWindowDelegate,
                                     public std::enable_shared_from_this<PreferencesCoordinator> {
  public:
    struct UpdateManagers {
        DataUpdateManager& organizationSettings;
        DataUpdateManager& userServices;
        DataUpdateManager& twoFactorAuthMethods;
    };

    PreferencesCoordinator(UserSessionManager& userSessionManager, PreferencesScreensFactory screensFactory,
                           UpdateManagers updateManagers, const AccountDataProvider& accountDataProvider);
    ~PreferencesCoordinator() override;

    std::weak_ptr<PreferencesCoordinatorDelegate> delegate;
    const std::vector<PreferencesToolbarItem>& preferenceItems() const { return preferenceItems_; }

    void start();
    void bringWindowToFront(const QObject* sender = nullptr);

    void showScreen(PreferencesToolbarItem item) override;
    void closeWindow() override;
    void preferencesWindowDidClose() override;

    void didLogout();
    void languageDidChange();

    PreferencesWindow* window() const { return window_; }
    PreferencesWindowController* windowController() const { return preferencesWindowController_.get(); }

  private:
    QWidget* makeScreen(PreferencesToolbarItem item);
    AccountViewController* makeAccountScreen();
    void show(PreferencesWindow& window, const QObject* sender);

    UserSessionManager& userSessionManager_;
    PreferencesScreensFactory screensFactory_;
    UpdateManagers updateManagers_;
    const AccountDataProvider& accountDataProvider_;
    std::vector<PreferencesToolbarItem> preferenceItems_;
    std::unique_ptr<PreferencesWindowController> preferencesWindowController_;
    QPointer<PreferencesWindow> window_;
    platform::Observation logoutObservation_;
    platform::Observation languageObservation_;
};

}  // namespace orbis
