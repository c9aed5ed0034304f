#pragma once

#include <functional>
#include <memory>

#include "VPN/VPNFactory.h"

namespace platform::keychain {
class Keychain;
}
namespace platform::localnotification {
class NotificationServer;
}
namespace platform::loginitem {
class LoginItems;
}
namespace platform::network {
class ReachabilityMonitor;
}
namespace platform::power {
class PowerEventSource;
}
namespace platform::workspace {
class Workspace;
}

namespace orbis {

class API;
class AccountDataProvider;
class AppSettings;
class AppStateManager;
class AppStateObserver;
class Auth2FAFlow;
class Auth2FAFlowUIPresenter;
class Authenticator;
class AuthenticatorPoller;
class AutoConnectConfigStorage;
class AutoConnectDataProvider;
class AutoConnectManager;
class AutoUpdateManager;
class Database;
class DataUpdateManager;
class GatewaysDataProvider;
class LanguageManager;
class LocalNotificator;
class MQTTDataUpdater;
class NetworkStatusObserver;
class OrganizationManager;
class OrganizationSettingsRepository;
class OrganizationSettingsStorage;
class OrganizationSettingsUpdateManager;
class PreferencesCoordinator;
class PreferredVPNProtocolObserver;
class SablegateDNSServersUpdateManager;
class SablegateManager;
class SablegateObserver;
class ServerBundlesObserver;
class ServerBundlesStorage;
class ServerBundlesUpdateManager;
class Setup2FAFlow;
class Setup2FAFlowUIPresenter;
class TelemetraHelper;
class TwoFactorAuthMethodsUpdateManager;
class TwoFactorConfigurationRepository;
class TwoFactorConfigurationStorage;
class Updater;
class UpdaterDelegate;
class UserServicesCredentialsStorage;
class UserServicesUpdateManager;
class UserSessionManager;
class UsersStorage;
class WiFiManager;
struct OnboardingScreenServices;

// The application's long-lived services outside the VPN layer (VPNFactory) and the backend facade
// (APIFactory). Each member is made once, on first read, by its own one-time initialiser (a reader
// of one member never waits for another's), takes the members it needs through the same accessors
// (so a first read can make a chain) and lives until the process ends. The make... functions build
// a new object per call. Screens, coordinators and flows never read this class: it binds what they
// need (their makers, the analytics sender) when it builds them.
//
// What the services need from the machine is the Environment, given once before first use (it also
// gives the VPN factory its environment, with the sign-in screens' keychain notice); else the
// installed system's. Members are first read on the main thread, whose objects they are.
class CoreFactory {
  public:
    CoreFactory() = delete;

    struct Environment {
        // The VPN layer's environment; its keychain notice, when none, becomes the permission
        // window's (the one the sign-in screens show).
        VPNFactory::Environment vpn;
        // The keychain of the member's tokens ("com.talvion.macos.orbis.tokens"), under the one
        // token store that the API and the user session share (APIFactory::tokensStorage()).
        std::shared_ptr<platform::keychain::Keychain> tokensKeychain;
        // Sleep, wake and power-off notices for the application state.
        std::shared_ptr<platform::power::PowerEventSource> powerEvents;
        // The general internet's reachability for the network status observer; a maker that
        // answers none leaves the application without network status notices.
        std::function<std::shared_ptr<platform::network::ReachabilityMonitor>()> makeReachabilityMonitor;
        // The session's notification server for the connection notices.
        std::shared_ptr<platform::localnotification::NotificationServer> notificationServer;
        // Opens addresses and reveals files.
        platform::workspace::Workspace* workspace = nullptr;
        // The software updater.
        std::shared_ptr<Updater> updater;
        // The login item of the general preferences.
        std::shared_ptr<platform::loginitem::LoginItems> loginItems;
        // The clock of the analytics events' send delay (Scheduler::system() when none).
        platform::Scheduler* analyticsScheduler = nullptr;
    };

    // The installed system's: VPNFactory::defaultEnvironment(), the Secret Service, logind on the
    // system bus, the default-route watch, the session's notification server, the desktop's
    // workspace, PackageKit as updater, the XDG autostart folder.
    static Environment defaultEnvironment();
    // Gives the environment (and the VPN factory its own); only before anything is built. False,
    // and nothing changes, when it was given already or the VPN factory had been used. Missing
    // members come from defaultEnvironment().
    static bool setEnvironment(Environment environment);

    // Members, in the order their first reads at launch make them.
    static Database& database();
    static API& api();
    static ConnectionHelper& connectionHelper();
    static AutoConnectManager& autoConnectManager();
    static OrganizationManager& organizationManager();
    static UserSessionManager& userSessionManager();
    static ServerBundlesUpdateManager& serverBundlesUpdateManager();
    static UserServicesUpdateManager& userServicesUpdateManager();
    static OrganizationSettingsUpdateManager& organizationSettingsUpdateManager();
    static AccountDataProvider& accountDataProvider();
    static AppStateManager& appStateManager();
    static GatewaysDataProvider& gatewaysDataProvider();
    static AutoConnectDataProvider& autoConnectDataProvider();
    static MQTTDataUpdater& mqttDataUpdater();
    static const std::shared_ptr<AuthenticatorPoller>& authenticatorPoller();
    static const std::shared_ptr<UpdaterDelegate>& updaterDelegate();
    static ServerBundlesObserver& serverBundlesObserver();
    static PreferredVPNProtocolObserver& preferredVPNProtocolObserver();
    // None when the reachability monitor cannot be made.
    static NetworkStatusObserver* networkStatusObserver();
    static TwoFactorConfigurationStorage& twoFactorConfigurationStorage();
    static TwoFactorConfigurationRepository& twoFactorConfigurationRepository();
    static TwoFactorAuthMethodsUpdateManager& twoFactorAuthMethodsUpdateManager();
    static LanguageManager& languageManager();
    static SablegateDNSServersUpdateManager& sablegateDNSServersUpdateManager();
    static SablegateObserver& sablegateObserver();
    static AppStateObserver& appStateObserver();
    // The connection notices' notificator (its show action and click reach the coordinator).
    static LocalNotificator& localNotificator();
    // The storages the application coordinator holds, over the one database.
    static UsersStorage& usersStorage();
    static UserServicesCredentialsStorage& credentialsStorage();
    static AutoConnectConfigStorage& autoConnectConfigStorage();
    static ServerBundlesStorage& serverBundlesStorage();
    static OrganizationSettingsRepository& organizationSettingsRepository();
    static AppSettings& appSettings();
    static platform::workspace::Workspace& workspace();

    // New objects, one per call.
    static std::unique_ptr<SablegateManager> makeSablegateManager();
    static std::shared_ptr<AutoUpdateManager> makeAutoUpdateManager();
    static std::shared_ptr<TelemetraHelper> makeTelemetra();
    static std::shared_ptr<Auth2FAFlow> makeAuth2FAFlow(std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter);
    static std::shared_ptr<Setup2FAFlow> makeSetup2FAFlow(std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter);
    // Shares authenticatorPoller(); a new browser presenter and two new two-factor flows.
    static std::shared_ptr<Authenticator> makeAuthenticator(std::weak_ptr<Auth2FAFlowUIPresenter> authPresenter,
                                                            std::weak_ptr<Setup2FAFlowUIPresenter> setupPresenter);
    // What the onboarding screens are built with: the analytics sender, the workspace and the
    // connection helper's profile installation.
    static OnboardingScreenServices onboardingScreenServices();
    // A preferences coordinator over the long-lived services, its screens' makers bound.
    static std::shared_ptr<PreferencesCoordinator> makePreferencesCoordinator(WiFiManager& wifiManager);
};

}  // namespace orbis
