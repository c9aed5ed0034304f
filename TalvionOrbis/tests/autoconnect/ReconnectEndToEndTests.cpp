// The reconnect observers end to end over a real OpenVPN tunnel, through the VPN factory's
// connection helper. One namespace pair: on the left the gateway side (openvpn on UDP 1194 and TCP
// 8443 at server S1, a second UDP server S2 on a second address, the strongSwan responder the
// factory's IKEv2 side needs); on the right the client machine (the real helper, started by the
// test installer, running openvpn and the DNS tool). The test process plays the application: its
// threads run in the client namespace, with the gateways data provider, the application state
// manager, the auto-connect manager and the three observers on the default notification centre.
// The VPN password comes from a real Secret Service (the test runs under dbus-run-session with
// gnome-keyring); IP insights from the fake backend.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../logger/LoggerTestSupport.h"
#include "../openvpn/TunnelsWorld.h"
#include "Core/Observers/PreferredVPNProtocolObserver.h"
#include "Core/Observers/SablegateObserver.h"
#include "Core/Observers/ServerBundlesObserver.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ServerPicker.h"

namespace orbis::testing {

inline void PrintTo(const VPNStatus& status, std::ostream* os) {
    *os << status.description();
}

namespace {

using namespace std::chrono_literals;
using platform::testing::waitUntil;
using Protocol = BackendClientKit::ServerProtocol;

// S2's tunnel network and address.
const std::string kSecondNetwork = "10.10.0";
const std::string kSecondAddress = "10.205.0.1";
const std::string kThreatBlockingServer = "192.0.2.77";

// The application's objects above the VPN layer, wired as the core factory does, and S2.
struct Application {
    OpenVpnServer* secondServer = nullptr;
    AppSettings settings;
    ServerBundlesStorage bundles{DBFactory::localDatabase()};
    UsersStorage users{DBFactory::localDatabase()};
    UserServicesStorage services{DBFactory::localDatabase()};
    UserServicesRepository servicesRepository{services};
    AutoConnectConfigStorage autoConnectConfig{DBFactory::localDatabase()};
    GatewaysDataProvider gateways{bundles, users, settings};
    platform::power::testing::ManualPowerEventSource workspace;
    AppStateManager appStateManager{
        servicesRepository, VPNFactory::connectionHelper(), gateways, settings, autoConnectConfig, workspace};
    ServerPicker picker{std::make_shared<SystemRandomSource>()};
    AutoConnectManager autoConnect{
        appStateManager, autoConnectConfig, bundles, picker, users, VPNFactory::connectionHelper(), nullptr};
    ServerBundlesObserver bundlesObserver{gateways, VPNFactory::connectionHelper(), autoConnect, settings};
    PreferredVPNProtocolObserver protocolObserver{gateways, VPNFactory::connectionHelper(), settings};
    SablegateObserver sablegateObserver{gateways, VPNFactory::connectionHelper()};
};

Application* app = nullptr;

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
    const auto two = app->secondServer->options().listenAddress;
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
        setUpWorld();
        auto* second = &world->stack.startExtraUdpServer(kSecondAddress, kSecondNetwork);
        app = new Application();
        app->secondServer = second;
    }

    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        tearDownWorld();
    }

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        storeMember(world->bed->options().password);
        ASSERT_TRUE(DBFactory::localDatabase().save([](DatabaseConnection* c) {
            SablegateDNSServerStorage::save(std::vector<SablegateDNSServer>{{kThreatBlockingServer}}, c);
        }));
        // Only S1 offered at first, so that a run takes S1.
        storeCatalogue({gatewayB(true, false)});
        app->settings.setSablegateEnabled(false);
        app->settings.setVpnProtocol(VPNProtocolType::ovpnUdp);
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
        VPNFactory::connectionHelper().connect(app->bundles.bundle(kBundleId), false);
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
    const auto s2 = app->secondServer->options().listenAddress;
    ASSERT_TRUE(waitForPosted(up(s2, Protocol::udp))) << diagnostics() << app->secondServer->log();
    EXPECT_TRUE(pingTunnel(app->secondServer->ownTunnelAddress()));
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
    EXPECT_EQ(app->appStateManager.currentState().kind(), AppState::Case::disconnected);
}

TEST_F(ReconnectEndToEnd, AProtocolSwitchFromUdpToTcpBringsTheTunnelBackOverTcp) {
    connectToS1();
    app->settings.setVpnProtocol(VPNProtocolType::ovpnTcp);
    ASSERT_TRUE(waitForPosted(up(world->stack.pair().leftAddress(), Protocol::tcp))) << diagnostics();
    const auto& tcp = world->stack.server(OpenVpnServer::Protocol::tcp);
    EXPECT_TRUE(pingTunnel(tcp.ownTunnelAddress()));
    EXPECT_NE(tcp.log().find("alice"), std::string::npos);
}

TEST_F(ReconnectEndToEnd, ThreatBlockingSwitchedOnPutsItsServersInTheClientResolver) {
    connectToS1();
    EXPECT_EQ(world->stack.resolvConf().find(kThreatBlockingServer), std::string::npos);
    app->settings.setSablegateEnabled(true);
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
