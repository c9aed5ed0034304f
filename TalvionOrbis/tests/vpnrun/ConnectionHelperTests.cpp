// The connection helper: the wait for the network, the keychain notice, the reconnect rule and the
// member's disconnect.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ConnectRunFixture.h"
#include "Core/NetworkStatus.h"

namespace orbis::testing {
namespace {

using Protocol = bck::ServerProtocol;

class ConnectionHelperTest : public ConnectRunFixture {
protected:
    void postNetwork(std::optional<NetworkStatus> status) {
        platform::UserInfo info;
        if (status) info[NotificationUserInfoKey::networkStatus] = *status;
        center.post(NotificationName::networkStatusDidChange, nullptr, info);
    }
    std::size_t tries() const {
        return static_cast<std::size_t>(std::count_if(journal.begin(), journal.end(), [](const std::string& line) {
            return line.find(" connect ") != std::string::npos;
        }));
    }
};

TEST_F(ConnectionHelperTest, OfflineWithWaitingAskedConnectsOnceTheNetworkIsReachable) {
    reachability.reachable = false;
    const auto gateway = deFra();
    // Asked twice while offline: still one observation, so one reachable status starts one run.
    helper.connect(gateway, true);
    helper.connect(gateway, true);
    EXPECT_EQ(log.count("[ConnectionHelper] Network is not reachable, wait for being online before connecting to: de-fra"), 2u);
    EXPECT_EQ(tries(), 0u);
    EXPECT_TRUE(helper.isWaitingForNetwork());

    postNetwork(std::nullopt);
    postNetwork(NetworkStatus::unknown());
    postNetwork(NetworkStatus::notReachable());
    EXPECT_EQ(log.count("[ConnectionHelper] Got network status change notification but the current network status is "
                        "not present. Ignoring this notification."),
              1u);
    EXPECT_EQ(log.count("[ConnectionHelper] Skipping because the internet is not reachable"), 2u);
    EXPECT_TRUE(helper.isWaitingForNetwork());

    // Reachable while the VPN is disconnected: one run to the remembered gateway, no further wait.
    ike.report(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
    reachability.reachable = true;
    postNetwork(NetworkStatus::reachable("Office"));
    EXPECT_EQ(log.count("[ConnectionHelper] Will evaluate reconnection to bundle: de-fra"), 1u);
    EXPECT_EQ(tries(), 1u);
    EXPECT_FALSE(helper.isWaitingForNetwork());
    ASSERT_EQ(ike.configs.size(), 1u);
    EXPECT_EQ(ike.configs.front()->onDemandConfig,
              (OnDemandConfig{std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()}, true}));
    EXPECT_EQ(ike.configs.front()->sablegateConfig, sablegate.value);
    postNetwork(NetworkStatus::reachable());
    EXPECT_EQ(tries(), 1u);
}

TEST_F(ConnectionHelperTest, AReachableNetworkWhileConnectingEndsTheWaitWithoutConnecting) {
    reachability.reachable = false;
    helper.connect(deFra(), true);
    ike.report(VPNStatus::connecting("12", "192.0.2.1", Protocol::ikev2));
    postNetwork(NetworkStatus::reachable());
    EXPECT_EQ(log.count("[ConnectionHelper] Skipping because the user is connected to the Gateway at the moment"), 1u);
    EXPECT_FALSE(helper.isWaitingForNetwork());
    EXPECT_EQ(tries(), 0u);
}

TEST_F(ConnectionHelperTest, TheKeychainNoticeComesBeforeTheFirstRun) {
    RecordingPopover popover{journal};
    helper.setDelegate(&popover);
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    helper.connect(deFra(), false);
    EXPECT_EQ(notice->shown, 1);
    EXPECT_EQ(journal, std::vector<std::string>{"closePopover"});
    EXPECT_FALSE(connector.inProgress());

    ASSERT_TRUE(notice->confirm);
    notice->confirm();
    EXPECT_FALSE(defaults.boolean(AppSettings::Key::shouldInformAboutKeychain));
    EXPECT_TRUE(connector.inProgress());
    EXPECT_EQ(journal, (std::vector<std::string>{"closePopover", "ike connect 192.0.2.1", "showPopover"}));
    EXPECT_EQ(notice->closed, 1);

    // Later requests go straight to a run.
    connector.stop();
    helper.connect(deFra(), false);
    EXPECT_EQ(notice->shown, 1);
    EXPECT_EQ(tries(), 2u);
    helper.setDelegate(nullptr);
}

// With the keyring open nothing will prompt, so no notice announces a prompt: the run starts at
// once, and the notice stays due for a time the keyring is locked.
TEST_F(ConnectionHelperTest, AnOpenKeyringGetsNoNoticeAndKeepsItDue) {
    RecordingPopover popover{journal};
    helper.setDelegate(&popover);
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    notice->keyringLocked = false;
    helper.connect(deFra(), false);
    EXPECT_EQ(notice->shown, 0);
    EXPECT_TRUE(connector.inProgress());
    EXPECT_EQ(journal, std::vector<std::string>{"ike connect 192.0.2.1"});
    EXPECT_TRUE(defaults.boolean(AppSettings::Key::shouldInformAboutKeychain));

    connector.stop();
    notice->keyringLocked = true;
    helper.connect(deFra(), false);
    EXPECT_EQ(notice->shown, 1);
    EXPECT_EQ(tries(), 1u);
    helper.setDelegate(nullptr);
}

TEST_F(ConnectionHelperTest, TheBestOfSeveralGatewaysGoesStraightToARunEvenBeforeTheKeychainNotice) {
    // The observers' replacement gateway: no notice, but the same ignore rule and threat-blocking
    // settings as any request.
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    helper.connectToBestOf({deFra()});
    EXPECT_EQ(notice->shown, 0);
    EXPECT_TRUE(connector.inProgress());
    EXPECT_EQ(tries(), 1u);
    ASSERT_EQ(ike.configs.size(), 1u);
    EXPECT_EQ(ike.configs.front()->onDemandConfig,
              (OnDemandConfig{std::vector<IkeTunnelKit::OnDemandRule>{IkeTunnelKit::OnDemandRule::ignore()}, true}));
    EXPECT_EQ(ike.configs.front()->sablegateConfig, sablegate.value);
}

TEST_F(ConnectionHelperTest, TheDisconnectionAfterTheMembersDisconnectIsNotReconnected) {
    settings.setVpnProtocol(VPNProtocolType::ovpnUdp);
    helper.connect(deFra(), false);
    ASSERT_TRUE(connector.inProgress());
    helper.disconnect();
    EXPECT_FALSE(connector.inProgress());
    EXPECT_TRUE(helper.userInitiatedDisconnect());
    EXPECT_EQ(journal.back(), "ovpn disconnect onDemandOff");

    const auto gateway = deFra();
    const std::string unexpected = "[ConnectionHelper] Unexpected disconnection occured, going to reconnect to: de-fra";
    helper.reconnectIfDisconnectionIsUnexpected(gateway);
    EXPECT_FALSE(helper.userInitiatedDisconnect());
    EXPECT_EQ(tries(), 1u);
    helper.reconnectIfDisconnectionIsUnexpected(gateway);
    EXPECT_EQ(log.count(unexpected), 1u);
    EXPECT_EQ(tries(), 2u);

    // The disconnection after an asked-for disconnect is the asked-for one even when its gateway is
    // no longer known (it was removed): the mark goes with it, so the next one is unexpected.
    helper.disconnect();
    helper.reconnectIfDisconnectionIsUnexpected(nullptr);
    EXPECT_FALSE(helper.userInitiatedDisconnect());
    EXPECT_EQ(tries(), 2u);
    helper.reconnectIfDisconnectionIsUnexpected(gateway);
    EXPECT_EQ(log.count(unexpected), 2u);
    EXPECT_EQ(tries(), 3u);
}

TEST_F(ConnectionHelperTest, AnalyticsSeeTheStatusKindAndProtocol) {
    EXPECT_TRUE(helper.currentStatus().invalid);
    ovpn.report(VPNStatus::connected("12", "192.0.2.4", Protocol::tcp, " "));
    const auto summary = helper.currentStatus();
    EXPECT_FALSE(summary.invalid);
    EXPECT_EQ(summary.serverProtocol, Protocol::tcp);
}

}  // namespace
}  // namespace orbis::testing
