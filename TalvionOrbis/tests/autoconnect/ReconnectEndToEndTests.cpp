// The reconnect observers end to end over a real OpenVPN tunnel, through the VPN factory's
// connection helper. One namespace pair: on the left the gateway side (openvpn on UDP 1194 and TCP
// 8443 at server S1, a second UDP server S2 on a second address, the strongSwan responder the
// factory's IKEv2 side needs); on the right the client machine (the real helper, started by the
// test installer, running openvpn and the DNS tool). The test process plays the application: its
// threads run in the client namespace, with the gateways data provider, the application state
// manager, the auto-connect manager and the three observers on the default notification centre.
// The VPN password comes from a real Secret Service (the test runs under dbus-run-session with
// gnome-keyring); IP insights from the fake backend.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "../logger/LoggerTestSupport.h"
#include "../session/SessionFixture.h"
#include "../vpnpicking/ServerFixtures.h"
#include "Core/AppSettings.h"
#include "Core/AppStateManager.h"
#include "Core/NotificationNames.h"
#include "Core/Observers/PreferredVPNProtocolObserver.h"
#include "Core/Observers/SablegateObserver.h"
#include "Core/Observers/ServerBundlesObserver.h"
#include "DB/DBFactory.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "Main/GatewaysDataProvider.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/IPInsightsManager.h"
#include "VPN/ServerPicker.h"
#include "VPN/VPNFactory.h"
#include "ikev2/IkeTestbed.h"
#include "keychain/SecretServiceKeychain.h"
#include "openvpnstack/RealHelperStack.h"
#include "power/testing/ManualPowerEventSource.h"
#include "testing/ManualScheduler.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/VpnManager.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"

namespace orbis::testing {

inline void PrintTo(const VPNStatus& status, std::ostream* os) {
    *os << status.description();
}

namespace {

using namespace std::chrono_literals;
using orbis::testsupport::IkeTestbed;
using orbis::testsupport::OpenVpnServer;
using orbis::testsupport::RealHelperStack;
using platform::testing::waitUntil;
using Protocol = BackendClientKit::ServerProtocol;
namespace vp = platform::vpnprofile;

const std::string kInsights = "/prod-api/v1/users/current/insights";
const std::string kMemberAddress = "203.0.113.7";
constexpr std::int64_t kBundleId = 12;
// S2's tunnel network.
const std::string kSecondNetwork = "10.10.0";
const std::string kThreatBlockingServer = "192.0.2.77";

void enterNetworkNamespace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + path);
    ::close(fd);
}

struct AlwaysReachable final : NetworkReachability {
    bool isReachable() const override { return true; }
};

struct FixedPacing final : ConnectRetryPacing {
    platform::Duration delayAfterPass(std::size_t) override { return 5s; }
};

// Everything of the suite; the factory's statics live for the process, so this does too.
struct World {
    platform::testing::TemporaryHome home;
    std::unique_ptr<RealHelperStack> stackOwner =
        std::make_unique<RealHelperStack>(HELPER_PATH, DNS_TOOL_PATH);
    RealHelperStack& stack = *stackOwner;
    std::unique_ptr<IkeTestbed> bed;
    OpenVpnServer* secondServer = nullptr;
    std::unique_ptr<FakeBackend> backend;
    std::shared_ptr<const BackendHosts> hosts;
    std::shared_ptr<BackendClientKit::Configuration> configuration;
    std::unique_ptr<API> api;
    platform::testing::ManualScheduler connectorClock;
    std::shared_ptr<platform::keychain::SecretServiceKeychain> keychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials);
    std::vector<VPNStatus> posted;
    platform::Observation observation;

    // The application's objects above the VPN layer.
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ServerBundlesStorage> bundles;
    std::unique_ptr<UsersStorage> users;
    std::unique_ptr<UserServicesStorage> services;
    std::unique_ptr<UserServicesRepository> servicesRepository;
    std::unique_ptr<AutoConnectConfigStorage> autoConnectConfig;
    std::unique_ptr<GatewaysDataProvider> gateways;
    platform::power::testing::ManualPowerEventSource workspace;
    std::unique_ptr<AppStateManager> appStateManager;
    std::unique_ptr<ServerPicker> picker;
    std::unique_ptr<AutoConnectManager> autoConnect;
    std::unique_ptr<ServerBundlesObserver> bundlesObserver;
    std::unique_ptr<PreferredVPNProtocolObserver> protocolObserver;
    std::unique_ptr<SablegateObserver> sablegateObserver;
};

World* world = nullptr;
int hostNamespace = -1;

void storeMember(const std::string& password) {
    auto& db = DBFactory::localDatabase();
    ASSERT_TRUE(db.save([&](DatabaseConnection* c) {
        UsersStorage::save(B2BUser{"member-1", std::nullopt, std::nullopt, std::nullopt,
                                   std::make_shared<BackendClientKit::Location>(kMember), std::nullopt},
                           c);
        std::vector<std::shared_ptr<BackendClientKit::UserService>> services{
            std::make_shared<BackendClientKit::UserService>(
                1, platform::Scheduler::system().now() + std::chrono::hours(24), std::nullopt,
                std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn"))};
        UserServicesStorage::save(services, c);
        UserServicesCredentialsStorage(db, world->keychain)
            .save(std::make_shared<BackendClientKit::UserServicesCredentials>(7, "alice", password), c);
        SablegateDNSServerStorage::save(std::vector<SablegateDNSServer>{{kThreatBlockingServer}}, c);
    }));
}

// The catalogue as the backend sends it, the given gateways as the organization's.
void storeCatalogue(std::vector<Bundle> organization) {
    auto filtration = [](std::int64_t id, const char* identifier, std::vector<Bundle> children) {
        return std::make_shared<bck::ServerBundle>(id, identifier, identifier, "filtration", std::nullopt,
                                                   std::move(children));
    };
    ASSERT_TRUE(DBFactory::localDatabase().save([&](DatabaseConnection* c) {
        ServerBundlesStorage::save(
            ServerBundlesStorage::Bundles{filtration(1, "private", std::move(organization)),
                                          filtration(2, "shared", {filtration(3, "countries", {})})},
            c);
    }));
}

// Bundle B: S1 for UDP and TCP, S2 for UDP, as asked.
Bundle gatewayB(bool s1, bool s2) {
    const auto one = world->stack.pair().leftAddress();
    const auto two = world->secondServer->options().listenAddress;
    std::vector<Address> udp;
    if (s1) udp.push_back(address(2, one, kMember));
    if (s2) udp.push_back(address(4, two, kMember));
    std::vector<Address> tcp;
    if (s1) tcp.push_back(address(3, one, kMember));
    auto b = bundle(kBundleId,
                    std::vector<Technology>{technology("openvpn_udp", udp), technology("openvpn_tcp", tcp)},
                    "gw-b");
    b->name = "B";
    return b;
}

class ReconnectEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (orbis::testsupport::netnsUnavailableReason()) return;
        hostNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        world = new World();
        auto& w = *world;
        IkeTestbed::Options ike;
        ike.pair = &w.stack.pair();
        w.bed = std::make_unique<IkeTestbed>(ike);
        w.stack.startBothServers();
        w.secondServer = &w.stack.startExtraUdpServer("10.205.0.1", kSecondNetwork);
        w.stack.setCharonSocket(w.bed->initiatorSocket());
        enterNetworkNamespace("/var/run/netns/" + w.stack.pair().right().name());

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

        VPNFactory::Environment e;
        e.openVPN = w.stack.environment();
        vp::VpnManager::Environment profile;
        profile.charon = vp::RelayCharonLink::installingHelper(
            w.stack.socketPath().string(), w.stack.installer(), VPNFactory::kHelperServiceName);
        profile.profileFile = vp::VpnManager::defaultProfileFile();
        profile.trustRootPem = w.bed->trustRootPem();
        profile.udpEncapsulation = true;
        profile.password = [](const std::vector<std::uint8_t>& reference) {
            return platform::keychain::SecretServiceKeychain::passwordForReference(reference);
        };
        e.ikeProfileManager =
            std::make_shared<IkeTunnelKit::SystemVPNManager>(IkeTunnelKit::SystemVPNManager::Environment{
                std::make_shared<vp::VpnManager>(std::move(profile))});
        e.credentialsKeychain = w.keychain;
        e.makeWiFiSource = [] {
            return std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>();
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

        // The application's side, wired as the core factory does.
        auto& db = DBFactory::localDatabase();
        auto& helper = VPNFactory::connectionHelper();
        w.settings = std::make_unique<AppSettings>();
        w.bundles = std::make_unique<ServerBundlesStorage>(db);
        w.users = std::make_unique<UsersStorage>(db);
        w.services = std::make_unique<UserServicesStorage>(db);
        w.servicesRepository = std::make_unique<UserServicesRepository>(*w.services);
        w.autoConnectConfig = std::make_unique<AutoConnectConfigStorage>(db);
        w.gateways = std::make_unique<GatewaysDataProvider>(*w.bundles, *w.users, *w.settings);
        w.appStateManager = std::make_unique<AppStateManager>(*w.servicesRepository, helper, *w.gateways,
                                                              *w.settings, *w.autoConnectConfig, w.workspace);
        w.picker = std::make_unique<ServerPicker>(std::make_shared<SystemRandomSource>());
        w.autoConnect = std::make_unique<AutoConnectManager>(
            *w.appStateManager, *w.autoConnectConfig, *w.bundles, *w.picker, *w.users, helper, nullptr);
        w.bundlesObserver =
            std::make_unique<ServerBundlesObserver>(*w.gateways, helper, *w.autoConnect, *w.settings);
        w.protocolObserver = std::make_unique<PreferredVPNProtocolObserver>(*w.gateways, helper, *w.settings);
        w.sablegateObserver = std::make_unique<SablegateObserver>(*w.gateways, helper);
    }

    static void TearDownTestSuite() {
        if (!world) return;
        auto& vpn = VPNFactory::vpn();
        if (vpn.ikeDriver().status().isActive() || vpn.openVPNDriver().status().isActive()) {
            VPNFactory::connectionHelper().disconnect();
        }
        waitUntil([] { return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf; }, 20s);
        world->sablegateObserver.reset();
        world->protocolObserver.reset();
        world->bundlesObserver.reset();
        world->autoConnect.reset();
        world->appStateManager.reset();
        world->observation = {};
        world->bed.reset();
        if (hostNamespace >= 0) {
            ::setns(hostNamespace, CLONE_NEWNET);
            ::close(hostNamespace);
        }
        world->stack.stopHelper();
        world->stackOwner.reset();
    }

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        storeMember(world->bed->options().password);
        // Only S1 offered at first, so that a run takes S1.
        storeCatalogue({gatewayB(true, false)});
        world->settings->setSablegateEnabled(false);
        world->settings->setVpnProtocol(VPNProtocolType::ovpnUdp);
        installProfile();
        world->posted.clear();
    }

    void TearDown() override {
        auto& vpn = VPNFactory::vpn();
        if (vpn.ikeDriver().status().isActive() || vpn.openVPNDriver().status().isActive()) {
            VPNFactory::connectionHelper().disconnect();
        }
        EXPECT_TRUE(waitUntil(
            [] {
                const auto& s = VPNFactory::vpn().openVPNDriver().status();
                return !s.isActive() && s.kind() != VPNStatus::Case::disconnecting;
            },
            40s));
        EXPECT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 20s));
        EXPECT_TRUE(
            waitUntil([] { return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf; }, 20s));
        platform::testing::drainMainQueue();
    }

    static void installProfile() {
        bool done = false;
        VPNFactory::profileManager().installProfile([&] { done = true; },
                                                    [&](std::exception_ptr) {
                                                        ADD_FAILURE() << "install failed";
                                                        done = true;
                                                    });
        ASSERT_TRUE(waitUntil([&] { return done; }, 60s));
        ASSERT_TRUE(
            waitUntil([] { return VPNFactory::ikeManager()->vpnManager()->state().has_value(); }, 30s));
    }

    // openvpn processes started from the stack's copy (the helper's children) in this test's client
    // namespace; other tests on the machine may run tunnels of their own.
    static int openvpnProcesses() {
        struct stat own {};
        if (::stat("/proc/self/ns/net", &own) != 0) return -1;
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
            struct stat ns {};
            if (ec || exe.filename() != "ovpn" || ::stat((entry.path() / "ns/net").c_str(), &ns) != 0)
                continue;
            if (ns.st_ino == own.st_ino && ns.st_dev == own.st_dev) ++n;
        }
        return n;
    }

    static bool pingTunnel(const std::string& address) {
        return world->stack.pair().right().run({"ping", "-c", "1", "-W", "2", address}).ok();
    }

    static VPNStatus up(const std::string& server, Protocol protocol) {
        return VPNStatus::connected(std::to_string(kBundleId), server, protocol, kMemberAddress);
    }
    static bool waitForPosted(const VPNStatus& status, std::chrono::milliseconds limit = 60s) {
        return waitUntil([&] { return !world->posted.empty() && world->posted.back() == status; }, limit);
    }
    static std::string diagnostics() { return world->stack.helperLog() + "\n" + logFileContent(); }

    // A tunnel to S1 of bundle B over UDP, connected as the member connects from the list.
    void connectToS1() {
        VPNFactory::connectionHelper().connect(world->bundles->bundle(kBundleId), false);
        ASSERT_TRUE(waitForPosted(up(world->stack.pair().leftAddress(), Protocol::udp))) << diagnostics();
        world->posted.clear();
    }

    static void postBundlesChanged() {
        platform::NotificationCenter::defaultCenter().post(
            NotificationName::serverBundlesDidChangeNotification);
    }
};

TEST_F(ReconnectEndToEnd, TheCurrentServerRemovedMovesTheTunnelToTheOtherServerOfTheGateway) {
    connectToS1();
    // S2 added: S1 is still listed, the tunnel stays (the driver may report its status again).
    LogWatch quiet;
    storeCatalogue({gatewayB(true, true)});
    postBundlesChanged();
    platform::testing::drainMainQueue();
    for (const auto& s : world->posted) {
        EXPECT_EQ(s.kind(), VPNStatus::Case::connected) << s.description();
        EXPECT_EQ(s.serverIp(), world->stack.pair().leftAddress()) << s.description();
    }
    EXPECT_EQ(quiet.count("[ServerBundlesObserver]"), 0u);
    LogWatch watch;
    storeCatalogue({gatewayB(false, true)});
    postBundlesChanged();
    EXPECT_EQ(watch.count("[ServerBundlesObserver] Currently connected server was deleted. Will reconnect."),
              1u);
    const auto s2 = world->secondServer->options().listenAddress;
    ASSERT_TRUE(waitForPosted(up(s2, Protocol::udp))) << diagnostics() << world->secondServer->log();
    EXPECT_TRUE(pingTunnel(world->secondServer->ownTunnelAddress()));
}

TEST_F(ReconnectEndToEnd, TheCurrentGatewayRemovedWithoutTheUntrustedWiFiRuleDisconnectsForGood) {
    connectToS1();
    LogWatch watch;
    storeCatalogue({});
    postBundlesChanged();
    EXPECT_EQ(watch.count("[ServerBundlesObserver] Disconnecting."), 1u);
    ASSERT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 30s));
    ASSERT_TRUE(waitUntil(
        [] { return !world->posted.empty() && world->posted.back().kind() == VPNStatus::Case::disconnected; },
        30s))
        << diagnostics();
    // The disconnect was the application's own: the state manager's reconnect rule lets it be.
    platform::testing::drainMainQueue();
    for (const auto& s : world->posted) EXPECT_NE(s.kind(), VPNStatus::Case::connecting) << s.description();
    EXPECT_EQ(watch.count("Unexpected disconnection"), 0u);
    EXPECT_EQ(world->appStateManager->currentState().kind(), AppState::Case::disconnected);
}

TEST_F(ReconnectEndToEnd, AProtocolSwitchFromUdpToTcpBringsTheTunnelBackOverTcp) {
    connectToS1();
    world->settings->setVpnProtocol(VPNProtocolType::ovpnTcp);
    ASSERT_TRUE(waitForPosted(up(world->stack.pair().leftAddress(), Protocol::tcp))) << diagnostics();
    const auto& tcp = world->stack.server(OpenVpnServer::Protocol::tcp);
    EXPECT_TRUE(pingTunnel(tcp.ownTunnelAddress()));
    EXPECT_NE(tcp.log().find("alice"), std::string::npos);
}

TEST_F(ReconnectEndToEnd, ThreatBlockingSwitchedOnPutsItsServersInTheClientResolver) {
    connectToS1();
    EXPECT_EQ(world->stack.resolvConf().find(kThreatBlockingServer), std::string::npos);
    world->settings->setSablegateEnabled(true);
    ASSERT_TRUE(waitUntil(
        [] {
            return world->stack.resolvConf().find("nameserver " + kThreatBlockingServer) != std::string::npos;
        },
        60s))
        << world->stack.resolvConf() << diagnostics();
    ASSERT_TRUE(waitForPosted(up(world->stack.pair().leftAddress(), Protocol::udp))) << diagnostics();
}

}  // namespace
}  // namespace orbis::testing
