// The main view over a real OpenVPN tunnel, through the VPN factory's connection helper: the real
// helper and openvpn in a namespace pair, the test process in the client namespace (see
// ../openvpn/TunnelsWorld.h). A click on the gateway takes the status panel through CONNECTING to
// PROTECTED and marks the row; the panel's button ends the tunnel.
#include <gtest/gtest.h>

#include <QTest>

#include "../openvpn/TunnelsWorld.h"
#include "Core/AppStateManager.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "Main/MainViewController.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::waitUntil;

// Never reports a refresh, so the view's loading state cannot come from here and the test sees
// only what the tunnel causes.
struct IdleRefresher final : GatewaysRefresher {
    bool updateInProgress() const override { return false; }
    bool isWaitingForUpdate() const override { return false; }
    void refreshNow() override {}
};

struct RecordingAnalytics final : MainScreenAnalytics {
    void sendScreenEvent(const std::string& action) override { events.push_back(action); }
    // The action and the gateway are dropped: this test tells apart only who ended the connection.
    void sendGatewayEvent(TelemetraAction, const std::shared_ptr<bck::ServerBundle>&) override {
        events.push_back("gateway");
    }
    void sendConnectionStateEvent(const GatewayConnectionState&, bool userInitiated) override {
        events.push_back(userInitiated ? "user disconnect" : "unknown disconnect");
    }
    std::vector<std::string> events;
};

// The application's side as the core factory wires it.
struct Application {
    // Members are built in the order they are declared and destroyed in reverse. The state manager
    // is given references to the storages, the provider, the settings and the power source, so it
    // has to stay last.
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
};

class MainViewTunnel : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without namespaces the world is not built and the suite setup just returns; the test
        // then skips itself before it touches world.
        if (orbis::testsupport::netnsUnavailableReason()) return;
        setUpWorld();
    }
    static void TearDownTestSuite() { tearDownWorld(); }
};

TEST_F(MainViewTunnel, AClickConnectsThroughConnectingToProtectedAndThePanelsButtonEndsTheTunnel) {
    ORBIS_SKIP_WITHOUT_NETNS();
    // The member is stored with the password the test bed was started with, so the login made
    // through the tunnel matches its server.
    storeMember(world->bed->options().password);
    auto gateway = gatewayBundle();
    gateway->name = "Frankfurt";
    ASSERT_TRUE(DBFactory::localDatabase().save([&](DatabaseConnection* c) {
        auto filtration = [](std::int64_t id, const char* identifier, std::vector<Bundle> children) {
            return std::make_shared<bck::ServerBundle>(id, identifier, identifier, "filtration", std::nullopt,
                                                       std::move(children));
        };
        // The gateway hangs under "private", while "shared" holds an empty "countries" node. The
        // catalogue therefore has both of its branches but just one gateway to show.
        ServerBundlesStorage::save(
            ServerBundlesStorage::Bundles{filtration(1, "private", {gateway}),
                                          filtration(2, "shared", {filtration(3, "countries", {})})},
            c);
    }));
    // Made after the catalogue is saved, and declared before the view, so the provider and the
    // state manager that the view was given are still alive when the view is destroyed.
    auto app = std::make_unique<Application>();
    app->settings.setVpnProtocol(VPNProtocolType::ovpnUdp);
    bool installed = false;
    VPNFactory::profileManager().installProfile([&] { installed = true; },
                                                [&](std::exception_ptr) {
                                                    // A failed install also sets the flag: the failure
                                                    // is recorded at once and the wait below ends,
                                                    // instead of running out its 60 seconds.
                                                    ADD_FAILURE() << "install failed";
                                                    installed = true;
                                                });
    ASSERT_TRUE(waitUntil([&] { return installed; }, 60s));

    IdleRefresher refresher;
    RecordingAnalytics analytics;
    platform::workspace::testing::RecordingWorkspace desktop;
    std::vector<bool> ignoreNetworkChanges;
    // The last three actions are left empty, as nothing in this test opens the log, the about
    // window or quits.
    MainViewController view(app->gateways, refresher, app->appStateManager, VPNFactory::connectionHelper(),
                            [&](bool value) { ignoreNetworkChanges.push_back(value); }, analytics,
                            {desktop, "https://help.example.test", {}, {}, {}});
    view.show();
    auto* panel = view.connectionStatusView()->connectionStatusInnerView();
    std::vector<QString> titles;
    // CONNECTING may last too short a time for polling to catch it, so the panel's title is
    // sampled at every posted state change and looked up in the list afterwards.
    auto watch = platform::observe(
        platform::NotificationCenter::defaultCenter(), NotificationName::appStateDidChange, nullptr,
        [&](const platform::Notification&) { titles.push_back(panel->connectionStatusTitle()->text()); });
    // One stored gateway gives two rows, and the gateway is the second: the click and the status
    // check below both use row 1.
    ASSERT_EQ(view.items().size(), 2u);
    EXPECT_EQ(panel->connectionStatusTitle()->text(), "UNPROTECTED");

    auto* table = view.gatewaysView()->tableView();
    // The click goes to the viewport, the widget that takes a scroll area's mouse events and whose
    // coordinates the row's rectangle is in.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->rowRect(1).center());
    // The wait covers a real OpenVPN handshake, hence the long limit; on failure the helper's log
    // is printed, since the title alone would not tell where it stopped.
    ASSERT_TRUE(waitUntil([&] { return panel->connectionStatusTitle()->text() == "PROTECTED"; }, 90s))
        << world->stack.helperLog();
    // Exactly one call, with true, has been made by the time the tunnel is up; a second call or a
    // false would fail the comparison.
    EXPECT_EQ(ignoreNetworkChanges, std::vector<bool>{true});
    ASSERT_FALSE(titles.empty());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "CONNECTING"), titles.end());
    EXPECT_EQ(panel->descriptionText(), "Frankfurt");
    EXPECT_TRUE(panel->disconnectButton()->isVisible());
    const auto status = [&] {
        // Read from the model anew at each call, so the same lambda serves for the connected row
        // and for the row after the disconnect.
        return table->listModel().index(1).data(GatewayListModel::statusImageNameRole).toString();
    };
    EXPECT_EQ(status(), "ConnectedStatusImage");

    QTest::mouseClick(panel->disconnectButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return panel->connectionStatusTitle()->text() == "UNPROTECTED"; }, 40s));
    // The title follows the application's state, while this asks the OpenVPN driver itself, so the
    // test does not end with a tunnel still closing behind a panel that already says UNPROTECTED.
    EXPECT_TRUE(waitUntil(
        [] { return VPNFactory::vpn().openVPNDriver().status().kind() == VPNStatus::Case::disconnected; },
        40s));
    EXPECT_FALSE(panel->disconnectButton()->isVisible());
    EXPECT_EQ(status(), "");
    // Only the last event is compared: the click on the panel's button has to be reported as the
    // user's own disconnect, whatever gateway events came before it.
    EXPECT_EQ(analytics.events.back(), "user disconnect");
    // The watch ends first, so work still queued can no longer add to titles; the queue is then
    // drained while the view and the application are alive for it to use.
    watch.reset();
    platform::testing::drainMainQueue();
}

}  // namespace
}  // namespace orbis::testing
