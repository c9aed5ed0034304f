// Edits on the auto-connect screen over the whole VPN layer above scripted drivers: the untrusted
// Wi-Fi rule the screen applies starts a real connect run while the member is disconnected, and
// none while a tunnel is up or coming up.
#include <QPushButton>
#include <QTest>

#include "../support/AppTestDoubles.h"
#include "../vpnrun/ConnectRunFixture.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "Main/GatewaysDataProvider.h"
#include "Preferences/AutoConnect/AutoConnectDataProvider.h"
#include "Preferences/AutoConnect/AutoConnectViewController.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ServerPicker.h"

namespace orbis::testing {
namespace {

// Drives the auto-connect screen's trust button against a real AutoConnectManager and counts the
// connect runs that follow. SetUp stores one gateway and an empty network list, reports a
// disconnected status, then builds the manager before the screen that is given it. A click goes
// from the button into that screen, and its effect is read back from the fixture's journal and
// log. Both are cumulative, so later checks expect the earlier totals to stand still.
class AutoConnectRunTest : public ConnectRunFixture {
  protected:
    void SetUp() override {
        // Gateway 12 as the organization's only gateway.
        const auto private_ = std::make_shared<bck::ServerBundle>(1, "private", "private", "filtration", std::nullopt,
                                                                  std::vector<Bundle>{deFra()});
        save([&](DatabaseConnection* c) {
            ServerBundlesStorage::save(ServerBundlesStorage::Bundles{private_}, c);
            AutoConnectConfigStorage::save({{}, true, false, std::nullopt}, c);
        });
        ssid.current = "office";
        ike.report(VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt));
        autoConnect = std::make_unique<AutoConnectManager>(appState, configStorage, bundles, serverPicker, usersStorage,
                                                           helper, AutoConnectManager::TelemetraMaker(), center);
        // Work the manager queued while being built runs here, so the screen is made over a
        // manager that has settled.
        platform::testing::drainMainQueue();
        screen = std::make_unique<AutoConnectViewController>(ssid, *autoConnect, configStorage, *database, dataProvider,
                                                             helper, AutoConnectViewController::TelemetraMaker(),
                                                             center);
        screen->show();
    }
    // The spaces around the word matter: a line with " disconnect " or " connecting " does not
    // match, so only whole-word connect entries are counted.
    std::size_t tries() const {
        return static_cast<std::size_t>(std::count_if(journal.begin(), journal.end(), [](const std::string& line) {
            return line.find(" connect ") != std::string::npos;
        }));
    }
    void toggleTrust() { QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton); }

    SettableAppState appState;
    AutoConnectConfigStorage configStorage{*database};
    ServerBundlesStorage bundles{*database};
    ServerPicker serverPicker{std::make_shared<FixedRandom>()};
    GatewaysDataProvider gateways{bundles, usersStorage, settings};
    AutoConnectDataProvider dataProvider{gateways};
    // Members are destroyed in reverse order: the screen goes first, then the manager, and the
    // storages and picker handed to them outlive both.
    std::unique_ptr<AutoConnectManager> autoConnect;
    std::unique_ptr<AutoConnectViewController> screen;
};

TEST_F(AutoConnectRunTest, TrustingThenRemovingTheCurrentNetworkConnectsOnlyWhileDisconnected) {
    toggleTrust();
    EXPECT_EQ(tries(), 0u) << "trusted now";
    toggleTrust();
    EXPECT_EQ(tries(), 1u) << "untrusted again: one run to gateway 12";
    EXPECT_EQ(log.count("[Auto-connect] Auto-connecting to the Gateway"), 1u);

    // Each pass starts and ends with "office" untrusted, so the second click of the pair repeats
    // the edit that started the run above, now under a different status.
    for (const auto& status : {VPNStatus::connecting("12", "192.0.2.1", std::nullopt),
                               VPNStatus::connected("12", "192.0.2.1", std::nullopt, std::nullopt)}) {
        ike.report(status);
        toggleTrust();
        toggleTrust();
    }
    EXPECT_EQ(tries(), 1u) << "no second run while a tunnel is up or coming up";
    EXPECT_EQ(log.count("[Auto-connect] Auto-connecting to the Gateway"), 1u);
}

}  // namespace
}  // namespace orbis::testing
