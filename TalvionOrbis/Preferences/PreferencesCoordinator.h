#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "2FA/TwoFactorCoordinator.h"
#include "Preferences/Account/AccountViewController.h"
#include "Preferences/PreferencesScreensFactory.h"
#include "Preferences/PreferencesToolbarItem.h"
#include "Preferences/PreferencesWindow.h"
#include "notification/NotificationCenter.h"

class QObject;

namespace orbis {

class API;
class AccountDataProvider;
class Auth2FAFlowUIPresenter;
class DataUpdateManager;
class OrganizationStore;
class Setup2FAFlow;
class Setup2FAFlowUIPresenter;
class TwoFactorAuthFlowProtocol;
class TwoFactorConfigurationRepository;
class TwoFactorService;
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
                                     public TwoFactorCoordinatorDelegate,
                                     public AccountViewController2FADelegate,
                                     public std::enable_shared_from_this<PreferencesCoordinator> {
  public:
    struct UpdateManagers {
        DataUpdateManager& organizationSettings;
        DataUpdateManager& userServices;
        DataUpdateManager& twoFactorAuthMethods;
    };

    // What the account tab's two-factor actions are built with: each action gets a new two-factor
    // coordinator (over the user session, the organization store and these screen services) and a
    // new TwoFactorService over `api` with a sign-in flow without presenter and a set-up flow
    // presented by that coordinator.
    struct TwoFactorMakers {
        API& api;
        const OrganizationStore& organizationStore;
        TwoFactorScreenServices screenServices;
        std::function<std::shared_ptr<TwoFactorAuthFlowProtocol>(std::weak_ptr<Auth2FAFlowUIPresenter>)>
            makeAuth2FAFlow;
        std::function<std::shared_ptr<Setup2FAFlow>(std::weak_ptr<Setup2FAFlowUIPresenter>)> makeSetup2FAFlow;
    };

    // Everything the coordinator is built over; the application assembly owns the references and
    // outlives every preferences window. `screens` carries the language manager, the connection
    // helper and the analytics maker the screens use.
    struct Dependencies {
        UserSessionManager& userSessionManager;
        PreferencesScreensServices screens;
        UpdateManagers updateManagers;
        const AccountDataProvider& accountDataProvider;
        const TwoFactorConfigurationRepository& twoFactorConfigurationRepository;
        TwoFactorMakers twoFactor;
    };

    explicit PreferencesCoordinator(Dependencies dependencies);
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

    // TwoFactorCoordinatorDelegate: brings the preferences window back and drops the two-factor
    // coordinator.
    void twoFactorCoordinatorDidFinish() override;

    // AccountViewController2FADelegate
    void enableAnyTwoFactorMethod(std::function<void()> completion) override;
    void enableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) override;
    void disableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) override;

    // The end of a successful removal: a log-out when the member must set a method up again, else
    // the methods fetched at once and then the "disabled" alert.
    void didRemoveTwoFactorMethod(const TwoFactorAuthMethod& method, bool mustSignOut);
    void showTwoFactorMethodDisabledAlert(const TwoFactorAuthMethod& method);

    TwoFactorCoordinator* twoFactorCoordinator() const { return twoFactorCoordinator_.get(); }

    PreferencesWindow* window() const { return window_; }
    PreferencesWindowController* windowController() const { return preferencesWindowController_.get(); }

  private:
    QWidget* makeScreen(PreferencesToolbarItem item);
    AccountViewController* makeAccountScreen();
    void show(PreferencesWindow& window, const QObject* sender);

    struct TwoFactorAction {
        std::shared_ptr<TwoFactorService> service;
        std::shared_ptr<Setup2FAFlow> setupFlow;
    };
    // A new two-factor coordinator (replacing any earlier one) and a new service for one action.
    TwoFactorAction prepareTwoFactorAction(std::function<void()> completion);
    void hideWindow();
    void enableDidFail();

    UserSessionManager& userSessionManager_;
    PreferencesScreensFactory screensFactory_;
    UpdateManagers updateManagers_;
    const AccountDataProvider& accountDataProvider_;
    const TwoFactorConfigurationRepository& twoFactorConfigurationRepository_;
    TwoFactorMakers twoFactorMakers_;
    std::shared_ptr<TwoFactorCoordinator> twoFactorCoordinator_;
    std::shared_ptr<TwoFactorService> twoFactorService_;
    bool windowClosed_ = false;
    std::vector<PreferencesToolbarItem> preferenceItems_;
    std::unique_ptr<PreferencesWindowController> preferencesWindowController_;
    QPointer<PreferencesWindow> window_;
    platform::Observation logoutObservation_;
    platform::Observation languageObservation_;
};

}  // namespace orbis
