// The auto-connect preferences over the real auto-connect rules: the current network and its trust
// button, the trusted networks' table, the switches, the gateway choice, what each edit stores and
// when it re-applies the untrusted Wi-Fi rule.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "Common/Views/Dropdown/DropdownView.h"
#include "Preferences/AutoConnect/AutoConnectDataProvider.h"
#include "Preferences/AutoConnect/AutoConnectViewController.h"
#include "Preferences/AutoConnect/TrustedNetworkCellView.h"
#include "PreferencesTestSupport.h"

namespace orbis::testing {
namespace {

// The two log lines the rule writes in these tests. Comparing them shows whether an edit led to an
// evaluation and how it ended.
const std::string kTrusted = "[Auto-connect] Skipping the change because current SSID is trusted";
const std::string kConnecting = "[Auto-connect] Auto-connecting to the Gateway";

class AutoConnectPreferencesTest : public PreferencesTest {
  protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        // Each gateway gets an IKEv2 server with a latitude and an OpenVPN server with the same
        // address but no position. With the user at 0, 0 the distances follow the latitudes: Near
        // at 0.5, Germany at 10, Far at 50.
        const auto offering = [](double latitude, const std::string& ip) {
            return std::vector{technology("ikev2_ipsec", {{ip, latitude, 0.0}}), technology("openvpn_udp", {{ip}})};
        };
        store(catalogue({gatewayBundle(11, "org-far", "Far", offering(50.0, "192.0.2.11")),
                         gatewayBundle(12, "org-near", "Near", offering(0.5, "192.0.2.12"))},
                        {gatewayBundle(31, "de", "Germany", offering(10.0, "192.0.2.31"))}));
        users.standAt(0.0, 0.0);
    }

    // Writes the configuration directly to the database; call it before show() so that the screen
    // is built from it.
    void configure(AutoConnectConfig config) {
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) { AutoConnectConfigStorage::save(config, c); }));
    }
    // Reads the storage again on each call, so it shows what was saved and not what the screen
    // holds.
    AutoConnectConfig stored() { return autoConnectStorage.config(); }

    AutoConnectViewController& show() {
        // The manager is built once and kept when the screen is shown again. Draining the queue
        // finishes its start-up work before a screen exists.
        if (!manager) {
            manager = std::make_unique<AutoConnectManager>(appState, autoConnectStorage, storage, picker, users, helper,
                                                           telemetraMaker(), center);
            platform::testing::drainMainQueue();
        }
        screen = std::make_unique<AutoConnectViewController>(wifi, *manager, autoConnectStorage, *database,
                                                             dataProvider, helper, telemetraMaker(), center);
        screen->resize(520, 480);
        screen->show();
        return *screen;
    }

    void postNetwork(NetworkStatus status) {
        // Only sends the notification and leaves wifi.current alone, so a test can announce a
        // state that differs from what the provider reports.
        center.post(NotificationName::networkStatusDidChange, nullptr,
                    {{NotificationUserInfoKey::networkStatus, status}});
    }
    QString shown(int row) const {
        auto* cell = dynamic_cast<TrustedNetworkCellView*>(screen->tableView()->cellWidget(row, 0));
        // A row without the expected cell gives a marker text, so the comparison fails with a
        // readable difference instead of a crash.
        return cell ? cell->ssidTextField()->text() : QString("<no cell>");
    }
    std::vector<QString> rows() const {
        std::vector<QString> texts;
        for (int r = 0; r < screen->tableView()->rowCount(); ++r) texts.push_back(shown(r));
        return texts;
    }
    void removeRow(int row) {
        // The row has to be selected first, since the remove control is disabled without a
        // selection.
        screen->tableView()->selectRow(row);
        ASSERT_TRUE(screen->segmentedControl()->isEnabled());
        QTest::mouseClick(screen->segmentedControl(), Qt::LeftButton);
    }
    // Picks the dropdown's entry titled `title`, as the member would.
    void choose(const QString& title) {
        auto* combo = screen->connectToView()->dropdownButton();
        const int index = combo->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        // setCurrentIndex() does not send activated, which Qt reserves for a choice made by the
        // user, so the signal is emitted by hand.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // What the untrusted Wi-Fi rule said; the screen posts no network changes, so every line comes
    // from an evaluation it asked for.
    std::vector<std::string> evaluations() { return linesWith("[Auto-connect]"); }

    // Order matters in these members: the manager and the screen hold references to the ones above
    // them. The screen is declared last, so it is destroyed first.
    AutoConnectConfigStorage autoConnectStorage{*database};
    ServerPicker picker{std::make_shared<FixedRandom>()};
    SettableAppState appState;
    SettableSSIDProvider wifi;
    AutoConnectDataProvider dataProvider{provider};
    std::unique_ptr<AutoConnectManager> manager;
    std::unique_ptr<AutoConnectViewController> screen;
};

TEST_F(AutoConnectPreferencesTest, WithoutWiFiTrustDoesNothingAndSwitchesAreSavedWithoutEvaluation) {
    show();
    // Not on Wi-Fi (the machine may well be online by wire): said so, and Trust is off and says why.
    EXPECT_EQ(screen->currentNetwork()->text(), "No Wi-Fi network");
    EXPECT_EQ(screen->currentNetworkLabel()->plainText(), "Current network:");
    EXPECT_FALSE(screen->trustNetworkButton()->isEnabled());
    EXPECT_EQ(screen->trustNetworkButton()->toolTip(), "Join a Wi-Fi network to trust it");
    // The button is disabled, so the click must have no effect: nothing stored, no row, and no
    // event in the list below.
    QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);
    EXPECT_TRUE(stored().trustedWiFiNetworks.empty());
    EXPECT_EQ(screen->tableView()->rowCount(), 0);

    // The untrusted Wi-Fi rule is switched on while disconnected, yet nothing is evaluated because
    // there is no Wi-Fi network to judge.
    screen->connectOnUntrustedWiFi()->click();
    screen->connectOnAppLaunch()->click();
    EXPECT_TRUE(stored().connectOnUntrustedWiFi);
    EXPECT_TRUE(stored().connectWhenAppLaunches);
    screen->connectOnAppLaunch()->click();
    EXPECT_FALSE(stored().connectWhenAppLaunches);
    EXPECT_TRUE(evaluations().empty());
    EXPECT_TRUE(helper.calls.empty());
    EXPECT_EQ(events(4), (SentEvents{
                             {"Preferences", "Open Auto-connect preferences", "<absent>"},
                             {"Auto-connect", "When using untrusted WiFi", "Enabled when using untrusted WiFi"},
                             {"Auto-connect", "When app launches", "Enabled when app launches"},
                             {"Auto-connect", "When app launches", "Disabled when app launches"}}));
}

TEST_F(AutoConnectPreferencesTest, TrustingTheCurrentNetworkTwiceAddsThenRemovesIt) {
    // Set before show(), because the screen asks the provider for the current network when it is
    // built.
    wifi.current = "office";
    configure({{"home"}, false, false, std::nullopt});
    show();
    EXPECT_EQ(screen->currentNetwork()->text(), "office");
    EXPECT_EQ(screen->trustNetworkButton()->text(), "Trust");
    EXPECT_EQ(rows(), std::vector<QString>{"home"});

    QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);
    EXPECT_EQ(screen->trustNetworkButton()->text(), "Remove");
    // A newly trusted network goes to the end of the list, and the table keeps the stored order.
    EXPECT_EQ(stored().trustedWiFiNetworks, (std::vector<std::string>{"home", "office"}));
    EXPECT_EQ(rows(), (std::vector<QString>{"home", "office"}));

    QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);
    EXPECT_EQ(screen->trustNetworkButton()->text(), "Trust");
    EXPECT_EQ(stored().trustedWiFiNetworks, std::vector<std::string>{"home"});
    EXPECT_EQ(rows(), std::vector<QString>{"home"});
}

TEST_F(AutoConnectPreferencesTest, EitherRowOfADuplicatedNetworkRemovesTheFirstOccurrence) {
    // Rows 0 and 2 both hold "cafe", and the first occurrence is removed in either case, leaving
    // home, cafe, lab. Removing row 2 by its position would leave cafe, home, lab instead.
    for (int row : {0, 2}) {
        SCOPED_TRACE(row);
        configure({{"cafe", "home", "cafe", "lab"}, false, false, std::nullopt});
        show();
        EXPECT_FALSE(screen->segmentedControl()->isEnabled()) << "nothing selected";
        removeRow(row);
        EXPECT_EQ(stored().trustedWiFiNetworks, (std::vector<std::string>{"home", "cafe", "lab"}));
        EXPECT_EQ(rows(), (std::vector<QString>{"home", "cafe", "lab"}));
        EXPECT_FALSE(screen->segmentedControl()->isEnabled()) << "the reload leaves no selection";
    }
}

TEST_F(AutoConnectPreferencesTest, NetworkChangesUpdateTheCurrentNetworkAndTheTrustButton) {
    // "office" is trusted from the start, so the button must read "Remove" as soon as that network
    // is announced.
    configure({{"office"}, false, false, std::nullopt});
    show();
    wifi.current = "office";
    postNetwork(NetworkStatus::reachable("office"));
    EXPECT_EQ(screen->currentNetwork()->text(), "office");
    EXPECT_TRUE(screen->trustNetworkButton()->isEnabled());
    EXPECT_EQ(screen->trustNetworkButton()->text(), "Remove");

    // The last status is online but carries no network name, as on a wired connection, and must
    // look the same as being offline.
    for (const auto& status : {NetworkStatus::notReachable(), NetworkStatus::unknown(), NetworkStatus::reachable()}) {
        // Goes back to "office" before each status, so every pass starts with an enabled button
        // and really tests the change.
        postNetwork(NetworkStatus::reachable("office"));
        postNetwork(status);
        EXPECT_EQ(screen->currentNetwork()->text(), "No Wi-Fi network");
        EXPECT_FALSE(screen->trustNetworkButton()->isEnabled());
        EXPECT_EQ(screen->trustNetworkButton()->toolTip(), "Join a Wi-Fi network to trust it");
    }

    postNetwork(NetworkStatus::reachable("office"));
    // No status, or a value of another type: nothing changes.
    center.post(NotificationName::networkStatusDidChange);
    // The text matches a real network name, but it is not a NetworkStatus and must be ignored.
    center.post(NotificationName::networkStatusDidChange, nullptr,
                {{NotificationUserInfoKey::networkStatus, std::string("office")}});
    EXPECT_EQ(screen->currentNetwork()->text(), "office");
    EXPECT_TRUE(screen->trustNetworkButton()->isEnabled());
    EXPECT_TRUE(screen->trustNetworkButton()->toolTip().isEmpty());
}

TEST_F(AutoConnectPreferencesTest, TheGatewayChoiceListsBothSectionsAndStoresTheChoice) {
    show();
    // Type, title and tag are compared together. The tag carries the gateway's id, and entries
    // that are no gateway have 0.
    std::vector<std::tuple<DropdownItemType, QString, int>> menu;
    for (const auto& item : screen->connectToView()->menuItems()) menu.emplace_back(item.type, item.title, item.tag);
    using T = DropdownItemType;
    EXPECT_EQ(menu, (std::vector<std::tuple<DropdownItemType, QString, int>>{
                        {T::other, "-", 0},
                        {T::separator, "", 0},
                        {T::header, "Organization gateways", 0},
                        {T::other, "Far", 11},
                        {T::other, "Near", 12},
                        {T::separator, "", 0},
                        {T::header, "Shared gateways", 0},
                        {T::other, "Germany", 31}}));

    choose("Near");
    EXPECT_EQ(stored().connectToGatewayId, 12);
    // The dash clears the stored choice: its tag 0 becomes an empty value and is not saved as
    // gateway 0.
    choose("-");
    EXPECT_EQ(stored().connectToGatewayId, std::nullopt);
    // A gateway dropped from the catalogue while the screen is open is still stored, unreported.
    store(catalogue({gatewayBundle(11, "org-far", "Far", std::vector{technology("openvpn_udp", {{"192.0.2.11"}})})},
                    {}));
    // The open menu still lists Germany although the catalogue no longer does, so its id 31 comes
    // from the entry itself.
    choose("Germany");
    EXPECT_EQ(stored().connectToGatewayId, 31);
    // Of the three choices only "Near" is reported; the dash sends no event either.
    EXPECT_EQ(events(2), (SentEvents{{"Preferences", "Open Auto-connect preferences", "<absent>"},
                                                 {"Auto-connect", "Select the Gateway", "Selected organization Gateway for auto-connect"}}));

    // Shown again, the stored gateway is selected.
    store(catalogue({}, {gatewayBundle(31, "de", "Germany", std::vector{technology("openvpn_udp", {{"192.0.2.31"}})})}));
    show();
    EXPECT_EQ(screen->connectToView()->dropdownButton()->currentText(), "Germany");
}

TEST_F(AutoConnectPreferencesTest, EditsOnUntrustedWiFiApplyTheRuleOnlyWhileDisconnected) {
    wifi.current = "office";
    // The rule for untrusted Wi-Fi is on, no network is trusted and no gateway is chosen, so the
    // choice of gateway is left to the picker.
    configure({{}, true, false, std::nullopt});
    show();
    QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);  // trusted: no connect
    EXPECT_TRUE(helper.calls.empty());
    QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);  // untrusted again: connect
    // Gateway 12 is the nearest to the user at 0, 0, with latitude 0.5 against 10 and 50.
    EXPECT_EQ(helper.calls, std::vector<std::string>{"connect 12 at once"});
    // Both edits were evaluated, the first ending in a skip and the second in a connection.
    EXPECT_EQ(evaluations(), (std::vector<std::string>{kTrusted, kConnecting}));

    // With the tunnel up or coming up an edit connects nothing.
    for (const auto& status : {connected(), VPNStatus::connecting(std::nullopt, std::nullopt, std::nullopt)}) {
        setStatus(status);
        // Trust and switch are each pressed twice, so every pass ends in the state it started from
        // and the next status meets the same configuration.
        QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);
        QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);
        screen->connectOnUntrustedWiFi()->click();
        screen->connectOnUntrustedWiFi()->click();
    }
    EXPECT_EQ(helper.calls, std::vector<std::string>{"connect 12 at once"});
    // The count stays at two, so with a tunnel up or coming up the rule is not even evaluated,
    // rather than evaluated and then skipped.
    EXPECT_EQ(evaluations().size(), 2u);
    EXPECT_TRUE(stored().connectOnUntrustedWiFi);
}

TEST_F(AutoConnectPreferencesTest, NamesThatAreNotPlainTextAreShownEscapedAndRemovedByTheirRow) {
    // The length covers 3 letters, 2 raw bytes, 8 characters of markup and text, and the line
    // break, 14 in all. The byte e9 on its own is not valid UTF-8.
    const std::string hostile = std::string("caf\xe9\x01<b>x</b>\n", 14);
    wifi.current = hostile;
    // The first name is four ordinary characters that look like an escape, and it is shown
    // unchanged. A displayed name can therefore be ambiguous, which is why removal has to go by
    // row.
    configure({{"\\xe9", "lab"}, false, false, std::nullopt});
    show();
    const QString display = "caf\\xe9\\x01<b>x</b>\\x0a";
    EXPECT_EQ(screen->currentNetwork()->text(), display);
    // Plain text format keeps the tags visible as characters instead of making the x bold.
    EXPECT_EQ(screen->currentNetwork()->textFormat(), Qt::PlainText);
    QTest::mouseClick(screen->trustNetworkButton(), Qt::LeftButton);
    // The storage keeps the original bytes; the escaping exists only in what is displayed.
    EXPECT_EQ(stored().trustedWiFiNetworks, (std::vector<std::string>{"\\xe9", "lab", hostile}));
    EXPECT_EQ(rows(), (std::vector<QString>{"\\xe9", "lab", display}));
    auto* cell = dynamic_cast<TrustedNetworkCellView*>(screen->tableView()->cellWidget(2, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->ssidTextField()->textFormat(), Qt::PlainText);

    // Removing the escaped row must delete the original 14-byte name. The row for the look-alike
    // name is then removed the same way, leaving "lab".
    removeRow(2);
    EXPECT_EQ(stored().trustedWiFiNetworks, (std::vector<std::string>{"\\xe9", "lab"}));
    removeRow(0);
    EXPECT_EQ(stored().trustedWiFiNetworks, std::vector<std::string>{"lab"});
}

}  // namespace
}  // namespace orbis::testing
