#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "OvpnBridgeKit/OpenVPNManager.h"
#include "OvpnBridgeKit/testing/FacadeRecorder.h"
#include "bundle/Bundle.h"
#include "openvpnstack/RealHelperStack.h"

using namespace orbis::testsupport;
using namespace OvpnBridgeKit;
using OvpnBridgeKit::testing::FacadeEvents;
using OvpnBridgeKit::testing::RecordingLogger;
using namespace std::chrono_literals;

namespace {

class OpenVPNManagerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        stack_ = std::make_unique<RealHelperStack>(HELPER_PATH, DNS_TOOL_PATH);
        facade_.build(stack_->environment());
    }

    void TearDown() override {
        if (HasFailure() && stack_ && facade_.manager) {
            std::cerr << "library log:\n"
                      << logger_->all() << "\nhelper log:\n"
                      << stack_->helperLog() << "\n";
        }
        facade_.manager.reset();
        stack_.reset();
    }

    std::string ping() {
        return stack_->pair()
            .right()
            .run({"ping", "-c", "2", "-i", "0.2", "-W", "2", OpenVpnServer::tunnelAddress()})
            .output;
    }

    // Connects over UDP and waits until the tunnel's DNS is the client's resolver; the index of the
    // "connected" line.
    std::size_t connectWithTunnelDns(const std::string& tag) {
        manager_->connect(stack_->request(OpenVPNConnectionProtocol::udp, tag));
        const auto connected = events_->waitForLine("connected " + stack_->pair().leftAddress() + " " + tag);
        EXPECT_TRUE(connected) << "\nserver:\n" << stack_->server().log();
        EXPECT_TRUE(pollUntil([&] { return stack_->resolvConf().find("nameserver 10.8.0.1") != std::string::npos; }, 20s))
            << stack_->resolvConf();
        return connected.value_or(0);
    }

    static bool processEnded(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

    std::unique_ptr<RealHelperStack> stack_;
    OvpnBridgeKit::testing::FacadeHarness facade_;
    const std::shared_ptr<RecordingLogger>& logger_ = facade_.logger;
    const std::unique_ptr<OpenVPNManager>& manager_ = facade_.manager;
    const std::shared_ptr<FacadeEvents>& events_ = facade_.events;
};

}  // namespace

TEST_F(OpenVPNManagerEndToEnd, WithoutARunningHelperTheInstallerStartsItThenTheTunnelComesUpAndGoesDown) {
    stack_->startServer(OpenVpnServer::Protocol::udp);
    const std::string server = stack_->pair().leftAddress();
    ASSERT_FALSE(stack_->helperRunning());

    manager_->connect(stack_->request(OpenVPNConnectionProtocol::udp, "bundle-7/openvpn_udp"));
    const auto connected = events_->waitForLine("connected ");
    ASSERT_TRUE(connected) << "\nserver:\n" << stack_->server().log();
    EXPECT_EQ(events_->lines()[*connected], "connected " + server + " bundle-7/openvpn_udp");
    EXPECT_EQ(manager_->currentStatus(), OpenVPNManagerStatus::connected(server, "bundle-7/openvpn_udp"));
    EXPECT_EQ(stack_->installer()->callCount(), 1u);
    EXPECT_TRUE(logger_->has("info", "Installing Helper service..."));
    EXPECT_TRUE(logger_->has("info", "Starting Helper service after installation: v2.0.1"));
    // No failure on the way up.
    for (const auto& line : events_->since(1)) EXPECT_NE(line, "delegate");

    // The tunnel carries traffic, and the helper reports the tunnel address and openvpn's totals.
    const auto out = ping();
    EXPECT_TRUE(pollUntil([&] { return manager_->tunnelAddress().has_value(); }, 20s));
    EXPECT_EQ(manager_->tunnelAddress(), "10.8.0.2");
    EXPECT_TRUE(pollUntil(
        [&] { return manager_->dataUsage().bytesIn > 0 && manager_->dataUsage().bytesOut > 0; }, 20s))
        << out;
    // openvpn ran the DNS tool: the server's pushed resolver is the namespace's resolver now.
    EXPECT_NE(stack_->resolvConf().find("nameserver 10.8.0.1"), std::string::npos) << stack_->resolvConf();

    manager_->disconnect(false);
    const auto disconnecting = events_->waitForLine("disconnecting ", *connected);
    ASSERT_TRUE(disconnecting);
    const auto disconnected = events_->waitForLine("disconnected ", *disconnecting);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(events_->lines()[*disconnected], "disconnected " + server + " bundle-7/openvpn_udp");
    EXPECT_FALSE(
        stack_->pair().right().run({"ping", "-c", "1", "-W", "1", OpenVpnServer::tunnelAddress()}).ok());
    EXPECT_TRUE(pollUntil([&] { return stack_->resolvConf() == RealHelperStack::kInitialResolvConf; }, 10s))
        << stack_->resolvConf();
}

TEST_F(OpenVPNManagerEndToEnd, ARunningHelperOfAnotherVersionIsUsedAndNotInstalledAgain) {
    stack_->startServer(OpenVpnServer::Protocol::tcp);
    stack_->startHelper();
    const std::string server = stack_->pair().leftAddress();

    manager_->connect(stack_->request(OpenVPNConnectionProtocol::tcp, "tcp-tag"));
    const auto connected = events_->waitForLine("connected ");
    ASSERT_TRUE(connected) << "\nserver:\n" << stack_->server().log();
    EXPECT_EQ(stack_->installer()->callCount(), 0u);
    // The helper answers 2.0.1 to an application of 3.1.0: the version is read and logged, and any
    // answer counts as a running helper.
    ASSERT_EQ(platform::Bundle::main().shortVersion(), "3.1.0");
    EXPECT_TRUE(logger_->has("info", "Helper version: 2.0.1."));
    EXPECT_TRUE(logger_->has("info", "Starting Helper service: v2.0.1"));

    // The helper's process ends: the facade sees disconnected, and the next connect registers anew
    // (and installs, since nothing answers).
    stack_->stopHelper();
    ASSERT_TRUE(events_->waitForLine("disconnected " + server, *connected));
    // "disconnected" may come from the helper's own last message, before the library has seen the
    // connection end: wait for the line, and reconnect only once the old connection is gone.
    ASSERT_TRUE(logger_->waitFor("info", "Helper service interrupted"));

    manager_->connect(stack_->request(OpenVPNConnectionProtocol::tcp, "tcp-tag-2"));
    ASSERT_TRUE(events_->waitForLine("connected " + server + " tcp-tag-2", *connected + 1));
    EXPECT_EQ(stack_->installer()->callCount(), 1u);
    EXPECT_EQ(logger_->count("info", "Helper version: 2.0.1."), 2u);
    manager_->disconnect(true);
    EXPECT_TRUE(events_->waitForLine("disconnected " + server + " tcp-tag-2"));
}

TEST_F(OpenVPNManagerEndToEnd, AWrongPasswordEndsInAnErrorStatus) {
    stack_->startServer(OpenVpnServer::Protocol::udp);
    auto request = stack_->request(OpenVPNConnectionProtocol::udp, "t");
    request.password = "WRONG";
    manager_->connect(request);
    ASSERT_TRUE(events_->waitForLine("error " + stack_->pair().leftAddress() + " t"))
        << stack_->server().log();
    manager_->disconnect(false);
    EXPECT_TRUE(events_->waitForLine("disconnected "));
}

TEST_F(OpenVPNManagerEndToEnd, OpenvpnKilledWhileConnectedLeavesNoTunnelDnsAndIsReportedGone) {
    stack_->startBothServers();
    stack_->startHelper();
    const std::size_t connected = connectWithTunnelDns("killed-openvpn");
    const pid_t openvpn = stack_->openvpnPid();
    ASSERT_GT(openvpn, 1);

    // No down step runs for a process killed outright: the helper puts the resolver back itself,
    // before it reports the end.
    ASSERT_EQ(::kill(openvpn, SIGKILL), 0);
    const auto gone = events_->waitForLine("disconnected ", connected, 2s);
    ASSERT_TRUE(gone) << stack_->helperLog();
    EXPECT_EQ(events_->lines()[*gone], "disconnected " + stack_->pair().leftAddress() + " killed-openvpn");
    EXPECT_EQ(stack_->resolvConf(), RealHelperStack::kInitialResolvConf) << stack_->helperLog();
    EXPECT_EQ(manager_->currentStatus(),
              OpenVPNManagerStatus::disconnected(stack_->pair().leftAddress(), "killed-openvpn"));

    // The next connect brings the tunnel's DNS back, and its disconnect takes it away again.
    const std::size_t again = connectWithTunnelDns("after-kill");
    EXPECT_GT(again, *gone);
    manager_->disconnect(false);
    ASSERT_TRUE(events_->waitForLine("disconnected ", again));
    EXPECT_EQ(stack_->resolvConf(), RealHelperStack::kInitialResolvConf);
}

TEST_F(OpenVPNManagerEndToEnd, HelperKilledWhileConnectedLeavesNoOpenvpnAndItsNextStartPutsTheResolverBack) {
    struct Case {
        const char* name;
        // openvpn is stopped before the helper dies and killed after it: it neither ends on the
        // helper's death nor runs its down step, as when both are killed at once.
        bool openvpnKilledToo;
    };
    const Case cases[] = {{"the helper alone", false}, {"the helper and its openvpn", true}};
    stack_->startBothServers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack_->startHelper();
        const std::size_t connected = connectWithTunnelDns(c.name);
        const pid_t openvpn = stack_->openvpnPid();
        ASSERT_GT(openvpn, 1);
        if (c.openvpnKilledToo) {
            ASSERT_EQ(::kill(openvpn, SIGSTOP), 0);
        }
        stack_->stopHelper(SIGKILL);
        if (c.openvpnKilledToo) {
            ASSERT_EQ(::kill(openvpn, SIGKILL), 0);
            EXPECT_TRUE(pollUntil([&] { return processEnded(openvpn); }, 5s));
            EXPECT_NE(stack_->resolvConf().find("nameserver 10.8.0.1"), std::string::npos) << stack_->resolvConf();
        }
        // openvpn does not outlive the helper that started it.
        EXPECT_TRUE(pollUntil([&] { return processEnded(openvpn); }, 20s)) << "openvpn " << openvpn << " still runs";
        // The application sees its helper connection end: the tunnel is reported gone, as it is.
        ASSERT_TRUE(logger_->waitFor("info", "Helper service interrupted"));
        ASSERT_TRUE(events_->waitForLine("disconnected " + stack_->pair().leftAddress() + " " + c.name, connected));

        // A helper started again has the resolver's first bytes back before it takes any call.
        stack_->startHelper();
        EXPECT_EQ(stack_->resolvConf(), RealHelperStack::kInitialResolvConf) << stack_->helperLog();
        // And the application connects through it again.
        const std::size_t again = connectWithTunnelDns(std::string(c.name) + " again");
        manager_->disconnect(false);
        ASSERT_TRUE(events_->waitForLine("disconnected ", again));
        EXPECT_EQ(stack_->resolvConf(), RealHelperStack::kInitialResolvConf);
        stack_->stopHelper();
    }
}
