/*
 * Wires the VPN layer together lazily: each accessor keeps its object in a function-local static,
 * and building one pulls in those it depends on. The longest chain runs from the connection helper
 * through the connection manager and connector to the facade, then the two drivers, the library
 * managers and finally the environment. The first step that reads the environment freezes it, so
 * setEnvironment() has to run before any accessor or builder. The make functions return a new
 * object per call, but those objects still share the single facade, storages and environment. No
 * initializer may call back into an accessor that is still being built, because re-entering a
 * static's initialization is undefined.
 */
#include "VPN/VPNFactory.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <mutex>
#include <optional>

#include "Core/AppSettings.h"
#include "DB/DBFactory.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/ServerValidator.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "Logger/AppLogger.h"
#include "Logger/VPNLogger.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "Shared/API/APIFactory.h"
#include "Shared/Localization.h"
#include "VPN/DefaultRouteReachability.h"
#include "VPN/IPInsightsManager.h"
#include "VPN/RandomSource.h"
#include "VPN/SablegateManager.h"
#include "VPN/ServersRotator.h"
#include "VPN/WiFiManager.h"
#include "defaults/UserDefaults.h"
#include "keychain/SecretServiceKeychain.h"
#include "paths/StandardPaths.h"
#include "servicemanagement/PkexecHelperInstaller.h"
#include "systemconfiguration/CommandRunner.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/VpnManager.h"
#include "wifi/NetworkManagerWiFiSource.h"

namespace orbis {
namespace {

// A resource that cannot be opened gives an empty string without a log line, so a caller cannot
// tell it from an empty resource.
std::string resourceText(const char* path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// The text of a configured file (BackendHosts), else the built-in resource. A configured file that
// cannot be read leaves the built-in value in force, with an error line.
std::string configuredText(const std::optional<std::string>& file, const char* resource, const char* what) {
    if (file) {
        if (auto text = platform::paths::readFile(*file)) return *text;
        LOG_ERROR(std::string("[VPNFactory] Cannot read the configured ") + what + " \"" + *file +
                  "\"; the built-in one stays");
    }
    return resourceText(resource);
}

// The environment, given once; taken (and fixed) by the first static built.
struct EnvironmentSlot {
    std::mutex mutex;
    std::optional<VPNFactory::Environment> given;
    // Needed beside `given`: when the defaults were used nothing was ever given, yet a later
    // setEnvironment() must still be refused.
    bool taken = false;
};

// Allocated on the heap and never freed, so it can be used during static initialization elsewhere
// and stays valid while other statics are destroyed at exit.
EnvironmentSlot& slot() {
    static auto* s = new EnvironmentSlot();
    return *s;
}

void complete(VPNFactory::Environment& e) {
    // The production members are built only where none was given (the default's IKEv2 profile
    // layer opens nothing until it is used, but the keychain and Wi-Fi source are cheap too).
    const bool needsDefault = !e.ikeProfileManager || !e.credentialsKeychain || !e.makeWiFiSource ||
                              !e.makeReachability || !e.makeIPInsightsManager || !e.openVPN.installer;
    // Returning here also skips the side effects of defaultEnvironment(): no configured
    // certificate or key file is read, and IkeTunnelKitConfiguration is left as it was.
    if (!needsDefault) return;
    auto d = VPNFactory::defaultEnvironment();
    // The installer decides for the whole group. An environment given with a socketPath but no
    // installer takes the default socket path, template values and binaries folder as well.
    if (!e.openVPN.installer) e.openVPN = std::move(d.openVPN);
    if (!e.ikeProfileManager) {
        e.ikeProfileManager = std::move(d.ikeProfileManager);
        // The scheduler goes with the profile manager: a given ikeScheduler is kept only when
        // ikeProfileManager was given too.
        e.ikeScheduler = d.ikeScheduler;
    }
    if (!e.credentialsKeychain) e.credentialsKeychain = std::move(d.credentialsKeychain);
    if (!e.makeWiFiSource) e.makeWiFiSource = std::move(d.makeWiFiSource);
    if (!e.makeReachability) e.makeReachability = std::move(d.makeReachability);
    if (!e.makeIPInsightsManager) e.makeIPInsightsManager = std::move(d.makeIPInsightsManager);
}

// Concurrent first callers wait until the one initialization ends, and later calls read the
// finished object without taking the lock.
const VPNFactory::Environment& environment() {
    static const VPNFactory::Environment* env = [] {
        auto& s = slot();
        // Held until the environment is complete, so a setEnvironment() on another thread waits
        // and then finds `taken` set. The mutex is not recursive: nothing called from complete()
        // may come back to environment() or setEnvironment().
        std::lock_guard lock(s.mutex);
        s.taken = true;
        auto* e = new VPNFactory::Environment(s.given ? std::move(*s.given) : VPNFactory::Environment{});
        complete(*e);
        if (!e->scheduler) e->scheduler = &platform::Scheduler::system();
        if (!e->pacing) {
            // One pacing object is kept in the environment and handed to every connector that
            // makeConnector() builds.
            e->pacing = std::make_shared<RandomConnectRetryPacing>(std::make_shared<SystemRandomSource>());
        }
        return e;
    }();
    return *env;
}

// The stored member, services and VPN login, over the local database (they keep no state of their
// own, so one set serves every connector and profile manager).
struct Storages {
    // Members are built in declaration order, and each repository is constructed over the storage
    // declared before it. Keep each storage above its repository.
    UsersStorage users{DBFactory::localDatabase()};
    UserServicesStorage services{DBFactory::localDatabase()};
    UserServicesRepository servicesRepository{services};
    // Reading the keychain here fixes the environment, so the first call of storages() already
    // ends the time in which setEnvironment() can succeed.
    UserServicesCredentialsStorage credentials{DBFactory::localDatabase(), environment().credentialsKeychain};
    OrganizationSettingsStorage organizationSettings{DBFactory::localDatabase()};
    OrganizationSettingsRepository organizationSettingsRepository{organizationSettings};
    SablegateDNSServerStorage sablegateServers{DBFactory::localDatabase()};
    SablegateDNSServersRepository sablegateServersRepository{sablegateServers};
};

Storages& storages() {
    static auto* s = new Storages();
    return *s;
}

// Application settings over the standard user defaults.
std::shared_ptr<AppSettings> makeAppSettings() {
    return std::make_shared<AppSettings>(platform::UserDefaults::standard());
}

std::shared_ptr<IPInsightsManagerProtocol> makeIPInsights() {
    return environment().makeIPInsightsManager();
}

// The connector and profile manager the connection manager was made with.
struct ConnectionParts {
    std::unique_ptr<VPNConnector> connector;
    std::unique_ptr<VPNProfileManager> profileManager;
    std::unique_ptr<ConnectionManager> manager;
};

ConnectionParts& connectionParts() {
    static auto* parts = [] {
        VPN& vpn = VPNFactory::vpn();
        auto* p = new ConnectionParts();
        // The connector comes first because the other two parts are tied to it: the profile
        // manager stores its raw pointer and the connection manager is built over it.
        p->connector = VPNFactory::makeConnector();
        // Built by hand rather than with makeProfileManager(), which asks connectionManager() for
        // the connector and would re-enter this static while it is still being initialized.
        p->profileManager = std::make_unique<VPNProfileManager>(
            vpn, storages().users, storages().credentials, storages().servicesRepository,
            std::make_shared<ServersListBuilder>(std::make_shared<SystemRandomSource>()),
            VPNFactory::makeProtocolPicker(), p->connector.get());
        p->manager = std::make_unique<ConnectionManager>(vpn, *p->connector);
        return p;
    }();
    return *parts;
}

}  // namespace

// Probes by opening a connection and closing it again without sending anything. Success shows that
// something is listening at the path, not that a request would be served. The call also fixes the
// environment.
bool VPNFactory::helperAnswers() {
    const std::string& path = environment().openVPN.socketPath;
    sockaddr_un address{};
    // The path must fit together with its terminating zero. Where sun_path holds 108 bytes, a path
    // of 107 characters passes and one of 108 is refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Close-on-exec keeps a process started meanwhile by another thread from inheriting the
    // descriptor.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return accepted;
}

// Nothing is cached: each call reads the files again and builds new objects. It must not use
// environment(), which calls it while holding the slot's lock.
VPNFactory::Environment VPNFactory::defaultEnvironment() {
    Environment e;
    // One installer serves both the OpenVPN manager and the charon relay below, since both reach
    // the same helper through the same socket.
    auto installer = std::make_shared<platform::servicemanagement::PkexecHelperInstaller>(
        platform::servicemanagement::PkexecHelperInstaller::Options{"/usr/bin/pkexec",
                                                                    kHelperInstallerExecutable},
        std::make_shared<platform::systemconfiguration::ProcessCommandRunner>());
    e.openVPN.socketPath = OvpnBridgeKit::HelperInterface::kDefaultSocketPath;
    e.openVPN.installer = installer;
    const auto& hosts = *APIFactory::hosts();
    // The order is positional: the CA first, then the tls-auth key.
    e.openVPN.templateValues = {
        configuredText(hosts.openVPNCaFile(), ":/orbis/vpn/openvpn-ca.pem", "OpenVPN CA"),
        configuredText(hosts.openVPNTlsAuthKeyFile(), ":/orbis/vpn/openvpn-ta.key", "OpenVPN tls-auth key")};
    e.openVPN.binariesPath = kBinariesFolder;

    platform::vpnprofile::VpnManager::Environment profile;
    profile.charon = platform::vpnprofile::RelayCharonLink::installingHelper(
        OvpnBridgeKit::HelperInterface::kDefaultSocketPath, installer, kHelperServiceName);
    profile.profileFile = platform::vpnprofile::VpnManager::defaultProfileFile();
    profile.trustRootPem = configuredText(hosts.ikev2RootCaFile(), ":/orbis/vpn/ikev2-ca.pem", "IKEv2 root");
    // The gateways' certificate-check endpoint chains to the same configured root.
    if (hosts.ikev2RootCaFile()) {
        if (auto root = IkeTunnelKit::ServerValidator::rootCAFromFile(*hosts.ikev2RootCaFile())) {
            // Set through a static call and not through `e`, so it takes effect even if the caller
            // discards the returned environment.
            IkeTunnelKit::IkeTunnelKitConfiguration::set(IkeTunnelKit::ServerValidator::make({*root, nullptr}));
        } else {
            LOG_ERROR("[VPNFactory] The configured IKEv2 root \"" + *hosts.ikev2RootCaFile() +
                      "\" is no certificate; the built-in one stays for the gateway check");
        }
    }
    // charon runs ESP in user space where the kernel has none; UDP encapsulation works either way.
    profile.udpEncapsulation = true;
    // Only a lookup is handed over. The password is fetched from the keychain when the profile
    // layer calls this with a reference, so no password is kept in the environment.
    profile.password = [](const std::vector<std::uint8_t>& reference) {
        return platform::keychain::SecretServiceKeychain::passwordForReference(reference);
    };
    e.ikeProfileManager =
        std::make_shared<IkeTunnelKit::SystemVPNManager>(IkeTunnelKit::SystemVPNManager::Environment{
            std::make_shared<platform::vpnprofile::VpnManager>(std::move(profile))});

    e.credentialsKeychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials);
    // These three are makers, not instances, so each user gets an object of its own.
    e.makeWiFiSource = [] { return std::make_shared<platform::wifi::NetworkManagerWiFiSource>(); };
    e.makeReachability = [] { return DefaultRouteReachability::make(); };
    e.makeIPInsightsManager = []() -> std::shared_ptr<IPInsightsManagerProtocol> {
        return std::make_shared<IPInsightsManager>(APIFactory::makeIPInsightsManager());
    };
    return e;
}

bool VPNFactory::setEnvironment(Environment environment) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // `given` refuses a second call before first use, `taken` refuses any call after it. A refused
    // environment is dropped.
    if (s.taken || s.given) return false;
    s.given = std::move(environment);
    return true;
}

const std::shared_ptr<IkeTunnelKit::IKEv2VPNManager>& VPNFactory::ikeManager() {
    static const auto* manager = [] {
        const auto& e = environment();
        // The profile layer and scheduler have to be handed over before shared() is first asked
        // for the manager. The static then points at the library's own shared pointer instead of
        // holding a second one.
        IkeTunnelKit::IKEv2VPNManager::prepareShared(e.ikeProfileManager, e.ikeScheduler);
        return &IkeTunnelKit::IKEv2VPNManager::shared();
    }();
    return *manager;
}

const std::shared_ptr<OvpnBridgeKit::OpenVPNManager>& VPNFactory::openVPNManager() {
    static const auto* manager =
        new std::shared_ptr<OvpnBridgeKit::OpenVPNManager>(std::make_shared<OvpnBridgeKit::OpenVPNManager>(
            kHelperServiceName, kMainExecutableBundleId, environment().openVPN));
    return *manager;
}

const std::shared_ptr<IKEv2Driver>& VPNFactory::ikeDriver() {
    // The localized profile name is resolved once, when the driver is built, and is not looked up
    // again afterwards.
    static const auto* driver = new std::shared_ptr<IKEv2Driver>(
        IKEv2Driver::make(ikeManager(), makeIPInsights(), localized(kIKEv2ProfileName), VPNLogger::shared()));
    return *driver;
}

const std::shared_ptr<OpenVPNDriver>& VPNFactory::openVPNDriver() {
    static const auto* driver = new std::shared_ptr<OpenVPNDriver>(
        OpenVPNDriver::make(openVPNManager(), makeIPInsights(), VPNLogger::shared()));
    return *driver;
}

// Builds both drivers, and with them both library managers, whichever technology is used later.
VPN& VPNFactory::vpn() {
    static auto* vpn = [] {
        auto ike = ikeDriver();
        auto ovpn = openVPNDriver();
        return new VPN(ike, ovpn, makeAppSettings(), VPNLogger::shared());
    }();
    return *vpn;
}

ConnectionManager& VPNFactory::connectionManager() {
    return *connectionParts().manager;
}

// Comes from the same parts as connectionManager(), so its deleteProfile() stops the run of the
// very connector the connection manager uses.
VPNProfileManager& VPNFactory::profileManager() {
    return *connectionParts().profileManager;
}

ConnectionHelper& VPNFactory::connectionHelper() {
    static auto* helper = [] {
        ConnectionManager& manager = connectionManager();
        // Declared before `sablegate`, which is constructed over it.
        static AppSettings settings(platform::UserDefaults::standard());
        static SablegateManager sablegate(settings, storages().organizationSettingsRepository,
                                          storages().sablegateServersRepository);
        return new ConnectionHelper(manager, sablegate, environment().makeReachability,
                                    environment().keychainNotice, platform::UserDefaults::standard());
    }();
    return *helper;
}

std::shared_ptr<WiFiManager> VPNFactory::makeWiFiManager() {
    auto manager = std::make_shared<WiFiManager>(environment().makeWiFiSource());
    manager->observeDynamicStore();
    return manager;
}

std::shared_ptr<VPNProtocolPicker> VPNFactory::makeProtocolPicker() {
    auto& defaults = platform::UserDefaults::standard();
    // The log and the picker each get a WiFiManager of their own, so one picker opens two Wi-Fi
    // sources.
    auto log = std::make_shared<VPNConnectionLog>(defaults, makeWiFiManager());
    return std::make_shared<VPNProtocolPicker>(makeAppSettings(), std::move(log), makeWiFiManager());
}

std::unique_ptr<VPNConnector> VPNFactory::makeConnector() {
    const auto& e = environment();
    auto& s = storages();
    // The connector's log is a different object from the one inside its picker; what the two have
    // in common is the standard user defaults beneath them. Counting the picker's two, one
    // connector brings three WiFiManagers.
    return std::make_unique<VPNConnector>(VPNConnector::Dependencies{
        s.users, s.credentials, s.servicesRepository,
        std::make_shared<ServersListBuilder>(std::make_shared<SystemRandomSource>()), makeProtocolPicker(),
        std::make_shared<VPNConnectionLog>(platform::UserDefaults::standard(), makeWiFiManager()),
        e.makeReachability ? e.makeReachability() : nullptr, vpn(), *e.scheduler, e.pacing});
}

// The new manager has its own picker and list builder but borrows the connection manager's
// connector, so deleting the profile through it still ends the run in progress.
std::unique_ptr<VPNProfileManager> VPNFactory::makeProfileManager() {
    auto& s = storages();
    return std::make_unique<VPNProfileManager>(
        vpn(), s.users, s.credentials, s.servicesRepository,
        std::make_shared<ServersListBuilder>(std::make_shared<SystemRandomSource>()), makeProtocolPicker(),
        &connectionManager().connector());
}

}  // namespace orbis
