// The connect run, the connection manager's publication and the VPN facade, over scripted drivers.
#include <gtest/gtest.h>

#include <algorithm>

#include "ConnectRunFixture.h"

namespace orbis::testing {
namespace {

using std::chrono::seconds;
using Protocol = bck::ServerProtocol;

// The match is on the whole line, not a part of it, so an expected log line has to carry its full
// prefix and text exactly as logged.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Adds nothing to the shared fixture but gives these tests a suite of their own. GoogleTest builds
// a fresh object for each TEST_F, so state carries over between the cases of a loop inside one
// test, but not between tests.
class ConnectRunTest : public ConnectRunFixture {};

// --- Publication -------------------------------------------------------------------------------

TEST_F(ConnectRunTest, DuringARunOnlyConnectingTwiceAndConnectedOnceArePublished) {
    settings.setVpnProtocol(VPNProtocolType::ikev2);
    manager.connect(*deFra(), std::nullopt, std::nullopt);
    // The run has to be open before the reports below, because publication follows different rules
    // inside and outside a run.
    ASSERT_TRUE(connector.inProgress());
    ike.report(VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2));
    ike.report(VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2));
    ike.report(VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2));
    ike.report(VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2));
    ike.report(VPNStatus::connected("12", "192.0.2.1", Protocol::ikev2, " "));
    // Five reports go in and five posts come out, but not one for one: the two disconnected
    // reports are swallowed, the two connecting reports are posted twice each (2 x 2 = 4), and the
    // connected report is posted once.
    EXPECT_EQ(posted, (std::vector<std::string>{"connecting", "connecting", "connecting", "connecting", "connected"}));
    EXPECT_FALSE(connector.inProgress());
    EXPECT_EQ(manager.status(), VPNStatus::connected("12", "192.0.2.1", Protocol::ikev2, " "));

    // Outside a run every report is published once, invalid included.
    posted.clear();
    // Both records are emptied together, so that front() below is the first report made after the
    // run ended and not one left from the run.
    postedStatuses.clear();
    ike.report(VPNStatus::connected("12", "192.0.2.1", Protocol::ikev2, "203.0.113.9"));
    ike.report(VPNStatus::disconnecting("12", "192.0.2.1", Protocol::ikev2));
    ike.report(VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2));
    ike.report(VPNStatus::invalid());
    EXPECT_EQ(posted, (std::vector<std::string>{"connected", "disconnecting", "disconnected", "invalid"}));
    // The user address the driver supplied has to survive publication. The run's own connected
    // report carried a single space there, so this value can only come from the later report.
    EXPECT_EQ(postedStatuses.front().userIp(), std::optional<std::string>("203.0.113.9"));
}

// A new run while connected (the connected server was removed): the driver still reports the old
// tunnel (its status again when the server lists change, then its teardown). None of that counts
// for the new try or is published; the new tunnel's own statuses end the run, once.
TEST_F(ConnectRunTest, AReplacedTunnelsStatusesNeverReachTheNewTry) {
    // Counts over the whole log, which keeps growing through both cases, so callers compare a
    // count taken before with one taken after. Calling rfind with position 0 can match only at the
    // start of the line, which makes it a prefix test.
    const auto didConnectLines = [&] {
        return std::count_if(vpnLog->lines.begin(), vpnLog->lines.end(), [](const std::string& line) {
            return line.rfind("[VPN][VPNConnector] Did connect to server: ", 0) == 0;
        });
    };
    struct Case {
        const char* name;
        VPNProtocolType protocol;
    };
    // Both cases run in the same fixture, so the second one starts from whatever the first leaves
    // behind. That is why the loop body ends by taking its tunnel down.
    for (const Case c : {Case{"IKEv2", VPNProtocolType::ikev2}, Case{"automatic", VPNProtocolType::automatic}}) {
        SCOPED_TRACE(c.name);
        settings.setVpnProtocol(c.protocol);
        manager.connect(*deFra(), std::nullopt, std::nullopt);
        const std::string old = lastTry();
        ASSERT_EQ(old, "192.0.2.1");
        // The driver is looked up from the address that was tried, so the same body serves a
        // chosen protocol and the automatic choice without fixing which driver is used.
        ScriptedDriver& oldDriver = driverOf(old);
        const Protocol oldProtocol = oldDriver.configs.back()->serverProtocol;
        oldDriver.report(VPNStatus::connecting("12", old, oldProtocol));
        oldDriver.report(VPNStatus::connected("12", old, oldProtocol, " "));
        ASSERT_FALSE(connector.inProgress());
        // Taken after the old tunnel connected, so its own success line is already in the baseline
        // and just the new tunnel can raise the count.
        const auto connectedBefore = didConnectLines();

        posted.clear();
        // The journal is not cleared here. Its size is kept instead, and the count of new tries at
        // the end starts from this index.
        const auto triesBefore = journal.size();
        // The gateway without A, as the backend lists it once A is removed.
        const auto withoutA = bundle(
            12,
            std::vector<Technology>{technologyOf("ikev2_ipsec", {located(2, 150), located(3, 250)}),
                                    technologyOf("openvpn_udp", {located(4, 10)}), technologyOf("openvpn_tcp", {located(5, 10)})},
            "de-fra");
        // There is no stop or disconnect before this call: the new run begins while the old tunnel
        // is still up, which is what lets the old driver's late statuses overlap with the new try.
        manager.connect(*withoutA, std::nullopt, std::nullopt);
        const std::string next = lastTry();
        // If the same address came back, the statuses of the old and the new tunnel could not be
        // told apart and the checks below would prove nothing.
        ASSERT_NE(next, old);
        ScriptedDriver& nextDriver = driverOf(next);
        const Protocol nextProtocol = nextDriver.configs.back()->serverProtocol;
        nextDriver.report(VPNStatus::connecting("12", next, nextProtocol));
        // The old tunnel, as its driver reports it after the new try began.
        oldDriver.report(VPNStatus::connected("12", old, oldProtocol, " "));
        // In the IKEv2 case both tunnels share the driver, the tag "12" and the protocol, so the
        // server address is the one field that separates these reports from the new try's. Taken
        // for the new try, the connected report would end the run as a success and the
        // disconnected one would count as a failure.
        oldDriver.report(VPNStatus::disconnecting("12", old, oldProtocol));
        oldDriver.report(VPNStatus::disconnected("12", old, oldProtocol));
        EXPECT_TRUE(connector.inProgress()) << "the old tunnel's status ended the new run";
        EXPECT_EQ(didConnectLines(), connectedBefore);

        nextDriver.report(VPNStatus::connected("12", next, nextProtocol, " "));
        EXPECT_FALSE(connector.inProgress());
        EXPECT_EQ(didConnectLines(), connectedBefore + 1);
        // Walks the log backwards and stops at the newest success line, which must name the new
        // server. The count checked just above guarantees that there is such a line to find.
        for (auto line = vpnLog->lines.rbegin(); line != vpnLog->lines.rend(); ++line) {
            if (line->rfind("[VPN][VPNConnector] Did connect to server: ", 0) != 0) continue;
            EXPECT_NE(line->find(next), std::string::npos) << *line;
            break;
        }
        // All three posts stem from the new try: its connecting report is posted twice and its
        // connected report once. The three reports of the old tunnel add nothing.
        EXPECT_EQ(posted, (std::vector<std::string>{"connecting", "connecting", "connected"}));
        EXPECT_EQ(manager.status(), VPNStatus::connected("12", next, nextProtocol, " "));
        // Exactly one new try.
        std::vector<std::string> tries;
        for (std::size_t i = triesBefore; i < journal.size(); ++i)
            if (journal[i].find(" connect ") != std::string::npos) tries.push_back(journal[i]);
        EXPECT_EQ(tries.size(), 1u);
        // Ends the tunnel so that the next case does not begin with this one still connected.
        nextDriver.report(VPNStatus::disconnected("12", next, nextProtocol));
    }
}

TEST_F(ConnectRunTest, AnErrorInsideATryEndsTheRunWithOneBareDisconnected) {
    settings.setVpnProtocol(VPNProtocolType::ikev2);
    manager.connect(*deFra(), std::nullopt, std::nullopt);
    // A gateway without IKEv2 cannot start a run, and leaves the running one with nothing to try.
    const auto udpOnly = bundle(13, std::vector<Technology>{technologyOf("openvpn_udp", {located(9, 10)})}, "us-nyc");
    manager.connect(*udpOnly, std::nullopt, std::nullopt);
    // This wording belongs to a request refused at entry. An error that ends a run already under
    // way is logged as "Did fail with error", which is checked further down, so the two must not
    // be swapped.
    EXPECT_TRUE(contains(vpnLog->lines, "[VPN][VPNConnector] did fail to connect with error: noAvailableServers"));
    EXPECT_TRUE(connector.inProgress());
    // The refusal is logged but not published, so observers still see nothing at this point.
    EXPECT_TRUE(posted.empty());

    // The failure sends the run looking for its next server. The gateway now has none for the
    // chosen protocol, so the run ends with an error instead of going on to another try.
    failCurrentTry();
    EXPECT_FALSE(connector.inProgress());
    EXPECT_TRUE(contains(vpnLog->lines, "[VPN][VPNConnector] Did fail with error: noAvailableServers"));
    ASSERT_EQ(posted, std::vector<std::string>{"disconnected"});
    // Inside a run a driver's disconnected is held back, so this one comes from the run's end
    // itself. It carries no tag, address or protocol.
    EXPECT_EQ(postedStatuses.back(), VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
    // A run that ended in an error must not leave a rest behind that could start a try later.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// --- Run order and pacing ----------------------------------------------------------------------

TEST_F(ConnectRunTest, AutomaticOffWiFiCyclesThePolicyAndRestsLongerAfterEachPassOverEveryServer) {
    manager.connect(*deFra(), std::nullopt, std::nullopt);
    std::vector<std::string> tries{lastTry()};
    std::vector<platform::Duration> rests;
    // A failure has one of two outcomes: the next try starts at once, or a rest is scheduled and
    // the next try starts when it fires. Running the rest by hand covers both, so the list of
    // tries has no gaps.
    while (tries.size() < 14) {
        failCurrentTry();
        if (scheduler.pendingCount() > 0) {
            rests.push_back(scheduler.pendingDelays().front());
            ASSERT_TRUE(scheduler.runNext());
        }
        tries.push_back(lastTry());
    }
    // A=.1 B=.2 C=.3 IKEv2, U=.4 UDP, T=.5 TCP; the policy is IKEv2, IKEv2, UDP, TCP, and a pass
    // ends once all five servers have had a try.
    EXPECT_EQ(tries, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.4", "192.0.2.5", "192.0.2.3",  //
                                               "192.0.2.1", "192.0.2.4", "192.0.2.5", "192.0.2.2", "192.0.2.3",  //
                                               "192.0.2.4", "192.0.2.5", "192.0.2.1", "192.0.2.2"}));
    // The random source answers the lowest value of each range.
    EXPECT_EQ(rests, (std::vector<platform::Duration>{seconds(1), seconds(15)}));
    // The policy position and the place in the IKEv2 list carry over from pass to pass. The fifth
    // try fills the first IKEv2 slot with .3, so the second pass opens on the second IKEv2 slot
    // with .1 and then goes to UDP. That is why the passes differ in order. Thirteen failures and
    // two rests later the run is still open.
    EXPECT_TRUE(connector.inProgress());
    EXPECT_TRUE(std::none_of(posted.begin(), posted.end(), [](const std::string& s) { return s == "disconnected"; }));

    // Stopping during a rest ends the run: the rest does nothing more.
    // U, T, then C, the one server of this pass not tried yet: the third rest follows C.
    for (int i = 0; i < 4 && scheduler.pendingCount() == 0; ++i) failCurrentTry();
    // Try 15 is .4, try 16 is .5 and try 17 is .3, so the third pass takes seven tries to reach
    // all five servers. The fourth failure then starts the rest, and .3 remains the latest try.
    EXPECT_EQ(lastTry(), "192.0.2.3");
    ASSERT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_EQ(scheduler.pendingDelays().front(), seconds(30));
    const auto before = journal.size();
    connector.stop();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // Moves the clock well past the 30 second rest, so a timer that outlived the stop would show
    // up as a new journal entry.
    scheduler.advance(seconds(120));
    EXPECT_EQ(journal.size(), before);
    EXPECT_TRUE(contains(vpnLog->lines, "[VPN][VPNConnector] Stopping because app is diconnecting"));
}

TEST_F(ConnectRunTest, WithOneProtocolChosenEveryServerIsTriedBeforeTheRest) {
    settings.setVpnProtocol(VPNProtocolType::ikev2);
    manager.connect(*deFra(), std::nullopt, std::nullopt);
    std::vector<std::string> tries{lastTry()};
    for (int i = 0; i < 2; ++i) {
        failCurrentTry();
        // With one protocol chosen, a pass covers that protocol's three servers and not all five
        // of the gateway, so the first two failures lead straight to another try.
        EXPECT_EQ(scheduler.pendingCount(), 0u) << "no rest inside a pass, after try " << tries.size();
        tries.push_back(lastTry());
    }
    EXPECT_EQ(tries, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
    failCurrentTry();
    ASSERT_EQ(scheduler.pendingCount(), 1u) << "the rest comes after the whole list";
    EXPECT_EQ(scheduler.pendingDelays().front(), seconds(1));
    ASSERT_TRUE(scheduler.runNext());
    // After the rest the list starts over from its first server.
    EXPECT_EQ(lastTry(), "192.0.2.1");
    connector.stop();
}

TEST_F(ConnectRunTest, ExplicitIKEv2AlternatesItsServersAndTheLastServerIsSkippedOnce) {
    struct Case {
        const char* name;
        VPNProtocolType choice;
        std::optional<Server> lastServer;
        std::vector<std::string> expected;
    };
    // Two servers each for IKEv2 and UDP are the smallest lists on which both the alternation and
    // the skipping of the last server can be seen.
    const auto twoIke = bundle(12, std::vector<Technology>{technologyOf("ikev2_ipsec", {located(1, 10), located(2, 150)}),
                                                           technologyOf("openvpn_udp", {located(4, 10), located(6, 150)}),
                                                           technologyOf("openvpn_tcp", {located(5, 10)})},
                               "de-fra");
    const std::vector<Case> cases{
        {"ikev2", VPNProtocolType::ikev2, std::nullopt, {"192.0.2.1", "192.0.2.2", "192.0.2.1", "192.0.2.2"}},
        // The stored last server heads the UDP list: the first UDP try takes the second server, later
        // tries walk the list normally.
        {"udp after last server", VPNProtocolType::ovpnUdp, Server(4, 12, "192.0.2.4", std::nullopt, Protocol::udp),
         {"192.0.2.6", "192.0.2.4", "192.0.2.6", "192.0.2.4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setVpnProtocol(c.choice);
        // The record has to be stored before connect, since it affects the very first try. With .4
        // stored and the UDP list .4, .6, the run opens with .6 and then alternates .4, .6, .4.
        if (c.lastServer) {
            const std::string encoded = c.lastServer->encoded();
            defaults.setData(VPNConnectionLog::kLastServerKey, std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
        }
        manager.connect(*twoIke, std::nullopt, std::nullopt);
        std::vector<std::string> tries{lastTry()};
        while (tries.size() < c.expected.size()) {
            failCurrentTry();
            // Drains any pending rest, so a try that follows a rest is collected like one that
            // starts at once. Pacing is covered by other tests.
            while (scheduler.runNext()) {
            }
            tries.push_back(lastTry());
        }
        EXPECT_EQ(tries, c.expected);
        connector.stop();
    }
}

TEST_F(ConnectRunTest, EachTryCarriesTheRunsValuesAndOnlyAutomaticRunsRecordTheirSuccess) {
    // The network name is the key under which a recorded success is filed, so it is set before the
    // runs.
    ssid.current = "Office";
    settings.setVpnProtocol(VPNProtocolType::ikev2);
    manager.connect(*deFra(), std::nullopt, SablegateConfig{false, std::nullopt});
    ASSERT_EQ(ike.configs.size(), 1u);
    const VPNConfig& config = *ike.configs.front();
    EXPECT_EQ(config.tag, std::optional<std::string>("12"));
    EXPECT_EQ(config.onDemandConfig, (OnDemandConfig{std::nullopt, true}));
    EXPECT_EQ(config.credentials->username(), "vpn-user");
    EXPECT_TRUE(contains(vpnLog->lines, "[VPN][VPNConnector] Will try to connect to server: " +
                                            Server(1, 12, "192.0.2.1", std::nullopt, Protocol::ikev2).description() +
                                            " without Sablegate"));
    ike.report(VPNStatus::connected("12", "192.0.2.1", Protocol::ikev2, " "));
    // The run succeeded, yet neither key was written, because the protocol was chosen explicitly.
    // This also leaves the automatic run below without a last server to skip, so it starts at .1
    // again.
    EXPECT_FALSE(defaults.contains(VPNConnectionLog::kSsidLogKey));
    EXPECT_FALSE(defaults.contains(VPNConnectionLog::kLastServerKey));

    // The automatic choice covers all three technologies: its success is recorded.
    settings.setVpnProtocol(VPNProtocolType::automatic);
    manager.connect(*deFra(), std::nullopt, std::nullopt);
    EXPECT_TRUE(contains(vpnLog->lines, "[VPN][VPNConnector] Will try to connect to server: " +
                                            Server(1, 12, "192.0.2.1", std::nullopt, Protocol::ikev2).description() +
                                            " using Sablegate config: <none>"));
    ike.report(VPNStatus::connected("12", "192.0.2.1", Protocol::ikev2, " "));
    EXPECT_EQ(connectionLog->lastServer(), Server(1, 12, "192.0.2.1", std::nullopt, Protocol::ikev2));
    EXPECT_EQ(connectionLog->ssidLog()["Office"], std::vector<Protocol>{Protocol::ikev2});
}

// --- Entry checks ------------------------------------------------------------------------------

TEST_F(ConnectRunTest, EntryChecksLogTheirErrorAndChangeNoStatus) {
    // The order of the checks shows in the first two cases: with the network down as well, a
    // missing member or an empty server list is still the error reported. So both are checked
    // before the network.
    struct Case {
        const char* name;
        std::function<void(ConnectRunTest&)> arrange;
        Bundle gateway;
        const char* error;  // none: the run starts
    };
    const auto empty = bundle(14, std::vector<Technology>{}, "empty");
    const std::vector<Case> cases{
        {"no member while offline",
         [](ConnectRunTest& t) {
             t.reachability.reachable = false;
             t.save([](DatabaseConnection* c) { UsersStorage::deleteAll(c); });
         },
         deFra(), "usedDoesNotExist"},
        {"no servers while offline", [](ConnectRunTest& t) { t.reachability.reachable = false; }, empty,
         "noAvailableServers"},
        {"offline", [](ConnectRunTest& t) { t.reachability.reachable = false; }, deFra(), "noNetwork"},
        {"expired an hour ago but ignored",
         [](ConnectRunTest& t) { t.setService(t.scheduler.now() - std::chrono::hours(1), true); }, deFra(), nullptr},
        {"expiring now", [](ConnectRunTest& t) { t.setService(t.scheduler.now(), false); }, deFra(), "serviceIsExpired"},
        {"no expiry, ignored", [](ConnectRunTest& t) { t.setService(std::nullopt, true); }, deFra(), "serviceIsExpired"},
        {"no credentials", [](ConnectRunTest& t) { t.keychain->items.clear(); }, deFra(), "credentialsDoesNotExist"},
    };
    // The cases share one fixture, so what an earlier case deleted, expired or switched off has to
    // be restored before the next one is arranged. The published list is deliberately different:
    // it is never cleared, and must stay empty through all cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectRunTest* self = this;
        // Each case from a fresh world.
        save([](DatabaseConnection* conn) {
            UsersStorage::save(B2BUser{"member-1", std::nullopt, std::nullopt, std::nullopt,
                                       std::make_shared<bck::Location>(kMember), std::nullopt},
                               conn);
        });
        // A day ahead is the valid default. The expiry cases mark the edges: an expiry equal to
        // the current time already counts as expired, the ignore flag lets a past expiry through,
        // and the same flag does not help when there is no expiry at all.
        setService(scheduler.now() + std::chrono::hours(24), std::nullopt);
        EXPECT_TRUE(
            credentialsStorage.replace(std::make_shared<bck::UserServicesCredentials>(7, "vpn-user", "vpn-secret")));
        reachability.reachable = true;
        vpnLog->lines.clear();
        journal.clear();
        // Has to come after the resets, which would otherwise undo what the case sets up.
        c.arrange(*self);

        manager.connect(*c.gateway, std::nullopt, std::nullopt);
        if (c.error == nullptr) {
            EXPECT_TRUE(connector.inProgress());
            EXPECT_EQ(journal.size(), 1u);
            // The run must be closed here, or the next case would find it still in progress.
            connector.stop();
        } else {
            EXPECT_TRUE(contains(vpnLog->lines, std::string("[VPN][VPNConnector] did fail to connect with error: ") + c.error));
            EXPECT_FALSE(connector.inProgress());
            EXPECT_TRUE(journal.empty());
        }
        EXPECT_TRUE(posted.empty());
        // Holds for the case that starts a run too: the status stays invalid because no driver has
        // reported anything yet.
        EXPECT_EQ(manager.status(), VPNStatus::invalid());
    }
}

// --- The facade --------------------------------------------------------------------------------

TEST_F(ConnectRunTest, ATryStopsTheOtherActiveDriverFirst) {
    ike.setStatus(VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2));
    auto udp = VPNConfig{};
    udp.serverIp = "192.0.2.4";
    udp.serverProtocol = Protocol::udp;
    vpn.connect(VPNConfig::make(udp));
    // The order is the point: the active IKEv2 tunnel is told to disconnect, with on-demand off,
    // before the OpenVPN driver is asked to connect.
    EXPECT_EQ(journal, (std::vector<std::string>{"ike disconnect onDemandOff", "ovpn connect 192.0.2.4"}));

    journal.clear();
    ike.setStatus(VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2));
    ovpn.setStatus(VPNStatus::disconnected("12", "192.0.2.4", Protocol::udp));
    auto ikeTry = VPNConfig{};
    ikeTry.serverIp = "192.0.2.1";
    // No protocol is set on this config, and it still goes to the IKEv2 driver. With both drivers
    // disconnected there is nothing to stop, so the connect is the sole entry.
    vpn.connect(VPNConfig::make(ikeTry));
    EXPECT_EQ(journal, std::vector<std::string>{"ike connect 192.0.2.1"});
}

TEST_F(ConnectRunTest, TheActiveDriverFollowsTheStatusesThenThePreference) {
    struct Case {
        const char* name;
        VPNStatus ikeStatus;
        VPNStatus ovpnStatus;
        VPNProtocolType preference;
        const ScriptedDriver* expected;
    };
    const auto down = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    const auto connecting = VPNStatus::connecting("12", "192.0.2.4", Protocol::tcp);
    const auto connected = VPNStatus::connected("12", "192.0.2.1", Protocol::ikev2, " ");
    // An active driver wins over the preference, which decides only when both are down; invalid
    // counts as down. When both are active IKEv2 is taken, even with TCP chosen.
    const std::vector<Case> cases{
        {"both down, TCP chosen", down, down, VPNProtocolType::ovpnTcp, &ovpn},
        {"both down, UDP chosen", down, down, VPNProtocolType::ovpnUdp, &ovpn},
        {"both down, automatic", down, down, VPNProtocolType::automatic, &ike},
        {"both down, IKEv2 chosen", VPNStatus::invalid(), down, VPNProtocolType::ikev2, &ike},
        {"OpenVPN connecting, IKEv2 chosen", down, connecting, VPNProtocolType::ikev2, &ovpn},
        {"IKEv2 connected, UDP chosen", connected, down, VPNProtocolType::ovpnUdp, &ike},
        {"both active", connected, connecting, VPNProtocolType::ovpnTcp, &ike},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ike.setStatus(c.ikeStatus);
        ovpn.setStatus(c.ovpnStatus);
        settings.setVpnProtocol(c.preference);
        // Compares addresses, so it checks that the very driver object is returned.
        EXPECT_EQ(&vpn.activeDriver(), c.expected);
    }
}

TEST_F(ConnectRunTest, InstallingTheProfileSendsThePlaceholderRequest) {
    int succeeded = 0;
    std::shared_ptr<const VPNCredentials> credentials = credentialsStorage.credentials();
    vpn.installProfile(credentials, [&] { ++succeeded; }, {});
    ASSERT_EQ(ike.configs.size(), 1u);
    const VPNConfig& config = *ike.configs.front();
    EXPECT_EQ(config.serverIp, "127.0.0.1");
    EXPECT_EQ(config.serverProtocol, Protocol::ikev2);
    // On-demand is off here, whereas the tries of a connect run carry true in this place.
    EXPECT_EQ(config.onDemandConfig, (OnDemandConfig{std::nullopt, false}));
    EXPECT_FALSE(config.tag);
    EXPECT_FALSE(config.sablegateConfig);
    // Both sides are shared pointers, so this requires the same credentials object and not merely
    // equal contents.
    EXPECT_EQ(config.credentials, credentials);
    EXPECT_EQ(succeeded, 1);
    EXPECT_TRUE(ovpn.configs.empty());
}

TEST_F(ConnectRunTest, TheFacadeLogsEachReportAndDropsItWithoutAnObserver) {
    ovpn.report(VPNStatus::connected("12", "192.0.2.4", Protocol::udp, " "));
    // The facade publishes one status reduced from both drivers. This report is logged under its
    // own driver's name, but what gets published is again the OpenVPN connection.
    ike.report(VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2));
    // The OpenVPN driver is connected: the IKEv2 driver's disconnected does not disturb it.
    ASSERT_EQ(postedStatuses.size(), 2u);
    EXPECT_EQ(postedStatuses.back(), VPNStatus::connected("12", "192.0.2.4", Protocol::udp, " "));
    EXPECT_TRUE(contains(vpnLog->lines, "[VPN][Status] orbis.ike status changed to " +
                                            VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2).description()));

    // Without an observer the reduction still runs and is logged, while the count of published
    // statuses stays at two. The reduced status is IKEv2's connecting although OpenVPN is still
    // connected, in line with IKEv2 being taken when both are active.
    vpn.setStatusObserver(nullptr);
    ike.report(VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2));
    EXPECT_EQ(postedStatuses.size(), 2u);
    EXPECT_TRUE(contains(vpnLog->lines, "[VPN][Status] Reduced status to " +
                                            VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2).description()));
}

}  // namespace
}  // namespace orbis::testing
