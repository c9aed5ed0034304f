#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "2FA/TwoFactorCoordinator.h"
#include "Main/MainViewController.h"
#include "Main/MainViewControllerDelegate.h"
#include "Main/Popover.h"
#include "Onboarding/OnboardingNavigationDelegate.h"
#include "Preferences/PreferencesCoordinator.h"
#include "Shared/API/TwoFactorAuthMethod.h"
#include "Shared/Coordinator.h"
#include "VPN/PopoverDelegate.h"
#include "notification/NotificationCenter.h"
#include "tray/TrayAvailability.h"

class QObject;

namespace orbis {

class API;
class AccountDataProvider;
class AppSettings;
class AppStateManager;
class AutoConnectDataProvider;
class AutoConnectManager;
class AutoUpdateManager;
class ConnectionHelper;
class GatewaysDataProvider;
class LanguageManager;
class MainScreenAnalytics;
class MainViewController;
class OnboardingCoordinator;
class OrganizationManager;
class Popover;
class ServerBundlesRefresher;
class ServerBundlesUpdateManager;
class StatusBarHelper;
class TelemetraHelper;
class TwoFactorService;
class UserSessionManager;
class VPN;
class WiFiManager;

// The root of the running application. Built over the core and VPN factories' long-lived services
// (taking them in the order that fixes their creation at launch), it puts the application in the
// tray (status item and popover; without a tray the popover is a window, and a tray that appears
// or goes later switches it), starts the push updater and the always-on observers, chooses the
// first window (the popover for a signed-in member whose system VPN profile exists, else
// onboarding), and then routes between the popover, onboarding, the two-factor windows and the
// preferences window; after a log-out it goes back to onboarding, and it offers a second
// two-factor method when only one is enabled.
//
// Without a signed-in member the first window is the welcome screen, which needs only the session
// and the sign-in: the services it does not need (the data updates and the push updater, the
// auto-connect manager, the Wi-Fi manager, the software updates, the always-on observers) are made
// and started once that window is on screen, or earlier when the popover or the preferences need
// them. With a member (or one being fetched again) they are made while the coordinator is built.
//
// Lives in a std::shared_ptr (child coordinators and handlers hold it weakly). Main thread only.
class AppCoordinator final : public PopoverDelegate,
                             public MainViewControllerDelegate,
                             public Coordinator,
                             public OnboardingCoordinatorDelegate,
                             public TwoFactorCoordinatorDelegate,
                             public PreferencesCoordinatorDelegate,
                             public std::enable_shared_from_this<AppCoordinator> {
  public:
    // `requestQuit` is the application's quit (through its quit gate): the status item's menu and
    // the action bar's item run it.
    explicit AppCoordinator(std::function<void()> requestQuit);
    ~AppCoordinator() override;
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    void start() override;

    // The status item's click (sender: the status item) opens or closes its popover; a second
    // start and a clicked notification (no sender) show the main view and never hide it.
    void showMainWindow(const QObject* sender = nullptr);
    void showPopover(const QObject* sender);
    void closePopover(const QObject* sender);
    // PopoverDelegate (the connection helper around its keychain notice)
    void showPopover() override { showPopover(nullptr); }
    void closePopover() override { closePopover(nullptr); }

    void openPreferences() override;
    void onboardingDidFinish() override;
    void twoFactorCoordinatorDidFinish() override;
    void preferencesCoordinatorDidFinish() override;

    void handleLogout();
    void handleTwoFactorAuthMethodsChange(const std::vector<TwoFactorAuthMethod>* methods);
    void showAlternativeMethodEnabledAlert();
    void offerAlternativeTwoFactorMethod(const std::vector<TwoFactorAuthMethod>& methods);

    Popover* popover() const { return popover_; }
    // None until the desktop has a tray.
    StatusBarHelper* statusBarHelper() const { return statusBarHelper_.get(); }
    bool isTrayAvailable() const { return trayAvailability_->isAvailable(); }
    // None until the popover is first shown.
    MainViewController* mainViewController() const { return mainViewController_; }
    const std::shared_ptr<OnboardingCoordinator>& onboardingCoordinator() const { return onboardingCoordinator_; }
    const std::shared_ptr<PreferencesCoordinator>& preferencesCoordinator() const { return preferencesCoordinator_; }
    const std::shared_ptr<TwoFactorCoordinator>& twoFactorCoordinator() const { return twoFactorCoordinator_; }

  private:
    // The services the welcome screen does not need: made (in the order that fixes their creation
    // at launch), then started.
    void makeServices();
    void runServices();
    // Both, once.
    void startServices();
    // The first window, once the start knows whether a member is signed in and with which profile
    // (`profileSet`, read only for a member) and the tray has answered.
    void showFirstWindow(bool profileSet);
    void setupStatusBar();
    void setupPopover();
    void trayAvailabilityDidChange(bool available);
    void startOnboarding();
    void observe(const char* name, std::function<void(const platform::Notification&)> handler);

    std::function<void()> requestQuit_;
    std::unique_ptr<platform::tray::TrayAvailability> trayAvailability_;
    QPointer<Popover> popover_;
    API& api_;
    VPN& vpn_;
    AppSettings& appSettings_;
    UserSessionManager& userSessionManager_;
    ConnectionHelper& connectionHelper_;
    // Whether the services wait for the first window (no member at the start).
    bool servicesWaitForFirstWindow_;
    bool servicesStarted_ = false;
    // Made with the services.
    std::shared_ptr<WiFiManager> wifiManager_;
    AutoConnectManager* autoConnectManager_ = nullptr;
    std::unique_ptr<ServerBundlesRefresher> serversRefresher_;
    std::shared_ptr<TelemetraHelper> telemetra_;
    std::unique_ptr<MainScreenAnalytics> mainScreenAnalytics_;
    std::shared_ptr<AutoUpdateManager> autoUpdateManager_;
    std::unique_ptr<StatusBarHelper> statusBarHelper_;
    QPointer<MainViewController> mainViewController_;
    std::shared_ptr<OnboardingCoordinator> onboardingCoordinator_;
    std::shared_ptr<PreferencesCoordinator> preferencesCoordinator_;
    std::shared_ptr<TwoFactorCoordinator> twoFactorCoordinator_;
    // The set-up started from the alternative-method offer, held until it settles.
    std::shared_ptr<TwoFactorService> alternativeMethodService_;
    std::vector<platform::Observation> observations_;
};

}  // namespace orbis
