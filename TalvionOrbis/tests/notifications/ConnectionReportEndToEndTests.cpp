// The connection report end to end over a real OpenVPN tunnel: the real helper and openvpn in the
// client namespace of one namespace pair (the tunnel tests' world), the test process playing the
// application there with the state manager and the state observer on the default notification
// centre, the activity log answered by the fake backend. The tunnel subnet 10.8.0.0/24 is set as
// the tunnel address prefix, so the observer finds the client's tun address.
#include <gtest/gtest.h>

#include "../logger/LoggerTestSupport.h"
#include "../openvpn/TunnelsWorld.h"
#include "Core/AppStateObserver.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "Main/GatewaysDataProvider.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::waitUntil;
using Protocol = BackendClientKit::ServerProtocol;

const std::string kConnections = "/prod-api/v1/connections";

struct RecordingNotificator final : LocalNotificator {
    void show(const std::string& title, const std::string&) override { titles.push_back(title); }
    void setShowMainWindowHandler(std::function<void()>) override {}
    std::vector<std::string> titles;
};

// The application's objects the report needs, wired as the core factory does. The observer's API
// is a second handle on the world's backend whose resends come at once, so that a failure is
// reported without the production resend waits (up to a minute each).
struct Application {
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
    RecordingNotificator notificator;
    std::shared_ptr<API> api = std::make_shared<API>(
        std::make_shared<BackendClientKit::testing::MemoryTokensStorage>(Tokens(std::nullopt, "access-1", "renew-1")),
        std::make_shared<B2BTokensRefreshExtension>(world->configuration), std::make_shared<ExceptionMapper>(),
        std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(
            3, std::vector<BackendClientKit::RetryInterval>{{0, 0}, {0, 0}, {0, 0}}),
        std::make_shared<B2BUserAgentExtension>(), world->configuration, std::make_shared<MemoryEnvironmentStorable>(),
        world->hosts);
    AppStateObserver observer{notificator, settings, api, AppStateTransitionConfig{}};
};

Application* app = nullptr;

class ConnectionReportEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (orbis::testsupport::netnsUnavailableReason()) return;
        setUpWorld();
        app = new Application();
        app->settings.defaults().set(AppSettings::Key::tunnelAddressPrefix, "10.8.0.");
    }

    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        tearDownWorld();
    }

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        storeMember(world->bed->options().password);
        auto gateway = bundle(kBundleId,
                              std::vector<Technology>{technology(
                                  "openvpn_udp", std::vector<Address>{address(2, world->stack.pair().leftAddress(), kMember)})},
                              "de-fra");
        gateway->name = "Frankfurt";
        ASSERT_TRUE(DBFactory::localDatabase().save(
            [&](DatabaseConnection* c) { ServerBundlesStorage::save(ServerBundlesStorage::Bundles{gateway}, c); }));
        app->settings.setVpnProtocol(VPNProtocolType::ovpnUdp);
        // The member's services are stored now: the state leaves inactive.
        platform::NotificationCenter::defaultCenter().post(NotificationName::userServicesDidChange);
        ASSERT_EQ(app->appStateManager.currentState().kind(), AppState::Case::disconnected);
        world->posted.clear();
    }

    void TearDown() override {
        if (!world) return;  // skipped without namespaces: nothing was set up
        auto& vpn = VPNFactory::vpn();
        if (vpn.openVPNDriver().status().isActive()) VPNFactory::connectionHelper().disconnect();
        EXPECT_TRUE(waitUntil(
            [] {
                const auto& s = VPNFactory::vpn().openVPNDriver().status();
                return !s.isActive() && s.kind() != VPNStatus::Case::disconnecting;
            },
            40s));
        EXPECT_TRUE(
            waitUntil([] { return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf; }, 20s));
        platform::testing::drainMainQueue();
    }

    static std::string diagnostics() { return world->stack.helperLog() + "\n" + logFileContent(); }

    // Connects to the gateway over UDP and waits for the status with the member's address.
    static void connect() {
        VPNFactory::connectionHelper().connect(app->bundles.bundle(kBundleId), false);
        ASSERT_TRUE(waitUntil(
            [] {
                return !world->posted.empty() &&
                       world->posted.back() == VPNStatus::connected(std::to_string(kBundleId),
                                                                    world->stack.pair().leftAddress(), Protocol::udp,
                                                                    kMemberAddress);
            },
            60s))
            << diagnostics();
    }
};

TEST_F(ConnectionReportEndToEnd, TheSecondConnectedReportSendsOneRecordWithTheTunnelAddress) {
    world->backend->setHandler("POST", kConnections, [](const RecordedRequest&) { return Answer::json("{}", 201); });
    LogWatch log;
    connect();
    ASSERT_TRUE(waitUntil([&] { return log.count("[AppStateObserver] Did log connection successfully") == 1; }, 20s))
        << diagnostics();
    // The first connected status carries the placeholder " ": no record for it.
    EXPECT_EQ(log.count("[AppStateObserver] Could not parse user IP, will not log connection data."), 1u);
    EXPECT_EQ(log.count("[AppStateObserver] Will log connection data"), 1u);
    const auto requests = world->backend->requests("POST", kConnections);
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body.at("server_ip"), world->stack.pair().leftAddress());
    EXPECT_EQ(body.at("protocol"), "openvpn-udp");
    const std::string tunnel = body.at("private_ip");
    EXPECT_EQ(tunnel.rfind("10.8.0.", 0), 0u) << tunnel;
    EXPECT_NE(tunnel, world->stack.server(OpenVpnServer::Protocol::udp).ownTunnelAddress());
    EXPECT_EQ(std::optional<std::string>(tunnel), IPHelper::tunnelAddress("tun", "10.8.0."));
    // The placeholder-to-address change within connected is one unknown transition, no second
    // connected notification (a connect from disconnected within 5 s gives one).
    EXPECT_EQ(log.count("[AppStateObserver] got unknown state transition from `Connected to de-fra` to `Connected to de-fra`"), 1u);
    EXPECT_EQ(app->notificator.titles, std::vector<std::string>{"Connected to Frankfurt"}) << log.text();
}

TEST_F(ConnectionReportEndToEnd, AServerErrorIsLoggedAndTheObserverSendsNothingMore) {
    world->backend->setHandler("POST", kConnections,
                               [](const RecordedRequest&) { return Answer::json(R"({"message":"down"})", 500); });
    const auto before = world->backend->requests("POST", kConnections).size();
    LogWatch log;
    connect();
    ASSERT_TRUE(waitUntil([&] { return log.count("[AppStateObserver] Did fail to log connection with: ") == 1; }, 30s))
        << diagnostics();
    // The manager's own resends (three, at once here) and nothing from the observer after them.
    platform::testing::drainMainQueue();
    EXPECT_EQ(world->backend->requests("POST", kConnections).size() - before, 4u);
    EXPECT_EQ(log.count("[AppStateObserver] Did log connection successfully"), 0u);
    EXPECT_EQ(log.count("[AppStateObserver] Will log connection data"), 1u);
}

}  // namespace
}  // namespace orbis::testing
