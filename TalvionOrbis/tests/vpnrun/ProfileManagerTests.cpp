// The profile manager over scripted drivers: installing the profile needs stored credentials, and
// log-out ends whatever tunnel runs before the IKEv2 profile goes.
#include <gtest/gtest.h>

#include "ConnectRunFixture.h"
#include "VPN/VPNProfileManager.h"

namespace orbis::testing {
namespace {

using Protocol = bck::ServerProtocol;

// The profile manager is built on the fixture's own vpn, storages and connector, so a run started
// through `manager` is the very run that deleteProfile() has to stop, and the drivers' calls land
// in one journal.
class ProfileManagerTest : public ConnectRunFixture {
  protected:
    VPNProfileManager profiles{vpn,
                               usersStorage,
                               credentialsStorage,
                               servicesRepository,
                               std::make_shared<ServersListBuilder>(std::make_shared<FixedRandom>()),
                               picker,
                               &connector};
};

TEST_F(ProfileManagerTest, InstallNeedsStoredCredentialsAndCreatesTheProfileForThePlaceholderServer) {
    bool installed = false;
    profiles.installProfile([&] { installed = true; }, [](std::exception_ptr) { FAIL(); });
    EXPECT_TRUE(installed);
    // Asserted, not expected, because the next lines read configs.back(), which is undefined on an
    // empty list.
    ASSERT_EQ(journal, std::vector<std::string>{"ike createProfile"});
    EXPECT_EQ(ike.configs.back()->serverIp, "127.0.0.1");
    EXPECT_EQ(ike.configs.back()->credentials->username(), "vpn-user");

    // Without credentials the call must fail before it reaches a driver; the cleared journal keeps
    // the first half's createProfile from hiding that.
    ASSERT_TRUE(credentialsStorage.replace(nullptr));
    journal.clear();
    int failures = 0;
    profiles.installProfile([] { FAIL(); },
                            [&](std::exception_ptr e) {
                                ++failures;
                                // Missing credentials are reported with a null exception_ptr, so a
                                // failure handler has to test it before rethrowing.
                                EXPECT_FALSE(e);
                            });
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(journal.empty());
}

TEST_F(ProfileManagerTest, LogOutStopsTheRunDisconnectsTheRunningTunnelThenRemovesTheProfile) {
    // `preference` chooses what the run tries, while `ikeUp` and `ovpnUp` set what the drivers
    // report. They disagree on purpose: with ovpnUdp preferred and IKEv2 up, only IKEv2 is
    // disconnected, so the reported state decides.
    struct Case {
        const char* name;
        VPNProtocolType preference;
        bool ikeUp;
        bool ovpnUp;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"OpenVPN tunnel",
         VPNProtocolType::automatic,
         false,
         true,
         {"ovpn disconnect onDemandOff", "ike deleteProfile"}},
        {"IKEv2 tunnel",
         VPNProtocolType::ovpnUdp,
         true,
         false,
         {"ike disconnect onDemandOff", "ike deleteProfile"}},
        {"both while switching",
         VPNProtocolType::ikev2,
         true,
         true,
         {"ike disconnect onDemandOff", "ovpn disconnect onDemandOff", "ike deleteProfile"}},
        {"no tunnel", VPNProtocolType::ovpnUdp, false, false, {"ike deleteProfile"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setVpnProtocol(c.preference);
        manager.connect(*deFra(), std::nullopt, std::nullopt);
        ASSERT_TRUE(connector.inProgress());
        // Reported after connect(), so these states replace whatever the run's first try left. A
        // tunnel that is still connecting already counts as one to disconnect.
        ike.report(c.ikeUp ? VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2)
                           : VPNStatus::disconnected("12", "192.0.2.1", Protocol::ikev2));
        ovpn.report(c.ovpnUp ? VPNStatus::connecting("12", "192.0.2.4", Protocol::udp)
                             : VPNStatus::disconnected("12", "192.0.2.4", Protocol::udp));
        // Drops the driver calls made by connect() itself; what follows comes from deleteProfile()
        // alone.
        journal.clear();
        profiles.deleteProfile();
        EXPECT_FALSE(connector.inProgress());
        EXPECT_EQ(journal, c.expected);
        // The stopped run tries nothing more when the dropped try fails.
        failCurrentTry();
        EXPECT_EQ(journal, c.expected);
        // The cases share one fixture, so both drivers go back to a state without a server before
        // the next run.
        ike.report(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
        ovpn.report(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
        journal.clear();
    }
}

}  // namespace
}  // namespace orbis::testing
