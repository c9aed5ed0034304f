// Both tunnels end to end from a connect request, through the VPN factory's connection helper,
// in the world of TunnelsWorld.h (one namespace pair, the real helper, openvpn and strongSwan, the
// fake backend, a real Secret Service).
#include <gtest/gtest.h>

#include "../logger/LoggerTestSupport.h"
#include "TunnelsWorld.h"

namespace orbis::testing {

inline void PrintTo(const VPNStatus& status, std::ostream* os) {
    *os << status.description();
}

namespace {

using namespace std::chrono_literals;
using platform::testing::waitUntil;
using Protocol = BackendClientKit::ServerProtocol;

// The world is built once for the suite and shared by the tests, so each test must leave it
// without a tunnel, without openvpn processes and with the initial resolv.conf. TearDown waits for
// exactly that.
class TunnelsEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without namespaces the world stays null. SetUp then skips each test, and TearDown
        // returns before it touches anything.
        if (orbis::testsupport::netnsUnavailableReason()) return;
        setUpWorld();
    }

    static void TearDownTestSuite() { tearDownWorld(); }

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        // Stored anew for each test because one test replaces the password with a wrong one and
        // does not put it back.
        storeMember(world->bed->options().password);
        world->setSsid(std::nullopt);
        // The onboarding's profile install gives the IKEv2 engine its first state.
        installProfile();
        // Comes last, since the tests compare posted as a whole and nothing from the setup may be
        // in it.
        world->posted.clear();
    }

    void TearDown() override {
        if (!world) return;  // skipped without namespaces: nothing was set up
        // The member's disconnect, when a tunnel is (being) set up; the IKEv2 library would wait
        // for ever for a disconnect of no tunnel.
        auto& vpn = VPNFactory::vpn();
        if (vpn.ikeDriver().status().isActive() || vpn.openVPNDriver().status().isActive()) {
            VPNFactory::connectionHelper().disconnect();
        }
        for (VPNDriverProtocol* d : {&VPNFactory::vpn().ikeDriver(), &VPNFactory::vpn().openVPNDriver()}) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    // Disconnecting does not count as active, so it is excluded separately.
                    // Otherwise the wait could end while a tunnel is still being taken down, and
                    // the next test would start on top of it.
                    return !d->status().isActive() && d->status().kind() != VPNStatus::Case::disconnecting;
                },
                40s))
                << d->typeName() << " " << d->status().description() << "\n"
                << vpnLog();
        }
        EXPECT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 20s));
        EXPECT_TRUE(
            waitUntil([] { return world->stack.resolvConf() == RealHelperStack::kInitialResolvConf; }, 20s));
        // Runs what is still queued now, so that it cannot run during the next test and add to its
        // posted statuses.
        platform::testing::drainMainQueue();
    }

    static void installProfile() {
        bool done = false;
        VPNFactory::profileManager().installProfile([&] { done = true; },
                                                    [&](std::exception_ptr) {
                                                        ADD_FAILURE() << "install failed";
                                                        // Set on failure too, so that the wait below ends at
                                                        // once and the test does not sit out the 60 s.
                                                        done = true;
                                                    });
        ASSERT_TRUE(waitUntil([&] { return done; }, 60s));
        // The completion is not taken as enough: a connect needs the engine's state, so this waits
        // until it has a value.
        ASSERT_TRUE(
            waitUntil([] { return VPNFactory::ikeManager()->vpnManager()->state().has_value(); }, 30s));
    }

    // The VPN layer's and the IKEv2 library's lines of the application log.
    static std::string vpnLog() {
        std::string lines;
        std::istringstream in(logFileContent());
        for (std::string line; std::getline(in, line);) {
            // Matches the marker anywhere in the line, so lines of a part such as
            // "[VPN][VPNConnector]" are kept as well.
            if (line.find("[VPN]") != std::string::npos) lines += line + "\n";
        }
        return lines;
    }

    static Bundle gateway() { return gatewayBundle(); }

    static void connectWith(VPNProtocolType protocol) {
        // Has to come before the connect: the call gets only the gateway, and the protocol policy
        // is taken from the settings.
        AppSettings(platform::UserDefaults::standard()).setVpnProtocol(protocol);
        VPNFactory::connectionHelper().connect(gateway(), false);
    }

    static VPNStatus connected(Protocol protocol, const std::string& userIp) {
        return VPNStatus::connected(std::to_string(kBundleId), world->bed->serverAddress(), protocol, userIp);
    }

    static bool waitForPosted(const VPNStatus& status, std::chrono::milliseconds limit = 60s) {
        // Looks only at the newest status, so it suits a state that lasts. The tests check the way
        // there by comparing the whole list afterwards.
        return waitUntil([&] { return !world->posted.empty() && world->posted.back() == status; }, limit);
    }

    // openvpn processes started from this stack's copy (the helper's children).
    static int openvpnProcesses() {
        // Processes are told apart by the path of their executable, so another openvpn on the
        // machine is not counted.
        const auto ours = world->stack.programsFolder() / "ovpn";
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            // /proc also holds entries that are not processes, and a process can end during the
            // walk. With an error code such an entry is passed over; without it read_symlink would
            // throw.
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe == ours) ++n;
        }
        return n;
    }

    // Runs inside the client's namespace, where the tunnel devices appear. With -o each device
    // takes one line such as "5: tun0: ...", which is the form the search for ": tun" relies on.
    static std::string clientLinks() {
        return world->stack.pair().right().run({"ip", "-o", "link", "show"}).output;
    }

    static std::string clientAddresses() {
        return world->stack.pair().right().run({"ip", "-o", "-4", "addr", "show"}).output;
    }

    // Sends one packet and waits at most 2 s for the answer, so a missing tunnel is noticed
    // quickly. The exit code tells whether a reply came.
    static bool pingTunnel(const std::string& address) {
        return world->stack.pair().right().run({"ping", "-c", "1", "-W", "2", address}).ok();
    }

    static std::string ikeSas() { return world->bed->swanctlInitiator({"--list-sas"}).output; }

    void expectOpenVPNTunnel(Protocol protocol, OpenVpnServer::Protocol server) {
        const auto up = connected(protocol, kMemberAddress);
        ASSERT_TRUE(waitForPosted(up)) << world->stack.helperLog() << world->stack.server(server).log();
        const auto tag = std::to_string(kBundleId);
        const auto ip = world->bed->serverAddress();
        // Connecting is posted twice, and equal statuses are not merged in this list. Connected
        // comes first with a space for the address, then again once the member's address is known.
        EXPECT_EQ(world->posted, (std::vector<VPNStatus>{VPNStatus::connecting(tag, ip, protocol),
                                                         VPNStatus::connecting(tag, ip, protocol),
                                                         connected(protocol, " "), up}));
        const auto& s = world->stack.server(server);
        EXPECT_TRUE(pingTunnel(s.ownTunnelAddress()));
        // The server's own tunnel address must also be the name server, so names are resolved
        // through the tunnel while it is up.
        EXPECT_NE(world->stack.resolvConf().find("nameserver " + s.ownTunnelAddress()), std::string::npos)
            << world->stack.resolvConf();
        const auto tunnel = VPNFactory::openVPNManager()->tunnelAddress();
        ASSERT_TRUE(tunnel);
        // The library's answer is compared with a separate lookup by interface prefix and network.
        // The dot ends the network's last octet, as in the "10.202.0." of the IKEv2 test.
        EXPECT_EQ(tunnel,
                  IPHelper::tunnelAddress(IPHelper::kOpenVPNInterfacePrefix, s.options().network + "."));
    }
};

TEST_F(TunnelsEndToEnd, TheProfileInstallSavesThePlaceholderProfileWithoutTraffic) {
    // SetUp has already installed a profile and the world is shared, so the test compares with
    // counts taken just before a second install and not with zero.
    const auto sas = ikeSas();
    const auto checks = world->endpoint->connections();
    installProfile();
    EXPECT_EQ(world->endpoint->connections(), checks);  // "127.0.0.1" is not checked
    const auto conns = world->bed->swanctlInitiator({"--list-conns", "--raw"});
    EXPECT_NE(conns.output.find("remote_addrs=[127.0.0.1]"), std::string::npos) << conns.output;
    EXPECT_EQ(ikeSas(), sas);
    EXPECT_EQ(world->bed->initiatorLog().find("initiating IKE_SA"), std::string::npos);
    // The answer may come later. The optional keeps "not answered yet" apart from an answer of
    // false.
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
    // The same four steps as for OpenVPN: the IKEv2 driver, too, first reports connected with a
    // space and then with the address.
    EXPECT_EQ(world->posted, (std::vector<VPNStatus>{VPNStatus::connecting(tag, ip, Protocol::ikev2),
                                                     VPNStatus::connecting(tag, ip, Protocol::ikev2),
                                                     connected(Protocol::ikev2, " "), up}));
    EXPECT_TRUE(world->bed->ping());
    // The client must hold a virtual address from the responder's 10.202.0. range on the IPsec
    // device, besides getting an answer to its ping.
    EXPECT_TRUE(IPHelper::tunnelAddress(IPHelper::kIKEv2InterfacePrefix, "10.202.0."));
}

TEST_F(TunnelsEndToEnd, AutomaticFallsBackToUdpWhileTheResponderIsStoppedAndRecordsTheSuccess) {
    // Must be set before the connect, because the success is recorded under the network's name.
    // SetUp removes the name again for the next test.
    world->setSsid("CafeNet");
    world->bed->pauseResponder();
    struct Resume {
        // The responder is resumed even when an ASSERT leaves the test early; otherwise it would
        // stay stopped for the tests after it. This happens at the end of the body, so TearDown
        // already finds it running.
        ~Resume() { world->bed->resumeResponder(); }
    } resume;
    connectWith(VPNProtocolType::automatic);
    // Two IKEv2 tries (each ends with the connect flow's limit), then UDP.
    ASSERT_TRUE(waitForPosted(connected(Protocol::udp, kMemberAddress), 90s)) << vpnLog();
    const auto log = vpnLog();
    // The first status posted is for IKEv2, which shows that UDP was the fallback and not the
    // first choice.
    EXPECT_EQ(world->posted.front(),
              VPNStatus::connecting("12", world->bed->serverAddress(), Protocol::ikev2));
    EXPECT_NE(log.find("[VPN][VPNConnector] Did fail to connect to server: (id: 1, ip: " +
                       world->bed->serverAddress() + ", protocol: ikev2)"),
              std::string::npos)
        << log;
    EXPECT_TRUE(pingTunnel(world->stack.server(OpenVpnServer::Protocol::udp).ownTunnelAddress()));
    // The policy covered all three technologies: the network's history and the last server.
    auto& defaults = platform::UserDefaults::standard();
    const auto ssidLog = defaults.object(VPNConnectionLog::kSsidLogKey);
    ASSERT_TRUE(ssidLog);
    EXPECT_TRUE(ssidLog->contains("CafeNet")) << ssidLog->dump();
    // A new log object over the same defaults, so the last server has to come from what was
    // stored.
    const auto lastServer = VPNConnectionLog(defaults, nullptr).lastServer();
    ASSERT_TRUE(lastServer);
    EXPECT_EQ(lastServer->ip(), world->bed->serverAddress());
    EXPECT_EQ(lastServer->serverProtocol(), Protocol::udp);
    EXPECT_EQ(lastServer->bundleId(), kBundleId);
}

// The stored gateways of the application state: the one test gateway.
struct OneGateway final : BundlesStorageProtocol {
    explicit OneGateway(Bundle b) : b(std::move(b)) {}
    std::shared_ptr<BackendClientKit::ServerBundle> bundle(std::int64_t id) const override {
        // Any other id has no gateway here and gives null.
        return id == kBundleId ? b : nullptr;
    }
    Bundle b;
};

TEST_F(TunnelsEndToEnd, AUdpTryWhileIKEv2IsUpStopsIKEv2FirstAndTheApplicationStateFollows) {
    connectWith(VPNProtocolType::ikev2);
    ASSERT_TRUE(waitForPosted(connected(Protocol::ikev2, kMemberAddress))) << vpnLog();
    ASSERT_TRUE(world->bed->ping());

    OneGateway gateways(gateway());
    AppSettings settings(platform::UserDefaults::standard());
    AutoConnectConfigStorage autoConnect(DBFactory::localDatabase());
    platform::power::testing::ManualPowerEventSource power;
    UserServicesStorage services(DBFactory::localDatabase());
    UserServicesRepository servicesRepository(services);
    // Built from references to the objects above, so it is declared after them and destroyed
    // before them. It starts while IKEv2 is already up.
    AppStateManager appState(servicesRepository, VPNFactory::connectionHelper(), gateways, settings,
                             autoConnect, power);
    std::vector<std::string> states;
    // Held in a local until the end of the test and declared after states, which its callback
    // writes to by reference.
    auto observation = platform::observe(
        platform::NotificationCenter::defaultCenter(), NotificationName::appStateDidChange, nullptr,
        [&](const platform::Notification& n) {
            if (const auto* s = n.value<AppState>(NotificationUserInfoKey::currentAppState)) {
                states.emplace_back(caseName(s->kind()));
            }
        });
    // Drops the IKEv2 connect, so that posted holds only what the switch to UDP publishes.
    world->posted.clear();
    connectWith(VPNProtocolType::ovpnUdp);
    // The facade told the IKEv2 driver to go before the OpenVPN try started.
    const auto log = vpnLog();
    // The last match is wanted, since the log can hold the same line from earlier runs.
    const auto ikeDown = log.rfind("orbis.IKEv2Driver status changed to disconnecting");
    const auto udpTry = log.rfind("orbis.OpenVPNDriver status changed to connecting");
    ASSERT_NE(ikeDown, std::string::npos) << log;
    ASSERT_NE(udpTry, std::string::npos) << log;
    // If the line is missing, rfind gives npos, the largest value, and the comparison fails as
    // well.
    EXPECT_LT(log.rfind("[VPN][IkeTunnelKit] Will disconnect"), udpTry);
    ASSERT_TRUE(waitForPosted(connected(Protocol::udp, kMemberAddress))) << vpnLog();
    EXPECT_TRUE(waitUntil(
        [] { return VPNFactory::vpn().ikeDriver().status().kind() == VPNStatus::Case::disconnected; }, 30s));
    EXPECT_EQ(ikeSas().find("IKE_SA"), std::string::npos) << ikeSas();
    // The IKEv2 path must be dead while the ping through the OpenVPN tunnel below is answered, so
    // the traffic has really moved over.
    EXPECT_FALSE(world->bed->ping());
    EXPECT_TRUE(pingTunnel(world->stack.server(OpenVpnServer::Protocol::udp).ownTunnelAddress()));
    // The published status never left the active tunnel: connecting, then connected.
    for (const auto& s : world->posted) EXPECT_TRUE(s.isActive()) << s.description();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "connecting");
    EXPECT_EQ(states.back(), "connected");
    EXPECT_EQ(std::count(states.begin(), states.end(), "disconnected"), 0);
    // The doubled braces make a JSON object with one key: the stored state is "connected" with the
    // bundle id as its value.
    EXPECT_EQ(platform::UserDefaults::standard().object(AppSettings::Key::lastAppState),
              nlohmann::json({{"connected", kBundleId}}));
}

TEST_F(TunnelsEndToEnd, AWrongVpnPasswordFailsEveryTryAtThePacedRhythmUntilStopped) {
    storeMember("not-the-password");
    connectWith(VPNProtocolType::ovpnUdp);
    const auto failures = [] {
        const auto log = vpnLog();
        std::size_t n = 0;
        // Counts the matches in the whole log, each search starting one character after the last
        // hit. Earlier tests may have left such lines, so the checks compare with a count taken at
        // the start.
        for (auto at = log.find("[VPN][VPNConnector] Did fail to connect to server"); at != std::string::npos;
             at = log.find("[VPN][VPNConnector] Did fail to connect to server", at + 1)) {
            ++n;
        }
        return n;
    };
    const auto before = failures();
    // The explicit UDP policy is one try per pass: after each failure the run rests 5 s.
    ASSERT_TRUE(waitUntil([&] { return failures() == before + 1; }, 60s)) << vpnLog();
    EXPECT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 20s));
    platform::testing::drainMainQueue();
    EXPECT_EQ(failures(), before + 1);
    // Between two tries the run still counts as in progress, although no openvpn process is left.
    EXPECT_TRUE(VPNFactory::connectionManager().connector().inProgress());
    // The rest is measured on the test's own clock. At 4999 ms nothing may start; the 1 ms added
    // below completes the 5 s and starts the second try.
    world->connectorClock.advance(4999ms);
    platform::testing::drainMainQueue();
    EXPECT_EQ(failures(), before + 1);
    world->connectorClock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return failures() == before + 2; }, 60s)) << vpnLog();
    world->connectorClock.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return failures() == before + 3; }, 60s)) << vpnLog();
    // Nothing but connecting was published; the member's disconnect ends the run.
    for (const auto& s : world->posted) EXPECT_EQ(s.kind(), VPNStatus::Case::connecting) << s.description();
    VPNFactory::connectionHelper().disconnect();
    EXPECT_FALSE(VPNFactory::connectionManager().connector().inProgress());
    // Enough time for twelve rests of 5 s. The count stays at three failures, so the disconnect
    // has also cancelled the waiting retry.
    world->connectorClock.advance(60s);
    platform::testing::drainMainQueue();
    EXPECT_EQ(failures(), before + 3);
    EXPECT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 20s));
    EXPECT_EQ(world->stack.resolvConf(), RealHelperStack::kInitialResolvConf);
}

TEST_F(TunnelsEndToEnd, LogOutEndsAnOpenVPNThenAnIKEv2TunnelAndLeavesTheMachineAsBefore) {
    const auto resolvBefore = world->stack.resolvConf();
    // Used after both removals, so each kind of tunnel is checked for the leftovers of either:
    // processes, security associations, devices, addresses and resolv.conf.
    const auto expectClean = [&] {
        EXPECT_TRUE(waitUntil([] { return openvpnProcesses() == 0; }, 30s));
        EXPECT_TRUE(waitUntil([] { return ikeSas().find("IKE_SA") == std::string::npos; }, 30s)) << ikeSas();
        // No tun device; charon's user-space IPsec device (ipsec0) lives as long as charon, so
        // what must go is the tunnel's virtual address on it.
        EXPECT_TRUE(waitUntil(
            [] {
                const auto addresses = clientAddresses();
                return clientLinks().find(": tun") == std::string::npos &&
                       addresses.find("10.202.0.") == std::string::npos;
            },
            30s))
            << clientLinks() << clientAddresses();
        EXPECT_TRUE(waitUntil([&] { return world->stack.resolvConf() == resolvBefore; }, 30s))
            << world->stack.resolvConf();
    };

    connectWith(VPNProtocolType::ovpnTcp);
    ASSERT_TRUE(waitForPosted(connected(Protocol::tcp, kMemberAddress))) << vpnLog();
    // Shows that the tunnel did change resolv.conf; without this the later comparison with
    // resolvBefore would prove nothing.
    ASSERT_NE(world->stack.resolvConf(), resolvBefore);
    VPNFactory::profileManager().deleteProfile();
    expectClean();
    // The removal ends the tunnel first, then deletes the file: wait for the whole of it.
    EXPECT_TRUE(waitUntil([] { return !std::filesystem::exists(vp::VpnManager::defaultProfileFile()); }, 30s));

    // The removal took the profile away, so it has to be installed again before IKEv2 can connect.
    installProfile();
    connectWith(VPNProtocolType::ikev2);
    ASSERT_TRUE(waitForPosted(connected(Protocol::ikev2, kMemberAddress))) << vpnLog();
    // The address must be seen on the device first, so that its absence in expectClean means it
    // was removed.
    ASSERT_TRUE(waitUntil([] { return clientAddresses().find("10.202.0.") != std::string::npos; }, 10s))
        << clientAddresses();
    VPNFactory::profileManager().deleteProfile();
    expectClean();
    // The removal ends the tunnel first, then deletes the file: wait for the whole of it.
    EXPECT_TRUE(waitUntil([] { return !std::filesystem::exists(vp::VpnManager::defaultProfileFile()); }, 30s));
    // Deleting the file is not enough: charon must not keep the connection loaded either, so its
    // list may not name any remote.
    EXPECT_EQ(world->bed->swanctlInitiator({"--list-conns"}).output.find("remote"), std::string::npos);
}

}  // namespace
}  // namespace orbis::testing
