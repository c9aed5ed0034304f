#pragma once
// The world of the tunnel tests and benchmarks: one namespace pair with, on the left, the gateway
// (openvpn on UDP 1194 and TCP 8443, the strongSwan responder, the 4443 check endpoint) and, on the
// right, the client machine (the real helper started by the test installer, running openvpn and
// the DNS tool; the initiator charon, reached through the helper's relay). The process plays the
// application: its main thread joins the client namespace. IP insights come from the fake
// backend, the VPN password from a real Secret Service (run under dbus-run-session with
// gnome-keyring). The VPN factory gets its environment from here, so one world per process.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../session/SessionFixture.h"
#include "../vpnpicking/ServerFixtures.h"
#include "Core/AppSettings.h"
#include "Core/AppStateManager.h"
#include "Core/NotificationNames.h"
#include "DB/DBFactory.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Helpers/IPHelper.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "VPN/IPInsightsManager.h"
#include "VPN/VPNFactory.h"
#include "ikev2/CertificateEndpoint.h"
#include "ikev2/IkeTestbed.h"
#include "keychain/SecretServiceKeychain.h"
#include "openvpnstack/RealHelperStack.h"
#include "power/testing/ManualPowerEventSource.h"
#include "testing/ManualScheduler.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/VpnManager.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"

namespace orbis::testing {

using orbis::testsupport::CertificateEndpoint;
using orbis::testsupport::IkeTestbed;
using orbis::testsupport::OpenVpnServer;
using orbis::testsupport::RealHelperStack;
namespace vp = platform::vpnprofile;

inline const std::string kInsights = "/prod-api/v1/users/current/insights";
inline const std::string kMemberAddress = "203.0.113.7";
constexpr std::int64_t kBundleId = 12;

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void enterNetworkNamespace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + path);
    ::close(fd);
}

struct AlwaysReachable final : NetworkReachability {
    bool isReachable() const override { return true; }
};

// A connect run's rest between failed passes: always 5 s, on the test's clock.
struct FixedPacing final : ConnectRetryPacing {
    platform::Duration delayAfterPass(std::size_t) override { return std::chrono::seconds(5); }
};

// Everything of the suite; the factory's statics live for the process, so this does too.
struct World {
    platform::testing::TemporaryHome home;
    std::unique_ptr<RealHelperStack> stackOwner =
        std::make_unique<RealHelperStack>(HELPER_PATH, DNS_TOOL_PATH);
    RealHelperStack& stack = *stackOwner;
    std::unique_ptr<IkeTestbed> bed;
    std::unique_ptr<fakebackend::TemporaryDirectory> pkiDir;
    std::unique_ptr<fakebackend::TestPki> pki;
    std::unique_ptr<CertificateEndpoint> endpoint;
    std::unique_ptr<FakeBackend> backend;
    std::shared_ptr<const BackendHosts> hosts;
    std::shared_ptr<BackendClientKit::Configuration> configuration;
    std::unique_ptr<API> api;
    platform::testing::ManualScheduler connectorClock;
    std::vector<std::shared_ptr<platform::wifi::testing::ManualWiFiNetworkSource>> wifiSources;
    std::optional<std::string> ssid;
    std::shared_ptr<platform::keychain::SecretServiceKeychain> keychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials);
    std::vector<VPNStatus> posted;
    platform::Observation observation;

    void setSsid(std::optional<std::string> name) {
        ssid = name;
        for (auto& source : wifiSources) source->currentSsid = name;
    }
};

inline World* world = nullptr;
inline int hostNamespace = -1;

inline void storeMember(const std::string& password) {
    auto& db = DBFactory::localDatabase();
    if (!db.save([&](DatabaseConnection* c) {
            UsersStorage::save(B2BUser{"member-1", std::nullopt, std::nullopt, std::nullopt,
                                       std::make_shared<BackendClientKit::Location>(kMember), std::nullopt},
                               c);
            std::vector<std::shared_ptr<BackendClientKit::UserService>> services{
                std::make_shared<BackendClientKit::UserService>(
                    1, platform::Scheduler::system().now() + std::chrono::hours(24), std::nullopt,
                    std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn"))};
            UserServicesStorage::save(services, c);
        }) ||
        !UserServicesCredentialsStorage(db, world->keychain)
             .replace(std::make_shared<BackendClientKit::UserServicesCredentials>(7, "alice", password))) {
        throw std::runtime_error("cannot store the member");
    }
}

// Gateway 12 "de-fra": one server of each technology, all at the gateway's address.
inline Bundle gatewayBundle() {
    const auto ip = world->bed->serverAddress();
    return bundle(
        kBundleId,
        std::vector<Technology>{technology("ikev2_ipsec", std::vector<Address>{address(1, ip, kMember)}),
                                technology("openvpn_udp", std::vector<Address>{address(2, ip, kMember)}),
                                technology("openvpn_tcp", std::vector<Address>{address(3, ip, kMember)})},
        "de-fra");
}

// Builds the world and gives the VPN factory its environment; the calling (main) thread joins the
// client namespace. Once per process.
inline void setUpWorld() {
    hostNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    world = new World();
    auto& w = *world;
    IkeTestbed::Options ike;
    ike.pair = &w.stack.pair();
    w.bed = std::make_unique<IkeTestbed>(ike);
    w.stack.startBothServers();
    w.stack.setCharonSocket(w.bed->initiatorSocket());
    w.stack.setIkeTrustRoots({w.bed->trustRootPem()});
    // From here on every thread the process starts shares the client's network stack.
    enterNetworkNamespace("/var/run/netns/" + w.stack.pair().right().name());

    w.pkiDir = std::make_unique<fakebackend::TemporaryDirectory>("tunnels-4443");
    w.pki = std::make_unique<fakebackend::TestPki>(w.pkiDir->path());
    const auto leaf = w.pki->issueServerCertificate("gw", {w.bed->serverAddress()});
    w.endpoint =
        std::make_unique<CertificateEndpoint>(CertificateEndpoint::Options{w.bed->serverAddress(),
                                                                           leaf.certificateFile,
                                                                           leaf.privateKeyFile,
                                                                           false,
                                                                           w.stack.pair().left().name(),
                                                                           {}});
    IkeTunnelKit::IkeTunnelKitConfiguration::set(IkeTunnelKit::ServerValidator::make(
        {IkeTunnelKit::ServerValidator::derFromPem(readFile(w.pki->caCertificateFile())).value(), nullptr}));

    w.backend = std::make_unique<FakeBackend>();
    w.backend->setHandler("GET", kInsights, [](const RecordedRequest&) {
        return Answer::json(R"({"ip":")" + kMemberAddress + R"("})");
    });
    w.hosts = std::make_shared<const BackendHosts>(hostsOf(*w.backend));
    w.configuration = APIFactory::makeConfiguration(*w.hosts);
    w.api = std::make_unique<API>(std::make_shared<BackendClientKit::testing::MemoryTokensStorage>(
                                      Tokens(std::nullopt, "access-1", "renew-1")),
                                  std::make_shared<B2BTokensRefreshExtension>(w.configuration),
                                  std::make_shared<ExceptionMapper>(),
                                  std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(),
                                  std::make_shared<B2BUserAgentExtension>(), w.configuration,
                                  std::make_shared<MemoryEnvironmentStorable>(), w.hosts);

    // The application's environment: the stack's helper, installed through its test installer,
    // and charon through that helper's relay.
    VPNFactory::Environment e;
    e.openVPN = w.stack.environment();
    vp::VpnManager::Environment profile;
    profile.charon = vp::RelayCharonLink::installingHelper(w.stack.socketPath().string(), w.stack.installer(),
                                                           VPNFactory::kHelperServiceName);
    profile.profileFile = vp::VpnManager::defaultProfileFile();
    profile.trustRootPem = w.bed->trustRootPem();
    profile.udpEncapsulation = true;
    profile.password = [](const std::vector<std::uint8_t>& reference) {
        return platform::keychain::SecretServiceKeychain::passwordForReference(reference);
    };
    e.ikeProfileManager = std::make_shared<IkeTunnelKit::SystemVPNManager>(
        IkeTunnelKit::SystemVPNManager::Environment{std::make_shared<vp::VpnManager>(std::move(profile))});
    e.credentialsKeychain = w.keychain;
    e.makeWiFiSource = [] {
        auto source = std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>();
        source->currentSsid = world->ssid;
        world->wifiSources.push_back(source);
        return source;
    };
    e.makeReachability = []() -> std::shared_ptr<NetworkReachability> {
        return std::make_shared<AlwaysReachable>();
    };
    e.makeIPInsightsManager = []() -> std::shared_ptr<IPInsightsManagerProtocol> {
        return std::make_shared<IPInsightsManager>(APIFactory::makeIPInsightsManager(*world->api));
    };
    e.scheduler = &w.connectorClock;
    e.pacing = std::make_shared<FixedPacing>();
    VPNFactory::setEnvironment(std::move(e));

    w.observation = platform::observe(
        platform::NotificationCenter::defaultCenter(), NotificationName::vpnStatusDidChangeNotification,
        nullptr, [](const platform::Notification& n) {
            if (const auto* s = n.value<VPNStatus>(NotificationUserInfoKey::vpnStatus)) {
                world->posted.push_back(*s);
            }
        });
}

// Ends what runs and removes the peers, the stack and its namespaces.
inline void tearDownWorld() {
    if (!world) return;
    // Whatever a failed test left running goes down before the peers do.
    auto& vpn = VPNFactory::vpn();
    if (vpn.ikeDriver().status().isActive() || vpn.openVPNDriver().status().isActive()) {
        VPNFactory::connectionHelper().disconnect();
    }
    platform::testing::waitUntil(
        [] { return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf; },
        std::chrono::seconds(20));
    world->observation = {};
    world->bed.reset();
    world->endpoint.reset();
    if (hostNamespace >= 0) {
        ::setns(hostNamespace, CLONE_NEWNET);
        ::close(hostNamespace);
    }
    // The factory's statics keep the manager, the backend's clients and the keychain for the
    // process; the stack's namespaces and processes go with it.
    world->stack.stopHelper();
    world->stackOwner.reset();  // its servers, helper and namespaces
}

}  // namespace orbis::testing
