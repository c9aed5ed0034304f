// The VPN protocol preferences: the four rows, the stored choice, the confirmation while a tunnel
// is up, the notifications each choice posts, and its events.
#include <QTest>

#include "Common/Views/AttributedLabel.h"
#include "Preferences/VPNProtocol/VPNProtocolView.h"
#include "Preferences/VPNProtocol/VPNProtocolViewController.h"
#include "PreferencesTestSupport.h"

namespace orbis::testing {
namespace {

// Builds the screen on demand and records the two notifications it can post. A test sets the
// stored protocol and tunnel status first, then calls show(), because marks() and click() use a
// screen that does not exist before that.
class VPNProtocolTest : public PreferencesTest {
  protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        // Both observers append to the same list, so it keeps the order across the two names,
        // which the confirmation test relies on.
        for (const char* name : {NotificationName::gatewaysMustChange, NotificationName::vpnProtocolDidChange})
            observations.push_back(platform::observe(center, name, nullptr, [this, name](const platform::Notification&) {
                posted.push_back(name);
            }));
    }

    VPNProtocolViewController& show() {
        // A second call replaces the screen with one that reads the stored choice afresh. The new
        // screen is built before the old one is destroyed.
        screen = std::make_unique<VPNProtocolViewController>(settings, helper, telemetraMaker(), center);
        screen->resize(480, 420);
        screen->show();
        return *screen;
    }
    // Which rows' radio buttons are on, by row.
    std::vector<bool> marks() const {
        std::vector<bool> on;
        // The result has one entry per row, top to bottom. With OpenVPN (UDP) chosen, the third
        // row, it is {false, false, true, false}.
        for (auto* row : screen->vpnProtocolTypeViews()) on.push_back(row->radioButton()->isChecked());
        return on;
    }
    void click(VPNProtocolType type) {
        // Clicks the radio button as a user would, so the screen's own handling runs. A type
        // without a row clicks nothing, and the call returns while a confirmation it raised is
        // still open.
        for (auto* row : screen->vpnProtocolTypeViews())
            if (row->type == type) row->radioButton()->click();
    }

    std::unique_ptr<VPNProtocolViewController> screen;
    std::vector<platform::Observation> observations;
    std::vector<std::string> posted;
};

TEST_F(VPNProtocolTest, RowsInOrderWithTheStoredChoiceMarked) {
    setProtocol(VPNProtocolType::ovpnUdp);
    show();
    const auto& rows = screen->vpnProtocolTypeViews();
    // Fatal because the loop below indexes the four expected texts by row number.
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::pair<QString, QString>> expected{
        {"Automatic", "Talvion Orbis picks the best protocol for your network."},
        {"IKEv2", "Fast and stable, good for switching between networks."},
        {"OpenVPN (UDP)", "Fast, good for streaming and calls."},
        {"OpenVPN (TCP)", "Reliable on networks that block or limit UDP."}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->radioButton()->text(), expected[i].first);
        EXPECT_EQ(rows[i]->descriptionLabel()->plainText(), expected[i].second);
    }
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(events(1), (SentEvents{{"Preferences", "Open VPN Protocol preferences", "<absent>"}}));

    // Text that is no protocol reads as automatic.
    defaults.set(AppSettings::Key::vpnProtocol, std::string("wireguard"));
    // The stored text is replaced behind the open screen, so the screen is built again to read it.
    show();
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(posted.empty()) << "showing the screen changes nothing";
}

TEST_F(VPNProtocolTest, WhileConnectedAutomaticIsStoredWithoutAskingAndReconnectsNothing) {
    // Starting from IKEv2 makes automatic a real change of the stored value. Even so, with the
    // tunnel up, no alert appears and vpnProtocolDidChange is not posted, just the notification
    // for the gateway list.
    setProtocol(VPNProtocolType::ikev2);
    setStatus(connected());
    show();
    click(VPNProtocolType::automatic);
    EXPECT_EQ(openAlert(*screen), nullptr);
    EXPECT_EQ(settings.vpnProtocol(), VPNProtocolType::automatic);
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(posted, std::vector<std::string>{"gatewaysMustChange"});
    EXPECT_EQ(events(2).count(SentEvent{"VPN Protocol", "Select VPN Protocol", "Selected Automatic"}), 1u);
}

// Follows one choice through both answers. The radio moves at once on the click, while the stored
// protocol changes after OK.
TEST_F(VPNProtocolTest, WhileConnectedAnotherProtocolIsConfirmedFirst) {
    setProtocol(VPNProtocolType::ovpnUdp);
    setStatus(connected());
    show();
    click(VPNProtocolType::ikev2);
    auto* alert = openAlert(*screen);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), "Change the VPN protocol?");
    EXPECT_EQ(alert->informativeText(), "Your VPN connection will be restarted with the new protocol.");
    EXPECT_EQ(alert->alertStyle(), AlertStyle::warning);
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false, false})) << "one radio on while asking";
    press(*alert, "Cancel");
    EXPECT_EQ(settings.vpnProtocol(), VPNProtocolType::ovpnUdp);
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true, false})) << "the radios go back";
    // A cancelled choice posts nothing, so both notifications found after the second click come
    // from its OK.
    EXPECT_TRUE(posted.empty());

    click(VPNProtocolType::ikev2);
    press(*openAlert(*screen), "OK");
    EXPECT_EQ(settings.vpnProtocol(), VPNProtocolType::ikev2);
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, false, false}));
    // The order is part of the check: the protocol change is announced before the gateway list is
    // told to change.
    EXPECT_EQ(posted, (std::vector<std::string>{"vpnProtocolDidChange", "gatewaysMustChange"}));
    EXPECT_EQ(events(2), (SentEvents{{"Preferences", "Open VPN Protocol preferences", "<absent>"},
                                                 {"VPN Protocol", "Select VPN Protocol", "Selected IKEv2"}}));
}

// No tunnel is set up here and the stored value stays the same, so vpnProtocolDidChange must be
// absent while the list notification and the event still appear.
TEST_F(VPNProtocolTest, TheStoredProtocolAgainStillRebuildsTheListAndIsReported) {
    setProtocol(VPNProtocolType::ovpnTcp);
    show();
    click(VPNProtocolType::ovpnTcp);
    EXPECT_EQ(posted, std::vector<std::string>{"gatewaysMustChange"});
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, true})) << "a second click leaves it on";
    EXPECT_EQ(events(2).count(SentEvent{"VPN Protocol", "Select VPN Protocol", "Selected OpenVPN (TCP)"}), 1u);
}

}  // namespace
}  // namespace orbis::testing
