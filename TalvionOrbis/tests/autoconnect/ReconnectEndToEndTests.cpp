// The reconnect observers end to end over a real OpenVPN tunnel, through the VPN factory's
// connection helper. One namespace pair: on the left the gateway side (openvpn on UDP 1194 and TCP
// 8443 at server S1, a second UDP server S2 on a second address, the strongSwan responder the
// factory's IKEv2 side needs); on the right the client machine (the real helper, started by the
// test installer, running openvpn and the DNS tool). The test process plays the application: its
// threads run in the client namespace, with the gateways data provider, the application state
// manager, the auto-connect manager and the three observers on the default notification centre.
// The VPN password comes from a real Secret Service (the test runs under dbus-run-session with
// gnome-keyring); IP insights from the fake backend. One test also runs the push side: a member
// signed in through the user session, the data-update managers, the push updater and a mosquitto
// broker started from the client namespace, so that a bundle change arrives as it does in the field.
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "BackendClientKit/ApiDateFormatter.h"

#include "../logger/LoggerTestSupport.h"
#include "../openvpn/TunnelsWorld.h"
#include "../support/AppTestDoubles.h"
#include "Core/DataUpdateManagers/OrganizationSettingsUpdateManager.h"
#include "Core/DataUpdateManagers/SablegateDNSServersUpdateManager.h"
#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"
#include "Core/DataUpdateManagers/UserServicesUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "Core/Observers/PreferredVPNProtocolObserver.h"
#include "Core/Observers/SablegateObserver.h"
#include "Core/Observers/ServerBundlesObserver.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/TokensStorage.h"
#include "MQTT/BrokerCertificate.h"
#include "MQTT/MQTTDataSource.h"
#include "MQTT/MQTTDataUpdater.h"
#include "Main/GatewaysDataProvider.h"
#include "Shared/API/OrganizationManager.h"
#include "Telemetra/Telemetra.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ServerPicker.h"
#include "broker/Broker.h"
#include "broker/BrokerClient.h"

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
ServerBundlesStorage::Bundles catalogue(std::vector<Bundle> organization) {
    auto filtration = [](std::int64_t id, const char* identifier, std::vector<Bundle> children) {
        return std::make_shared<bck::ServerBundle>(id, identifier, identifier, "filtration", std::nullopt,
                                                   std::move(children));
    };
    return {filtration(1, "private", std::move(organization)),
            filtration(2, "shared", {filtration(3, "countries", {})})};
}

void storeCatalogue(std::vector<Bundle> organization) {
    ASSERT_TRUE(DBFactory::localDatabase().save(
        [&](DatabaseConnection* c) { ServerBundlesStorage::save(catalogue(std::move(organization)), c); }));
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

// A bundle as the backend's JSON.
nlohmann::json encode(const bck::ServerBundle& b) {
    nlohmann::json j = nlohmann::json::object();
    if (b.id) j["id"] = *b.id;
    if (b.identifier) j["identifier"] = *b.identifier;
    if (b.name) j["name"] = *b.name;
    if (b.type) j["type"] = *b.type;
    if (b.technologies) {
        j["technologies"] = nlohmann::json::array();
        for (const auto& t : *b.technologies) {
            nlohmann::json tj = {{"identifier", t->identifier.value_or("")},
                                 {"ips", nlohmann::json::array()}};
            for (const auto& ip : t->ips.value_or(std::vector<Address>{})) {
                nlohmann::json a = {{"id", ip->id.value_or(0)},
                                    {"address", ip->address.value_or("")},
                                    {"version", ip->version.value_or(4)}};
                if (ip->location) {
                    a["location"] = {{"latitude", ip->location->latitude.value_or(0.0)},
                                     {"longitude", ip->location->longitude.value_or(0.0)}};
                }
                tj["ips"].push_back(std::move(a));
            }
            j["technologies"].push_back(std::move(tj));
        }
    }
    if (b.bundles) {
        j["bundles"] = nlohmann::json::array();
        for (const auto& child : *b.bundles) j["bundles"].push_back(encode(*child));
    }
    return j;
}

std::string catalogueJson(std::vector<Bundle> organization) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& b : catalogue(std::move(organization))) list.push_back(encode(*b));
    return list.dump();
}

const std::string kApiPath = "/prod-api/v1";
const std::string kOptInPath = kApiPath + "/notifications/tokens";
const std::string kBundlesPath = kApiPath + "/users/current/servers/bundles";
const std::string kPushMember = "member";
const std::string kPushMemberPassword = "member-s3cret";
const std::string kPushBackend = "backend";
const std::string kPushBackendPassword = "b4ckend";

// The push side of the application, as the core factory wires it: a user session that signs in
// against the fake backend, the four data-update managers on the application's database and the
// default centre, and the push updater; a mosquitto broker started from the client namespace, on
// its loopback, where the fake backend listens too. The fake backend answers the bundles request
// with what `setBundlesAnswer` gave last.
struct PushSide {
    PushSide() {
        auto& backend = *world->backend;
        // The handlers outlive this object (the backend is the world's): they hold no pointer to it.
        backend.setHandler("POST", kOptInPath, [port = broker.port()](const RecordedRequest&) {
            return Answer::json(R"({"endpoint":"ssl://127.0.0.1:)" + std::to_string(port) +
                                R"(","username":")" + kPushMember + R"(","password":")" +
                                kPushMemberPassword + R"("})");
        });
        backend.setHandler("GET", kBundlesPath, [answer = bundlesAnswer](const RecordedRequest&) {
            std::lock_guard lock(answer->mutex);
            return Answer::json(answer->json);
        });
        const auto expires =
            bck::ApiDateFormatter::format(platform::Scheduler::system().now() + std::chrono::hours(24));
        backend.setHandler("GET", kApiPath + "/users/current/services", [expires](const RecordedRequest&) {
            return Answer::json(R"([{"id":1,"expires_at":")" + expires +
                                R"(","service":{"id":5,"name":"VPN","identifier":"vpn"}}])");
        });
        backend.setHandler("GET", kApiPath + "/settings",
                           [](const RecordedRequest&) { return Answer::json("[]"); });
        backend.setHandler("GET", kApiPath + "/dns/wardmode",
                           [](const RecordedRequest&) { return Answer::json("[]"); });
        backend.setHandler("GET", kApiPath + "/users/current", [](const RecordedRequest&) {
            return Answer::json(
                R"({"identifier":"member-1","name":"Ada","location":{"latitude":0,"longitude":0}})");
        });
        const std::string vpnPassword = world->bed->options().password;
        backend.setHandler(
            "GET", kApiPath + "/users/current/services/credentials", [vpnPassword](const RecordedRequest&) {
                return Answer::json(
                    nlohmann::json{{"id", 7}, {"username", "alice"}, {"password", vpnPassword}}.dump());
            });
        tokensKeychain->remove(TokensStorage::kAccessTokenKey);
        tokensKeychain->remove(TokensStorage::kRefreshTokenKey);
        // Signed out at the start: no member stored.
        if (!DBFactory::localDatabase().save([](DatabaseConnection* c) { UsersStorage::deleteAll(c); })) {
            throw std::runtime_error("cannot remove the member");
        }
        api = std::make_unique<API>(std::make_shared<B2BTokensStorageExtension>(tokensStorage),
                                    std::make_shared<B2BTokensRefreshExtension>(world->configuration),
                                    std::make_shared<ExceptionMapper>(),
                                    std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(),
                                    std::make_shared<B2BUserAgentExtension>(), world->configuration,
                                    std::make_shared<MemoryEnvironmentStorable>(), world->hosts);
        organizations = std::make_unique<OrganizationManager>(*api, app->settings);
        session = std::make_unique<UserSessionManager>(
            *api, VPNFactory::connectionHelper(), *organizations, app->settings, DBFactory::localDatabase(),
            app->users, *tokensStorage, credentials, [this] {
                return std::make_shared<Telemetra>(*api, std::make_shared<FixedTelemetraDevice>(), clock);
            });
        const DataUpdateManager::Environment environment{
            app->settings.defaults(), platform::NotificationCenter::defaultCenter(), clock};
        auto& db = DBFactory::localDatabase();
        servers = std::make_unique<ServerBundlesUpdateManager>(*api, app->bundles, db, *session, environment);
        userServices =
            std::make_unique<UserServicesUpdateManager>(*api, app->services, db, *session, environment);
        organizationSettings = std::make_unique<OrganizationSettingsUpdateManager>(*api, settingsStorage, db,
                                                                                   *session, environment);
        dns = std::make_unique<SablegateDNSServersUpdateManager>(*api, dnsStorage, db, *session, environment);
        auto sharedSettings = std::shared_ptr<AppSettings>(std::shared_ptr<AppSettings>(), &app->settings);
        updater = MQTTDataUpdater::make(std::make_shared<MQTTDataSource>(*api, sharedSettings), *servers,
                                        *userServices, *organizationSettings, *dns, *session,
                                        {platform::NotificationCenter::defaultCenter(),
                                         {clock},
                                         brokerCertificateLocator(pinned.derCertificateFile.string())});
    }

    ~PushSide() {
        updater.reset();
        world->backend->releaseHeld();
        dns.reset();
        organizationSettings.reset();
        userServices.reset();
        servers.reset();
        session.reset();
        tokensKeychain->remove(TokensStorage::kAccessTokenKey);
        tokensKeychain->remove(TokensStorage::kRefreshTokenKey);
    }

    void setBundlesAnswer(std::string json) {
        std::lock_guard lock(bundlesAnswer->mutex);
        bundlesAnswer->json = std::move(json);
    }

    // Waits for the broker's log while the main queue keeps turning (the client's work hops there).
    bool brokerLogged(const std::string& text) {
        return waitUntil([&] { return broker.log().find(text) != std::string::npos; }, 20s);
    }

    bool managersIdle() {
        for (DataUpdateManager* m : std::initializer_list<DataUpdateManager*>{
                 servers.get(), userServices.get(), organizationSettings.get(), dns.get()}) {
            if (!waitUntil([&] { return !m->updateInProgress(); }, 20s)) return false;
        }
        platform::testing::drainMainQueue();
        return true;
    }

    std::size_t bundleFetches() const { return world->backend->requests("GET", kBundlesPath).size(); }

    platform::testing::TemporaryDirectory directory{"reconnect-push"};
    fakebackend::TestPki pki{directory.path() / "pki"};
    fakebackend::IssuedCertificate pinned =
        pki.issueServerCertificate("broker", {"127.0.0.1"}, {"localhost"});
    testsupport::Broker broker{
        pki, pinned, {{kPushMember, kPushMemberPassword}, {kPushBackend, kPushBackendPassword}}};
    struct BundlesAnswer {
        std::mutex mutex;
        std::string json = "[]";
    };
    std::shared_ptr<BundlesAnswer> bundlesAnswer = std::make_shared<BundlesAnswer>();
    platform::testing::ManualScheduler clock;
    std::shared_ptr<platform::keychain::Keychain> tokensKeychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>("com.talvion.macos.orbis.tokens");
    std::shared_ptr<TokensStorage> tokensStorage = std::make_shared<TokensStorage>(tokensKeychain);
    UserServicesCredentialsStorage credentials{DBFactory::localDatabase(), world->keychain};
    OrganizationSettingsStorage settingsStorage{DBFactory::localDatabase()};
    SablegateDNSServerStorage dnsStorage{DBFactory::localDatabase()};
    std::unique_ptr<API> api;
    std::unique_ptr<OrganizationManager> organizations;
    std::unique_ptr<UserSessionManager> session;
    std::unique_ptr<ServerBundlesUpdateManager> servers;
    std::unique_ptr<UserServicesUpdateManager> userServices;
    std::unique_ptr<OrganizationSettingsUpdateManager> organizationSettings;
    std::unique_ptr<SablegateDNSServersUpdateManager> dns;
    std::shared_ptr<MQTTDataUpdater> updater;
};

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
        if (!world) return;  // skipped without namespaces: nothing was set up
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
    static int openvpnProcesses() { return static_cast<int>(openvpnPids().size()); }

    // The pid of the one such process; 0 when there is none or more than one.
    static pid_t onlyOpenvpnProcess() {
        const auto pids = openvpnPids();
        return pids.size() == 1 ? pids.front() : 0;
    }

    static std::vector<pid_t> openvpnPids() {
        std::vector<pid_t> pids;
        struct stat own {};
        if (::stat("/proc/self/ns/net", &own) != 0) return pids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
            struct stat ns {};
            if (ec || exe.filename() != "ovpn" || ::stat((entry.path() / "ns/net").c_str(), &ns) != 0)
                continue;
            if (ns.st_ino == own.st_ino && ns.st_dev == own.st_dev)
                pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
        return pids;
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

    // The tunnel's openvpn killed from outside, as a crash would end it: the state manager takes
    // that as an unexpected disconnection, and the tunnel to S1 comes back.
    static void killTheTunnelsOpenVpnAndSeeTheTunnelComeBack() {
        const pid_t tunnel = onlyOpenvpnProcess();
        ASSERT_GT(tunnel, 1) << "one openvpn for the tunnel";
        LogWatch watch;
        ASSERT_EQ(::kill(tunnel, SIGKILL), 0);
        EXPECT_TRUE(waitUntil(
            [&] { return watch.count("[ConnectionHelper] Unexpected disconnection occured") == 1; }, 30s))
            << diagnostics();
        ASSERT_TRUE(waitForPosted(up(world->stack.pair().leftAddress(), Protocol::udp))) << diagnostics();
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

// The tunnel's openvpn ends though nobody asked it to (killed, crashed, or given up): the tunnel
// goes down through disconnecting as an asked-for disconnect does, so the state manager takes it as
// an unexpected disconnection and the member is connected again.
TEST_F(ReconnectEndToEnd, ATunnelWhoseOpenVpnEndsOnItsOwnIsAnUnexpectedDisconnectionAndComesBack) {
    connectToS1();
    ASSERT_NO_FATAL_FAILURE(killTheTunnelsOpenVpnAndSeeTheTunnelComeBack());
    EXPECT_TRUE(pingTunnel(world->stack.server(OpenVpnServer::Protocol::udp).ownTunnelAddress()));
    EXPECT_EQ(app->appStateManager.currentState().kind(), AppState::Case::connected);
}

// The disconnect for a removed gateway is the application's own, and its gateway is no longer
// known when the tunnel goes down: that must not make the next tunnel's unexpected end look asked for.
TEST_F(ReconnectEndToEnd, AfterARemovedGatewaysDisconnectTheNextTunnelsUnexpectedEndStillComesBack) {
    connectToS1();
    storeCatalogue({});
    postBundlesChanged();
    ASSERT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 30s));
    ASSERT_TRUE(waitUntil(
        [] { return app->appStateManager.currentState().kind() == AppState::Case::disconnected; }, 30s))
        << diagnostics();
    storeCatalogue({gatewayB(true, false)});
    ASSERT_NO_FATAL_FAILURE(connectToS1());
    ASSERT_NO_FATAL_FAILURE(killTheTunnelsOpenVpnAndSeeTheTunnelComeBack());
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

// The whole chain of a server removal: the member signs in through the user session, the push
// client subscribes on the broker, the tunnel runs on S1; the backend drops S1, publishes the event,
// the updater hands it to the servers manager, which fetches and stores the new catalogue and posts
// the change, and the observer moves the tunnel to S2.
TEST_F(ReconnectEndToEnd, AServerRemovedPushMovesTheTunnelToTheOtherServerOfTheGateway) {
    PushSide push;
    push.setBundlesAnswer(catalogueJson({gatewayB(true, false)}));
    storeCatalogue({});  // what the sign-in fetches is what counts
    app->settings.defaults().set(AppSettings::Key::organizationId, std::string("acme"));
    auto member = push.session->authorize(UserAuthData("access-1", "renew-1"));
    ASSERT_TRUE(settle(member));
    ASSERT_TRUE(member.isFulfilled());
    const auto clientId = app->settings.defaults().string(AppSettings::Key::mqttClientId).value_or("");
    ASSERT_FALSE(clientId.empty());
    ASSERT_TRUE(push.brokerLogged("Sending SUBACK to " + clientId)) << push.broker.log();
    ASSERT_TRUE(push.managersIdle());
    ASSERT_TRUE(app->bundles.bundle(kBundleId)) << "the sign-in did not store the gateways";
    // A fresh sign-in shows the keychain notice before the first connect; the member confirms it.
    ASSERT_TRUE(app->settings.defaults().boolean(AppSettings::Key::shouldInformAboutKeychain));
    app->settings.defaults().set(AppSettings::Key::shouldInformAboutKeychain, false);

    ASSERT_NO_FATAL_FAILURE(connectToS1());
    LogWatch watch;
    const auto fetches = push.bundleFetches();
    push.setBundlesAnswer(catalogueJson({gatewayB(false, true)}));
    testsupport::BrokerClient publisher(push.broker, "backend-1", kPushBackend, kPushBackendPassword);
    publisher.subscribe("delivered", 1);
    publisher.publish(
        "server_events",
        R"({"message":{"data":{"event":{"type":"talvion_orbis.server.removed","attributes":{}},)"
        R"("metadata":{"acked":false,"message_id":"m-1","target_uid":"member-1"}}}})");
    const std::string removed =
        "[ServerBundlesObserver] Currently connected server was deleted. Will reconnect.";
    ASSERT_TRUE(waitUntil([&] { return watch.count(removed) == 1; }, 30s)) << watch.text();
    EXPECT_EQ(push.bundleFetches(), fetches + 1);
    EXPECT_EQ(watch.count("[MQTT] Initiating servers update"), 1u);
    EXPECT_EQ(watch.count("[ServerBundlesUpdateManager] Server bundles has been updated"), 1u);
    const auto s2 = app->secondServer->options().listenAddress;
    ASSERT_TRUE(waitForPosted(up(s2, Protocol::udp))) << diagnostics() << app->secondServer->log();
    EXPECT_TRUE(pingTunnel(app->secondServer->ownTunnelAddress()));
    // The event was acknowledged to the backend.
    ASSERT_TRUE(publisher.waitForMessages(1));
    EXPECT_EQ(publisher.messages().front().payload, R"({"message_id":"m-1"})");
}

}  // namespace
}  // namespace orbis::testing
