/*
 * Builds the application's services on demand and wires them to each other. The first accessor to
 * reach environment() fixes what the services use of the machine, either what setEnvironment()
 * stored or the default, so setEnvironment() has to run before that. Accessors keep a pointer in a
 * function-local static, and its initialiser calls the accessors it depends on, which makes whole
 * chains in dependency order. These objects are not deleted here, so no destruction order at exit
 * has to be managed. An initialiser must not lead back to its own accessor, because re-entering a
 * static's initialisation is undefined.
 */
#include "Core/CoreFactory.h"

#include <mutex>
#include <optional>

#include "2FA/Auth2FAFlow.h"
#include "2FA/Setup2FAFlow.h"
#include "Core/AppSettings.h"
#include "Core/AppStateManager.h"
#include "Core/AppStateObserver.h"
#include "Core/AutoUpdateManager.h"
#include "Core/DataUpdateManagers/OrganizationSettingsUpdateManager.h"
#include "Core/DataUpdateManagers/SablegateDNSServersUpdateManager.h"
#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"
#include "Core/DataUpdateManagers/TwoFactorAuthMethodsUpdateManager.h"
#include "Core/DataUpdateManagers/UserServicesUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/LocalNotificator.h"
#include "Core/NetworkStatusObserver.h"
#include "Core/Observers/PreferredVPNProtocolObserver.h"
#include "Core/Observers/SablegateObserver.h"
#include "Core/Observers/ServerBundlesObserver.h"
#include "Core/SystemPackagesUpdater.h"
#include "Core/UpdaterDelegate.h"
#include "DB/DBFactory.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Logger/AppLogger.h"
#include "MQTT/BrokerCertificate.h"
#include "MQTT/MQTTDataSource.h"
#include "MQTT/MQTTDataUpdater.h"
#include "Main/GatewaysDataProvider.h"
#include "Onboarding/OnboardingCoordinator.h"
#include "Onboarding/PermissionWindowController.h"
#include "Preferences/Account/AccountDataProvider.h"
#include "Preferences/AutoConnect/AutoConnectDataProvider.h"
#include "Preferences/PreferencesCoordinator.h"
#include "Preferences/PreferencesScreensFactory.h"
#include "Shared/API/APIFactory.h"
#include "Shared/API/Authenticator.h"
#include "Shared/API/AuthenticatorPoller.h"
#include "Shared/API/BackendHosts.h"
#include "Shared/API/OrganizationManager.h"
#include "Shared/API/TwoFactorService.h"
#include "Shared/API/WebAuthUIPresenter.h"
#include "Shared/LanguageManager.h"
#include "Telemetra/TelemetraDevice.h"
#include "Telemetra/TelemetraHelper.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/RandomSource.h"
#include "VPN/SablegateManager.h"
#include "VPN/ServerPicker.h"
#include "VPN/WiFiManager.h"
#include "keychain/SecretServiceKeychain.h"
#include "localnotification/NotificationServer.h"
#include "loginitem/XdgLoginItems.h"
#include "network/RouteReachabilityMonitor.h"
#include "power/LogindPowerEventSource.h"
#include "softwareupdate/PackageKitUpdater.h"
#include "workspace/DesktopServicesWorkspace.h"

namespace orbis {
namespace {

// Each member writes one line when it is made, so the log shows the order of a chain.
void made(const char* member) {
    LOG_DEBUG(std::string("[CoreFactory] Made ") + member);
}

// Hands the environment over from setEnvironment() to environment(). The mutex covers both fields,
// so storing an environment and fixing the choice cannot interleave.
struct Slot {
    std::mutex mutex;
    std::optional<CoreFactory::Environment> given;
    // Needed for the default path, where given stays empty: without this flag a late
    // setEnvironment() would get past its first check although the choice has been made.
    bool taken = false;
};

// Allocated once and not deleted, so the mutex stays usable even while the process is exiting.
Slot& slot() {
    static auto* s = new Slot();
    return *s;
}

// The environment in use: the given one with its gaps filled, else the default; fixed at first use.
const CoreFactory::Environment& environment() {
    // The static's initialiser runs once, and other threads that arrive meanwhile wait for it.
    // Everything that must precede the first use of the VPN and API factories is therefore done
    // inside it.
    static const auto* env = [] {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        // Set under the lock before given is looked at: a concurrent setEnvironment() either
        // finishes first and is used here, or comes later and gets false.
        s.taken = true;
        if (!s.given) {
            auto e = CoreFactory::defaultEnvironment();
            // The notice is put in before the hand-over on the next line, so the VPN factory
            // receives an environment that already has it.
            e.vpn.keychainNotice = std::make_shared<PermissionKeychainNotice>();
            VPNFactory::setEnvironment(e.vpn);
            APIFactory::setTokensKeychain(e.tokensKeychain);
            return new CoreFactory::Environment(std::move(e));
        }
        // Only the tokens' keychain is handed on here, since setEnvironment() gave the VPN factory
        // its part before it stored anything.
        APIFactory::setTokensKeychain(s.given->tokensKeychain);
        // The move leaves the optional engaged but its contents moved from, so s.given must not be
        // read for its members after this. Later callers get the heap copy through env.
        return new CoreFactory::Environment(std::move(*s.given));
    }();
    return *env;
}

// What the data-update managers use of the process; they refresh what is due on wake.
DataUpdateManager::Environment dataUpdateEnvironment() {
    // A raw pointer is enough: the shared pointer behind it sits in the environment, which is kept
    // for the whole process.
    DataUpdateManager::Environment e;
    e.powerEvents = environment().powerEvents.get();
    return e;
}

// The object is constructed as an argument, before this body runs, so whatever its initialiser
// made on the way is logged ahead of it. The caller keeps the address; nothing here deletes it.
template <typename T>
T& keep(T* object, const char* member) {
    made(member);
    return *object;
}

}  // namespace

// Builds new service objects on each call, apart from the shared workspace, and does not install
// them anywhere. It leaves analyticsScheduler null, which makeTelemetra() later replaces with the
// system's scheduler.
CoreFactory::Environment CoreFactory::defaultEnvironment() {
    Environment e;
    e.vpn = VPNFactory::defaultEnvironment();
    e.tokensKeychain = std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::tokens);
    e.powerEvents = std::make_shared<platform::power::LogindPowerEventSource>();
    // Only the maker is stored; the monitor itself is made when networkStatusObserver() is first
    // read.
    e.makeReachabilityMonitor = []() -> std::shared_ptr<platform::network::ReachabilityMonitor> {
        return std::make_shared<platform::network::RouteReachabilityMonitor>();
    };
    e.notificationServer = std::make_shared<platform::localnotification::DBusNotificationServer>();
    e.workspace = &platform::workspace::DesktopServicesWorkspace::shared();
    e.updater = std::make_shared<SystemPackagesUpdater>(std::make_shared<platform::softwareupdate::PackageKitUpdater>());
    e.loginItems = std::make_shared<platform::loginitem::XdgLoginItems>();
    return e;
}

// Works in an order that keeps a refusal free of traces in the slot: check, complete the notice,
// offer the VPN part, fill the gaps, and store last. The lock is held throughout, so of two
// competing calls at most one succeeds.
bool CoreFactory::setEnvironment(Environment given) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // Refuses after environment() has fixed its choice as well as after an earlier successful
    // call, even if nothing has been built since that call.
    if (s.taken || s.given) return false;
    // Has to come before the VPN factory is given its environment, or the factory would receive
    // one without a notice.
    if (!given.vpn.keychainNotice) given.vpn.keychainNotice = std::make_shared<PermissionKeychainNotice>();
    if (!VPNFactory::setEnvironment(given.vpn)) return false;
    // Only the members left empty are made, so a test's own never meets a system's.
    if (!given.tokensKeychain)
        given.tokensKeychain = std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::tokens);
    if (!given.powerEvents) given.powerEvents = std::make_shared<platform::power::LogindPowerEventSource>();
    // Tests whether a maker is present, not what it returns. A maker that returns null is kept as
    // given, and networkStatusObserver() then passes that null on.
    if (!given.makeReachabilityMonitor)
        given.makeReachabilityMonitor = []() -> std::shared_ptr<platform::network::ReachabilityMonitor> {
            return std::make_shared<platform::network::RouteReachabilityMonitor>();
        };
    if (!given.notificationServer)
        given.notificationServer = std::make_shared<platform::localnotification::DBusNotificationServer>();
    if (!given.workspace) given.workspace = &platform::workspace::DesktopServicesWorkspace::shared();
    if (!given.updater)
        given.updater = std::make_shared<SystemPackagesUpdater>(std::make_shared<platform::softwareupdate::PackageKitUpdater>());
    if (!given.loginItems) given.loginItems = std::make_shared<platform::loginitem::XdgLoginItems>();
    // From here s.given is engaged, which is what makes a second call return false.
    s.given = std::move(given);
    return true;
}

// Calling environment() first means that even a plain database read closes the door on
// setEnvironment(). The database belongs to DBFactory; only its address is kept here.
Database& CoreFactory::database() {
    static auto* db = [] {
        environment();
        auto* d = &DBFactory::localDatabase();
        made("database");
        return d;
    }();
    return *db;
}

// environment() must run before APIFactory::api(), because it is what gives the API factory the
// tokens' keychain.
API& CoreFactory::api() {
    static auto* a = [] {
        environment();
        auto* api = &APIFactory::api();
        made("api");
        return api;
    }();
    return *a;
}

// environment() comes first so that on the default path the VPN factory has its environment, with
// the keychain notice, before the helper is asked for.
ConnectionHelper& CoreFactory::connectionHelper() {
    static auto* h = [] {
        environment();
        auto* helper = &VPNFactory::connectionHelper();
        made("connectionHelper");
        return helper;
    }();
    return *h;
}

// Does not touch environment(), so reading it leaves setEnvironment() still possible. Other
// members build their own AppSettings, but over the same UserDefaults::standard().
AppSettings& CoreFactory::appSettings() {
    static auto* s = new AppSettings(platform::UserDefaults::standard());
    return *s;
}

platform::workspace::Workspace& CoreFactory::workspace() { return *environment().workspace; }

UsersStorage& CoreFactory::usersStorage() {
    static auto* s = new UsersStorage(database());
    return *s;
}

// The credentials' keychain is not among the gaps setEnvironment() fills, so the fallback is
// chosen here: a given one is used, and only an empty one leads to the Secret Service.
UserServicesCredentialsStorage& CoreFactory::credentialsStorage() {
    static auto* s = new UserServicesCredentialsStorage(database(), environment().vpn.credentialsKeychain
                                                                        ? environment().vpn.credentialsKeychain
                                                                        : std::make_shared<platform::keychain::SecretServiceKeychain>(
                                                                              KeychainService::credentials));
    return *s;
}

AutoConnectConfigStorage& CoreFactory::autoConnectConfigStorage() {
    static auto* s = new AutoConnectConfigStorage(database());
    return *s;
}

ServerBundlesStorage& CoreFactory::serverBundlesStorage() {
    static auto* s = new ServerBundlesStorage(database());
    return *s;
}

// The repository is built over a reference to the storage, so the storage is allocated separately
// and left alive for the process too.
OrganizationSettingsRepository& CoreFactory::organizationSettingsRepository() {
    static auto* s = [] {
        auto* storage = new OrganizationSettingsStorage(database());
        return new OrganizationSettingsRepository(*storage);
    }();
    return *s;
}

// The storages made here are separate objects from those of serverBundlesStorage() and
// usersStorage(), though all of them work on the one database().
GatewaysDataProvider& CoreFactory::gatewaysDataProvider() {
    static auto* p = [] {
        auto* storage = new ServerBundlesStorage(database());
        auto* users = new UsersStorage(database());
        auto* settings = new AppSettings(platform::UserDefaults::standard());
        return &keep(new GatewaysDataProvider(*storage, *users, *settings), "gatewaysDataProvider");
    }();
    return *p;
}

// The initialiser's order decides the chain. A first read in a fresh process makes database,
// connectionHelper and gatewaysDataProvider, then appStateManager itself.
AppStateManager& CoreFactory::appStateManager() {
    static auto* m = [] {
        auto* services = new UserServicesStorage(database());
        auto* repository = new UserServicesRepository(*services);
        ConnectionHelper& helper = connectionHelper();
        GatewaysDataProvider& gateways = gatewaysDataProvider();
        auto* settings = new AppSettings(platform::UserDefaults::standard());
        auto* autoConnect = new AutoConnectConfigStorage(database());
        return &keep(new AppStateManager(*repository, helper, gateways, *settings, *autoConnect,
                                         *environment().powerEvents),
                     "appStateManager");
    }();
    return *m;
}

// The static holds a heap-allocated shared pointer that may be empty. The outcome of the first
// read is final: if it was empty, later reads return null again without another attempt. The log
// line is written in either case.
NetworkStatusObserver* CoreFactory::networkStatusObserver() {
    static auto* o = [] {
        // An empty std::function would throw when called, so it is checked first and treated like
        // a maker that returns null.
        auto monitor = environment().makeReachabilityMonitor ? environment().makeReachabilityMonitor() : nullptr;
        auto* observer = new std::shared_ptr<NetworkStatusObserver>(
            NetworkStatusObserver::make(std::move(monitor), VPNFactory::makeWiFiManager()));
        made("networkStatusObserver");
        return observer;
    }();
    return o->get();
}

OrganizationManager& CoreFactory::organizationManager() {
    static auto* m = [] {
        API& a = api();
        auto* settings = new AppSettings(platform::UserDefaults::standard());
        return &keep(new OrganizationManager(a, *settings), "organizationManager");
    }();
    return *m;
}

// Makes the API, the connection helper and the organization manager before the session manager, so
// members that read this one first can count on those three and the database being there.
UserSessionManager& CoreFactory::userSessionManager() {
    static auto* m = [] {
        API& a = api();
        ConnectionHelper& helper = connectionHelper();
        OrganizationManager& organizations = organizationManager();
        auto* settings = new AppSettings(platform::UserDefaults::standard());
        auto* users = new UsersStorage(database());
        // The API's own store: a sign-out seen by one is seen by the other.
        TokensStorage& tokens = *APIFactory::tokensStorage();
        // Analytics is passed as a maker, not as an object. makeTelemetra() needs the gateways
        // provider, and passing the maker keeps this initialiser from having to build that first.
        return &keep(new UserSessionManager(a, helper, organizations, *settings, database(), *users, tokens,
                                            credentialsStorage(),
                                            [] { return std::static_pointer_cast<Telemetra>(makeTelemetra()); }),
                     "userSessionManager");
    }();
    return *m;
}

AutoConnectManager& CoreFactory::autoConnectManager() {
    static auto* m = [] {
        AppStateManager& state = appStateManager();
        // This read and the next are made for their effect: the network observer and the user
        // session exist before the auto-connect manager is constructed. The observer may be null,
        // which is harmless here because the result is not used.
        networkStatusObserver();
        UserSessionManager& session = userSessionManager();
        (void)session;
        auto* config = new AutoConnectConfigStorage(database());
        auto* bundles = new ServerBundlesStorage(database());
        auto* picker = new ServerPicker(std::make_shared<SystemRandomSource>());
        auto* users = new UsersStorage(database());
        return &keep(new AutoConnectManager(state, *config, *bundles, *picker, *users, connectionHelper(),
                                            [] { return makeTelemetra(); }),
                     "autoConnectManager");
    }();
    return *m;
}

// Reading userSessionManager() first also makes api() and database(). The evaluation order of the
// constructor's arguments is unspecified, so without that first read the order of the chain could
// vary.
ServerBundlesUpdateManager& CoreFactory::serverBundlesUpdateManager() {
    static auto* m = [] {
        UserSessionManager& session = userSessionManager();
        auto* storage = new ServerBundlesStorage(database());
        return &keep(new ServerBundlesUpdateManager(api(), *storage, database(), session, dataUpdateEnvironment()),
                     "serverBundlesUpdateManager");
    }();
    return *m;
}

// Follows the same order as serverBundlesUpdateManager(): the session first, then a storage of its
// own over the shared database.
UserServicesUpdateManager& CoreFactory::userServicesUpdateManager() {
    static auto* m = [] {
        UserSessionManager& session = userSessionManager();
        auto* storage = new UserServicesStorage(database());
        return &keep(new UserServicesUpdateManager(api(), *storage, database(), session, dataUpdateEnvironment()),
                     "userServicesUpdateManager");
    }();
    return *m;
}

// Has its own OrganizationSettingsStorage, apart from the one under
// organizationSettingsRepository(). The two objects have the database in common, not each other.
OrganizationSettingsUpdateManager& CoreFactory::organizationSettingsUpdateManager() {
    static auto* m = [] {
        UserSessionManager& session = userSessionManager();
        auto* storage = new OrganizationSettingsStorage(database());
        return &keep(new OrganizationSettingsUpdateManager(api(), *storage, database(), session,
                                                           dataUpdateEnvironment()),
                     "organizationSettingsUpdateManager");
    }();
    return *m;
}

// One shared storage object, used both by the repository and by the update manager, unlike the
// storages that other members create for themselves.
TwoFactorConfigurationStorage& CoreFactory::twoFactorConfigurationStorage() {
    static auto* s = &keep(new TwoFactorConfigurationStorage(database()), "twoFactorConfigurationStorage");
    return *s;
}

TwoFactorConfigurationRepository& CoreFactory::twoFactorConfigurationRepository() {
    static auto* r = &keep(new TwoFactorConfigurationRepository(twoFactorConfigurationStorage()),
                           "twoFactorConfigurationRepository");
    return *r;
}

// Is given twoFactorConfigurationStorage() itself, the same object that the repository reads
// through.
TwoFactorAuthMethodsUpdateManager& CoreFactory::twoFactorAuthMethodsUpdateManager() {
    static auto* m = [] {
        UserSessionManager& session = userSessionManager();
        return &keep(new TwoFactorAuthMethodsUpdateManager(api(), twoFactorConfigurationStorage(), database(), session,
                                                           dataUpdateEnvironment()),
                     "twoFactorAuthMethodsUpdateManager");
    }();
    return *m;
}

// The session is read first, as in the other update managers. The storage here is separate from
// the one makeSablegateManager() keeps.
SablegateDNSServersUpdateManager& CoreFactory::sablegateDNSServersUpdateManager() {
    static auto* m = [] {
        UserSessionManager& session = userSessionManager();
        auto* storage = new SablegateDNSServerStorage(database());
        return &keep(new SablegateDNSServersUpdateManager(api(), *storage, database(), session,
                                                          dataUpdateEnvironment()),
                     "sablegateDNSServersUpdateManager");
    }();
    return *m;
}

// A first read makes the two-factor storage, then the repository over it, then this provider,
// because each is an argument of the next.
AccountDataProvider& CoreFactory::accountDataProvider() {
    static auto* p = &keep(new AccountDataProvider(twoFactorConfigurationRepository()), "accountDataProvider");
    return *p;
}

AutoConnectDataProvider& CoreFactory::autoConnectDataProvider() {
    static auto* p = &keep(new AutoConnectDataProvider(gatewaysDataProvider()), "autoConnectDataProvider");
    return *p;
}

LanguageManager& CoreFactory::languageManager() {
    static auto* m = &keep(new LanguageManager(), "languageManager");
    return *m;
}

// Joins the message source to the update managers. The arguments of make() may be evaluated in any
// order, but each update manager reads userSessionManager() before building itself, so the session
// precedes all four.
MQTTDataUpdater& CoreFactory::mqttDataUpdater() {
    static auto* u = [] {
        auto source = std::make_shared<MQTTDataSource>(api(), std::make_shared<AppSettings>(platform::UserDefaults::standard()));
        MQTTDataUpdater::Environment env;
        env.certificateLocator = brokerCertificateLocator(BackendHosts::load());
        // make() returns a shared pointer, so a heap copy of it is kept as a permanent owner. The
        // accessor dereferences twice, once for the static and once for the shared pointer, and
        // relies on make() not returning null.
        auto* updater = new std::shared_ptr<MQTTDataUpdater>(MQTTDataUpdater::make(
            std::move(source), serverBundlesUpdateManager(), userServicesUpdateManager(),
            organizationSettingsUpdateManager(), sablegateDNSServersUpdateManager(), userSessionManager(), std::move(env)));
        made("mqttDataUpdater");
        return updater;
    }();
    return **u;
}

// Returns the shared pointer rather than a reference to the object, so that users such as the
// authenticator can share ownership.
const std::shared_ptr<AuthenticatorPoller>& CoreFactory::authenticatorPoller() {
    static auto* p = new std::shared_ptr<AuthenticatorPoller>(std::make_shared<AuthenticatorPoller>(api()));
    return *p;
}

const std::shared_ptr<UpdaterDelegate>& CoreFactory::updaterDelegate() {
    static auto* d = new std::shared_ptr<UpdaterDelegate>(std::make_shared<UpdaterDelegate>());
    return *d;
}

// Can start one of the longest chains: autoConnectManager() brings in the application state, the
// network observer and the user session. The gateways provider is read before it.
ServerBundlesObserver& CoreFactory::serverBundlesObserver() {
    static auto* o = [] {
        GatewaysDataProvider& gateways = gatewaysDataProvider();
        AutoConnectManager& autoConnect = autoConnectManager();
        auto* settings = new AppSettings(platform::UserDefaults::standard());
        return &keep(new ServerBundlesObserver(gateways, connectionHelper(), autoConnect, *settings),
                     "serverBundlesObserver");
    }();
    return *o;
}

PreferredVPNProtocolObserver& CoreFactory::preferredVPNProtocolObserver() {
    static auto* o = [] {
        auto* settings = new AppSettings(platform::UserDefaults::standard());
        return &keep(new PreferredVPNProtocolObserver(gatewaysDataProvider(), connectionHelper(), *settings),
                     "preferredVPNProtocolObserver");
    }();
    return *o;
}

SablegateObserver& CoreFactory::sablegateObserver() {
    static auto* o = &keep(new SablegateObserver(gatewaysDataProvider(), connectionHelper()), "sablegateObserver");
    return *o;
}

// The notificator gets the server by reference; the environment's shared pointer keeps that server
// alive for the process.
LocalNotificator& CoreFactory::localNotificator() {
    static auto* n = new std::shared_ptr<LocalNotificator>(LocalNotificator::make(*environment().notificationServer));
    return **n;
}

AppStateObserver& CoreFactory::appStateObserver() {
    static auto* o = [] {
        auto* settings = new AppSettings(platform::UserDefaults::standard());
        // The empty deleter matters: this shared pointer does not own the API, and a normal one
        // would delete an object that belongs to APIFactory.
        std::shared_ptr<API> sharedApi(&api(), [](API*) {});  // the one API lives for the process
        return &keep(new AppStateObserver(localNotificator(), *settings, sharedApi, AppStateTransitionConfig{5.0, 10.0}),
                     "appStateObserver");
    }();
    return *o;
}

// Only the manager is new on each call. The settings, DNS storage and DNS repository are made by
// the first call and reused by later ones, and the caller owns the returned manager alone.
std::unique_ptr<SablegateManager> CoreFactory::makeSablegateManager() {
    // The manager only reads through these references; they are kept for the process like the
    // members, since a manager may be held as long.
    static auto* settings = new AppSettings(platform::UserDefaults::standard());
    static auto* dnsStorage = new SablegateDNSServerStorage(database());
    static auto* dnsRepository = new SablegateDNSServersRepository(*dnsStorage);
    return std::make_unique<SablegateManager>(*settings, organizationSettingsRepository(), *dnsRepository);
}

// The manager is new on each call, but the updater is the environment's single one. Two managers
// alive together would therefore both react to a settings notice and drive the same updater.
std::shared_ptr<AutoUpdateManager> CoreFactory::makeAutoUpdateManager() {
    auto updater = environment().updater;
    // Only a SystemPackagesUpdater has these two setters used on it. An updater of another type,
    // such as one given by a test, goes to the manager as it is.
    if (auto packages = std::dynamic_pointer_cast<SystemPackagesUpdater>(updater)) {
        packages->setDelegate(updaterDelegate());
        // The one notificator lives for the process.
        packages->setNotificator(std::shared_ptr<LocalNotificator>(&localNotificator(), [](LocalNotificator*) {}));
    }
    // Wraps the process-wide repository without owning it; the empty deleter keeps the manager's
    // end from destroying it.
    std::shared_ptr<const OrganizationSettingsStorable> repository(&organizationSettingsRepository(),
                                                                   [](const OrganizationSettingsStorable*) {});
    // The last argument is the default for automatic checks. With no organization setting,
    // value_or(true) turns them on, while a stored false still turns them off.
    return std::make_shared<AutoUpdateManager>(updater, repository, true);
}

// Each call gives a new sender over shared services. Only the device description is made once,
// with a non-owning pointer to usersStorage().
std::shared_ptr<TelemetraHelper> CoreFactory::makeTelemetra() {
    static auto* device = [] {
        auto d = std::make_shared<SystemTelemetraDevice>();
        d->usersStorage = std::shared_ptr<const UsersStorageProtocol>(&usersStorage(), [](const UsersStorageProtocol*) {});
        return new std::shared_ptr<const TelemetraDevice>(d);
    }();
    platform::Scheduler* scheduler = environment().analyticsScheduler;
    // A null scheduler means none was given, so the system's is used in its place.
    return std::make_shared<TelemetraHelper>(api(), *device, gatewaysDataProvider(), connectionHelper(), appSettings(),
                                             scheduler ? *scheduler : platform::Scheduler::system());
}

std::shared_ptr<Auth2FAFlow> CoreFactory::makeAuth2FAFlow(std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter) {
    return std::make_shared<Auth2FAFlow>(api(), makeTelemetra(), std::move(uiPresenter));
}

std::shared_ptr<Setup2FAFlow> CoreFactory::makeSetup2FAFlow(std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter) {
    return std::make_shared<Setup2FAFlow>(api(), appSettings(), organizationSettingsRepository(),
                                          twoFactorConfigurationRepository(), makeTelemetra(), std::move(uiPresenter));
}

// Assembles a sign-in: the two presenters are moved into new two-factor flows, while the
// organization manager, API, session and poller are the shared ones.
std::shared_ptr<Authenticator> CoreFactory::makeAuthenticator(std::weak_ptr<Auth2FAFlowUIPresenter> authPresenter,
                                                              std::weak_ptr<Setup2FAFlowUIPresenter> setupPresenter) {
    auto service = std::make_shared<TwoFactorService>(api(), makeAuth2FAFlow(std::move(authPresenter)),
                                                      makeSetup2FAFlow(std::move(setupPresenter)));
    auto web = std::make_shared<WebAuthUIPresenter>(workspace());
    auto authenticator = std::make_shared<Authenticator>(organizationManager(), api(), userSessionManager(), web,
                                                         authenticatorPoller(), std::move(service));
    // The authenticator takes the web presenter in its constructor, so the link back can be set
    // only once both exist.
    web->setDelegate(authenticator);
    return authenticator;
}

OnboardingScreenServices CoreFactory::onboardingScreenServices() {
    OnboardingScreenServices services;
    services.telemetra = makeTelemetra();
    services.workspace = &workspace();
    // The profile manager is looked up when the installation is requested, not when the services
    // are put together. The screen's two callbacks are moved straight through to it.
    services.installProfile = [](std::function<void()> onSuccess, std::function<void(std::exception_ptr)> onFailure) {
        VPNFactory::profileManager().installProfile(std::move(onSuccess), std::move(onFailure));
    };
    services.helperAnswers = [] { return VPNFactory::helperAnswers(); };
    return services;
}

std::shared_ptr<PreferencesCoordinator> CoreFactory::makePreferencesCoordinator(WiFiManager& wifiManager) {
    // A braced list is evaluated from left to right, unlike the arguments of a call, so services
    // not yet made are made in the order written. wifiManager is the caller's object and nothing
    // here keeps it alive.
    PreferencesScreensServices screens{organizationSettingsRepository(),
                                       appSettings(),
                                       languageManager(),
                                       *environment().loginItems,
                                       connectionHelper(),
                                       wifiManager,
                                       autoConnectManager(),
                                       autoConnectConfigStorage(),
                                       database(),
                                       autoConnectDataProvider(),
                                       [] { return makeTelemetra(); },
                                       platform::NotificationCenter::defaultCenter()};
    // The flows are passed as makers, so no two-factor flow is built until one is asked for with
    // its presenter.
    PreferencesCoordinator::TwoFactorMakers twoFactor{
        api(), organizationManager(), TwoFactorScreenServices{},
        [](std::weak_ptr<Auth2FAFlowUIPresenter> presenter) -> std::shared_ptr<TwoFactorAuthFlowProtocol> {
            // The lambda's declared return type makes this conversion from Auth2FAFlow to the
            // protocol's pointer.
            return makeAuth2FAFlow(std::move(presenter));
        },
        [](std::weak_ptr<Setup2FAFlowUIPresenter> presenter) { return makeSetup2FAFlow(std::move(presenter)); }};
    // screens and twoFactor are moved into the coordinator's dependencies, so neither local may be
    // used after this.
    return std::make_shared<PreferencesCoordinator>(PreferencesCoordinator::Dependencies{
        userSessionManager(), std::move(screens),
        PreferencesCoordinator::UpdateManagers{organizationSettingsUpdateManager(), userServicesUpdateManager(),
                                               twoFactorAuthMethodsUpdateManager()},
        accountDataProvider(), twoFactorConfigurationRepository(), std::move(twoFactor)});
}

}  // namespace orbis
