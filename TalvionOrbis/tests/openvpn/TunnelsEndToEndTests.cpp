// Both tunnels end to end from a connect request, through the VPN factory's connection helper.
// One namespace pair: on the left the gateway (openvpn on UDP 1194 and TCP 8443, the strongSwan
// responder, the 4443 check endpoint); on the right the client machine (the real helper, started by
// the test installer, running openvpn and the DNS tool; the initiator charon, reached through the
// helper's relay). The test process plays the application: its threads run in the client
// namespace. IP insights come from the fake backend; the VPN password from a real Secret Service
// (the test runs under dbus-run-session with gnome-keyring).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../logger/LoggerTestSupport.h"
#include "../session/SessionFixture.h"
#include "../vpnpicking/ServerFixtures.h"
#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "DB/DBFactory.h"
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
#include "testing/ManualScheduler.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/VpnManager.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"

namespace orbis::testing {

inline void PrintTo(const VPNStatus& status, std::ostream* os) { *os << status.description(); }

namespace {

using namespace std::chrono_literals;
using orbis::testsupport::CertificateEndpoint;
using orbis::testsupport::IkeTestbed;
using orbis::testsupport::OpenVpnServer;
using orbis::testsupport::RealHelperStack;
using platform::testing::waitUntil;
using Protocol = BackendClientKit::ServerProtocol;
namespace vp = platform::vpnprofile;

const std::string kInsights = "/prod-api/v1/users/current/insights";
const std::string kMemberAddress = "203.0.113.7";
constexpr std::int64_t kBundleId = 12;

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void enterNetworkNamespace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + path);
    ::close(fd);
}

struct AlwaysReachable final : NetworkReachability {
    bool isReachable() const override { return true; }
};

// A connect run's rest between failed passes: always 5 s, on the test's clock.
struct FixedPacing final : ConnectRetryPacing {
    platform::Duration delayAfterPass(std::size_t) override { return 5s; }
};

// Everything of the suite; the factory's statics live for the process, so this does too.
struct World {
    platform::testing::TemporaryHome home;
    std::unique_ptr<RealHelperStack> stackOwner = std::make_unique<RealHelperStack>(HELPER_PATH, DNS_TOOL_PATH);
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

World* world = nullptr;
int hostNamespace = -1;

void storeMember(const std::string& password) {
    auto& db = DBFactory::localDatabase();
    ASSERT_TRUE(db.save([&](DatabaseConnection* c) {
        UsersStorage::save(B2BUser{"member-1", std::nullopt, std::nullopt, std::nullopt,
                                                     std::make_shared<BackendClientKit::Location>(kMember),
                                                     std::nullopt},
                           c);
        std::vector<std::shared_ptr<BackendClientKit::UserService>> services{std::make_shared<BackendClientKit::UserService>(
            1, platform::Scheduler::system().now() + std::chrono::hours(24), std::nullopt,
            std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn"))};
        UserServicesStorage::save(services, c);
        UserServicesCredentialsStorage(db, world->keychain)
            .save(std::make_shared<BackendClientKit::UserServicesCredentials>(7, "alice", password), c);
    }));
}

class TunnelsEndToEnd : public ::testing::Test {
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
        w.stack.setCharonSocket(w.bed->initiatorSocket());
        // From here on every thread the process starts shares the client's network stack.
        enterNetworkNamespace("/var/run/netns/" + w.stack.pair().right().name());

        w.pkiDir = std::make_unique<fakebackend::TemporaryDirectory>("tunnels-4443");
        w.pki = std::make_unique<fakebackend::TestPki>(w.pkiDir->path());
        const auto leaf = w.pki->issueServerCertificate("gw", {w.bed->serverAddress()});
        w.endpoint = std::make_unique<CertificateEndpoint>(CertificateEndpoint::Options{
            w.bed->serverAddress(), leaf.certificateFile, leaf.privateKeyFile, false,
            w.stack.pair().left().name(), {}});
        IkeTunnelKit::IkeTunnelKitConfiguration::set(IkeTunnelKit::ServerValidator::make(
            {IkeTunnelKit::ServerValidator::derFromPem(readFile(w.pki->caCertificateFile())).value(), nullptr}));

        w.backend = std::make_unique<FakeBackend>();
        w.backend->setHandler("GET", kInsights, [](const RecordedRequest&) {
            return Answer::json(R"({"ip":")" + kMemberAddress + R"("})");
        });
        w.hosts = std::make_shared<const BackendHosts>(hostsOf(*w.backend));
        w.configuration = APIFactory::makeConfiguration(*w.hosts);
        w.api = std::make_unique<API>(
            std::make_shared<BackendClientKit::testing::MemoryTokensStorage>(Tokens(std::nullopt, "access-1", "renew-1")),
            std::make_shared<B2BTokensRefreshExtension>(w.configuration), std::make_shared<ExceptionMapper>(),
            std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(),
            std::make_shared<B2BUserAgentExtension>(), w.configuration, std::make_shared<MemoryEnvironmentStorable>(),
            w.hosts);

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
        e.makeReachability = []() -> std::shared_ptr<NetworkReachability> { return std::make_shared<AlwaysReachable>(); };
        e.makeIPInsightsManager = []() -> std::shared_ptr<IPInsightsManagerProtocol> {
            return std::make_shared<IPInsightsManager>(APIFactory::makeIPInsightsManager(*world->api));
        };
        e.scheduler = &w.connectorClock;
        e.pacing = std::make_shared<FixedPacing>();
        VPNFactory::setEnvironment(std::move(e));

        w.observation = platform::observe(platform::NotificationCenter::defaultCenter(),
                                          NotificationName::vpnStatusDidChangeNotification, nullptr,
                                          [](const platform::Notification& n) {
                                              if (const auto* s = n.value<VPNStatus>(NotificationUserInfoKey::vpnStatus)) {
                                                  world->posted.push_back(*s);
                                              }
                                          });
    }

    static void TearDownTestSuite() {
        if (!world) return;
        // Whatever a failed test left running goes down before the peers do.
        auto& vpn = VPNFactory::vpn();
        if (vpn.ikeDriver().status().isActive() || vpn.openVPNDriver().status().isActive()) {
            VPNFactory::connectionHelper().disconnect();
        }
        waitUntil([] { return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf; }, 20s);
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

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        storeMember(world->bed->options().password);
        world->setSsid(std::nullopt);
        // The onboarding's profile install gives the IKEv2 engine its first state.
        installProfile();
        world->posted.clear();
    }

    void TearDown() override {
        // The member's disconnect, when a tunnel is (being) set up; the IKEv2 library would wait
        // for ever for a disconnect of no tunnel.
        auto& vpn = VPNFactory::vpn();
        if (vpn.ikeDriver().status().isActive() || vpn.openVPNDriver().status().isActive()) {
            VPNFactory::connectionHelper().disconnect();
        }
        for (VPNDriverProtocol* d : {&VPNFactory::vpn().ikeDriver(), &VPNFactory::vpn().openVPNDriver()}) {
            EXPECT_TRUE(waitUntil([&] { return !d->status().isActive() && d->status().kind() != VPNStatus::Case::disconnecting; }, 40s))
                << d->typeName() << " " << d->status().description() << "\n" << vpnLog();
        }
        EXPECT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 20s));
        EXPECT_TRUE(waitUntil([] { return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf; }, 20s));
        platform::testing::drainMainQueue();
    }

    static void installProfile() {
        bool done = false;
        VPNFactory::profileManager().installProfile([&] { done = true; },
                                                    [&](std::exception_ptr) { ADD_FAILURE() << "install failed"; done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, 60s));
        ASSERT_TRUE(waitUntil([] { return VPNFactory::ikeManager()->vpnManager()->state().has_value(); }, 30s));
    }

    // The VPN layer's and the IKEv2 library's lines of the application log.
    static std::string vpnLog() {
        std::string lines;
        std::istringstream in(logFileContent());
        for (std::string line; std::getline(in, line);) {
            if (line.find("[VPN]") != std::string::npos) lines += line + "\n";
        }
        return lines;
    }

    static Bundle gateway() {
        const auto ip = world->bed->serverAddress();
        return bundle(kBundleId,
                      std::vector<Technology>{technology("ikev2_ipsec", std::vector<Address>{address(1, ip, kMember)}),
                                              technology("openvpn_udp", std::vector<Address>{address(2, ip, kMember)}),
                                              technology("openvpn_tcp", std::vector<Address>{address(3, ip, kMember)})},
                      "de-fra");
    }

    static void connectWith(VPNProtocolType protocol) {
        AppSettings(platform::UserDefaults::standard()).setVpnProtocol(protocol);
        VPNFactory::connectionHelper().connect(gateway(), false);
    }

    static VPNStatus connected(Protocol protocol, const std::string& userIp) {
        return VPNStatus::connected(std::to_string(kBundleId), world->bed->serverAddress(), protocol, userIp);
    }

    static bool waitForPosted(const VPNStatus& status, std::chrono::milliseconds limit = 60s) {
        return waitUntil([&] { return !world->posted.empty() && world->posted.back() == status; }, limit);
    }

    // openvpn processes started from the stack's copy (the helper's children).
    static int openvpnProcesses() {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe.filename() == "ovpn") ++n;
        }
        return n;
    }

    static std::string clientLinks() {
        return world->stack.pair().right().run({"ip", "-o", "link", "show"}).output;
    }

    static bool pingTunnel(const std::string& address) {
        return world->stack.pair().right().run({"ping", "-c", "1", "-W", "2", address}).ok();
    }

    static std::string ikeSas() { return world->bed->swanctlInitiator({"--list-sas"}).output; }

    void expectOpenVPNTunnel(Protocol protocol, OpenVpnServer::Protocol server) {
        const auto up = connected(protocol, kMemberAddress);
        ASSERT_TRUE(waitForPosted(up)) << world->stack.helperLog() << world->stack.server(server).log();
        const auto tag = std::to_string(kBundleId);
        const auto ip = world->bed->serverAddress();
        EXPECT_EQ(world->posted, (std::vector<VPNStatus>{VPNStatus::connecting(tag, ip, protocol),
                                                         VPNStatus::connecting(tag, ip, protocol),
                                                         connected(protocol, " "), up}));
        const auto& s = world->stack.server(server);
        EXPECT_TRUE(pingTunnel(s.ownTunnelAddress()));
        EXPECT_NE(world->stack.resolvConf().find("nameserver " + s.ownTunnelAddress()), std::string::npos)
            << world->stack.resolvConf();
        const auto tunnel = VPNFactory::openVPNManager()->tunnelAddress();
        ASSERT_TRUE(tunnel);
        EXPECT_EQ(tunnel, IPHelper::tunnelAddress(IPHelper::kOpenVPNInterfacePrefix, s.options().network + "."));
    }
};

TEST_F(TunnelsEndToEnd, TheProfileInstallSavesThePlaceholderProfileWithoutTraffic) {
    const auto sas = ikeSas();
    const auto checks = world->endpoint->connections();
    installProfile();
    EXPECT_EQ(world->endpoint->connections(), checks);  // "127.0.0.1" is not checked
    const auto conns = world->bed->swanctlInitiator({"--list-conns", "--raw"});
    EXPECT_NE(conns.output.find("remote_addrs=[127.0.0.1]"), std::string::npos) << conns.output;
    EXPECT_EQ(ikeSas(), sas);
    EXPECT_EQ(world->bed->initiatorLog().find("initiating IKE_SA"), std::string::npos);
    std::optional<bool> set;
    VPNFactory::profileManager().isVPNProfileSet([&](bool answer) { set = answer; });
    ASSERT_TRUE(waitUntil([&] { return set.has_value(); }, 30s));
    EXPECT_EQ(set, true);
}

TEST_F(TunnelsEndToEnd, UdpThroughTheConnectionHelper) {
    connectWith(VPNProtocolType::ovpnUdp);
    expectOpenVPNTunnel(Protocol::udp, OpenVpnServer::Protocol::udp);
}

TEST_F(TunnelsEndToEnd, TcpThroughTheConnectionHelper) {
    connectWith(VPNProtocolType::ovpnTcp);
    expectOpenVPNTunnel(Protocol::tcp, OpenVpnServer::Protocol::tcp);
}

TEST_F(TunnelsEndToEnd, IKEv2ThroughTheConnectionHelper) {
    connectWith(VPNProtocolType::ikev2);
    const auto up = connected(Protocol::ikev2, kMemberAddress);
    ASSERT_TRUE(waitForPosted(up)) << world->bed->initiatorLog() << world->stack.helperLog();
    const auto tag = std::to_string(kBundleId);
    const auto ip = world->bed->serverAddress();
    EXPECT_EQ(world->posted, (std::vector<VPNStatus>{VPNStatus::connecting(tag, ip, Protocol::ikev2),
                                                     VPNStatus::connecting(tag, ip, Protocol::ikev2),
                                                     connected(Protocol::ikev2, " "), up}));
    EXPECT_TRUE(world->bed->ping());
    EXPECT_TRUE(IPHelper::tunnelAddress(IPHelper::kIKEv2InterfacePrefix, "10.202.0."));
}

}  // namespace
}  // namespace orbis::testing
