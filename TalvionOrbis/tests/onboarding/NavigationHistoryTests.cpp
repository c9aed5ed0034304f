// The navigation window's history as a model: moves between screens, the two stacks, returning to
// the last sign-in screen, the close button's decision and the controls' state. No widgets.
#include <memory>
#include <vector>

#include <QObject>

#include <gtest/gtest.h>

#include "Onboarding/NavigationHistory.h"
#include "OnboardingTestSupport.h"

namespace orbis {
namespace {

using testing::kinds;
using Case = Screen::Case;

// Drives a NavigationHistory directly and reads back its current screen and its two stacks. The
// fixture's show() makes a fake controller for a screen, keeps ownership of it and hands the
// history a bare pointer. The history answers through two callbacks: one counts displays, the
// other records discarded controllers in order. Tests combine these with the reset and close
// counters of the fakes to tell a controller that came back from one that was dropped. The closing
// table test checks Screen's own properties and needs no history.
class FakeController : public QObject, public NavigationController {
  public:
    void resetState() override { ++resets; }
    void closeRequested() override { ++closeRequests; }
    int resets = 0;
    int closeRequests = 0;
};

// Builds the smallest valid screen for four two-factor cases. Any other case records a non-fatal
// failure and falls back to welcome, because a function that returns a value cannot use the ASSERT
// macros.
Screen twoFactor(Case kind) {
    switch (kind) {
        case Case::verifyCode:
            return Screen::VerifyCode{};
        case Case::showAlert:
            return Screen::ShowAlert{{"Title", "Subtitle"}, {"OK", {}}, std::nullopt};
        case Case::enterRecoveryCode:
            return Screen::EnterRecoveryCode{
                {{TwoFactorAuthMethod::Method::totp, true, std::nullopt}, "token"}, {}};
        case Case::showRecoveryCodes:
            return Screen::ShowRecoveryCodes{TwoFactorAuthMethod::Method::totp,
                                             TwoFactorRecoveryCodesList({TwoFactorRecoveryCode("c-1")}),
                                             {}};
        default:
            break;
    }
    ADD_FAILURE() << "not a two-factor case in this test: " << name(kind);
    return Screen::welcome();
}

class NavigationHistoryTest : public ::testing::Test {
  protected:
    // The callbacks go in before the first show, so no display or discard is missed by the
    // counters.
    NavigationHistoryTest() {
        history.onDisplay = [this] { ++displays; };
        history.onDiscard = [this](QObject* controller) { discarded.push_back(controller); };
    }

    // The returned pointer stays valid when the vector grows, since the vector moves the owning
    // pointers and not the controllers. A discarded controller also lives on until the test ends,
    // so its counters can still be read.
    FakeController* show(Screen screen) {
        controllers.push_back(std::make_unique<FakeController>());
        history.show(std::move(screen), controllers.back().get());
        return controllers.back().get();
    }
    // Dereferences the current screen, so a test must know that one exists before it calls this or
    // currentController().
    Case current() const { return history.currentScreen()->screen.kind(); }
    QObject* currentController() const { return history.currentScreen()->controller.data(); }

    NavigationHistory history;
    std::vector<std::unique_ptr<FakeController>> controllers;
    // Kept in the order of the calls, because the tests compare the order and not just the set.
    std::vector<QObject*> discarded;
    int displays = 0;
};

// Comparing controller pointers, not just kinds, proves that a move brings back the same
// controller instead of asking for a new one.
TEST_F(NavigationHistoryTest, BackTwiceThenForwardKeepsTheControllersAndResetsOnlyGoingBack) {
    auto* welcome = show(Screen::welcome());
    auto* choice = show(Screen::chooseLogin({AuthMethod::okta, AuthMethod::account}));
    auto* account = show(Screen::accountLogin());
    EXPECT_TRUE(history.isNavigationEnabled());

    history.goBack();
    EXPECT_EQ(currentController(), choice);
    EXPECT_EQ(choice->resets, 1);
    history.goBack();
    EXPECT_EQ(current(), Case::welcome);
    EXPECT_EQ(welcome->resets, 1);
    EXPECT_TRUE(history.backStack().empty());
    // The next screen to go forward to is last: the first step back pushed the account login, the
    // second the choice.
    EXPECT_EQ(kinds(history.forwardStack()), (std::vector{Case::accountLogin, Case::chooseLogin}));
    // Welcome never shows the controls, though forward history exists.
    EXPECT_FALSE(history.isNavigationEnabled());
    // These two follow the stacks alone, so forward can be enabled while the controls as a whole
    // are hidden.
    EXPECT_FALSE(history.backEnabled());
    EXPECT_TRUE(history.forwardEnabled());

    history.goForward();
    EXPECT_EQ(currentController(), choice);
    EXPECT_EQ(choice->resets, 1) << "going forward resets nothing";
    EXPECT_EQ(kinds(history.backStack()), std::vector{Case::welcome});
    EXPECT_EQ(kinds(history.forwardStack()), std::vector{Case::accountLogin});
    history.goForward();
    EXPECT_EQ(currentController(), account);
    EXPECT_EQ(account->resets, 0);
    EXPECT_TRUE(discarded.empty());
    // Three shows, two moves back and two forward each display once: 3 + 2 + 2 = 7.
    EXPECT_EQ(displays, 7);
}

TEST_F(NavigationHistoryTest, BackFromATwoFactorScreenToAccountLoginDropsIt) {
    show(Screen::welcome());
    auto* account = show(Screen::accountLogin());
    EXPECT_TRUE(history.isNavigationEnabled());
    EXPECT_TRUE(history.backEnabled());
    EXPECT_FALSE(history.forwardEnabled());
    auto* code = show(twoFactor(Case::verifyCode));

    history.goBack();
    EXPECT_EQ(currentController(), account);
    EXPECT_EQ(account->resets, 1);
    // The code screen is discarded instead of moving to the forward stack, so the member cannot go
    // forward into a two-factor step after returning to the sign-in.
    EXPECT_TRUE(history.forwardStack().empty());
    EXPECT_FALSE(history.forwardEnabled());
    EXPECT_EQ(discarded, std::vector<QObject*>{code});
}

TEST_F(NavigationHistoryTest, PopToLastLoginScreenDiscardsTheTwoFactorScreens) {
    show(Screen::welcome());
    auto* account = show(Screen::accountLogin());
    auto* code = show(twoFactor(Case::verifyCode));
    auto* alert = show(twoFactor(Case::showAlert));
    auto* recovery = show(twoFactor(Case::enterRecoveryCode));
    EXPECT_EQ(kinds(history.backStack()),
              (std::vector{Case::welcome, Case::accountLogin, Case::verifyCode, Case::showAlert}));

    history.popToLastLoginScreen();
    EXPECT_EQ(currentController(), account);
    EXPECT_EQ(account->resets, 1);
    EXPECT_EQ(kinds(history.backStack()), std::vector{Case::welcome});
    // The back stack is unwound newest first, alert and then code, and the screen that was current
    // goes last. The account login is kept and becomes current, which leaves welcome alone behind
    // it.
    EXPECT_EQ(discarded, (std::vector<QObject*>{alert, code, recovery}));
    EXPECT_FALSE(history.shouldCenter());
}

// Going back from one two-factor screen to another keeps the one left as a forward entry, unlike
// going back to a sign-in screen. The pop then discards the current alert and the code screen
// behind it, which makes two, and finds no sign-in screen to stop at.
TEST_F(NavigationHistoryTest, PopWithOnlyTwoFactorScreensBehindLeavesNoScreen) {
    show(twoFactor(Case::verifyCode));
    show(twoFactor(Case::showAlert));
    show(twoFactor(Case::enterRecoveryCode));
    history.goBack();  // a forward entry stays where it is
    history.popToLastLoginScreen();
    EXPECT_FALSE(history.currentScreen());
    EXPECT_TRUE(history.backStack().empty());
    EXPECT_EQ(kinds(history.forwardStack()), std::vector{Case::enterRecoveryCode});
    EXPECT_EQ(discarded.size(), 2u);
    EXPECT_FALSE(history.isNavigationEnabled());
}

TEST_F(NavigationHistoryTest, MovesWithEmptyStacksChangeNothing) {
    history.goBack();
    history.goForward();
    history.popToLastLoginScreen();  // no screen before or after: displays the emptiness once
    EXPECT_FALSE(history.currentScreen());
    show(Screen::welcome());
    // Read here instead of assumed to be zero, because the pop and the show above have already
    // displayed.
    const int before = displays;
    history.goBack();
    history.goForward();
    EXPECT_EQ(displays, before);
    EXPECT_EQ(current(), Case::welcome);
}

// The flag describes the latest move: it is true when no screen was current just before it. After
// the reset nothing is current, so the next show centres again.
TEST_F(NavigationHistoryTest, OnlyAMoveFromNoScreenCentres) {
    show(Screen::welcome());
    EXPECT_TRUE(history.shouldCenter());
    show(Screen::accountLogin());
    EXPECT_FALSE(history.shouldCenter());
    history.goBack();
    EXPECT_FALSE(history.shouldCenter());
    history.reset();
    EXPECT_FALSE(history.shouldCenter()) << "a screen was current before the reset";
    EXPECT_FALSE(history.currentScreen());
    EXPECT_TRUE(history.forwardStack().empty());
    // One was current and the other lay in the forward stack, so a reset has to release both.
    EXPECT_EQ(discarded.size(), 2u);
    show(Screen::accountLogin());
    EXPECT_TRUE(history.shouldCenter());
}

TEST_F(NavigationHistoryTest, ShowEmptiesTheForwardStackAndClearingHistoryTheBackStack) {
    auto* welcome = show(Screen::welcome());
    auto* account = show(Screen::accountLogin());
    // Puts the account login in the forward stack, where the next show discards it.
    history.goBack();
    show(Screen::chooseLogin({}));
    EXPECT_EQ(discarded, std::vector<QObject*>{account});
    show(Screen::googleLogin(false));
    history.show(Screen::oktaLogin(true), nullptr, /*clearingHistory=*/true);
    // The old entries go first and the screen being left is pushed afterwards, so the Google login
    // remains. Discards are then account, welcome and choice, three in all, with the back stack
    // emptied oldest first.
    EXPECT_EQ(kinds(history.backStack()), std::vector{Case::googleLogin});
    EXPECT_EQ(discarded.size(), 3u);
    EXPECT_EQ(discarded[1], welcome);
}

// The answer depends on the current screen: none without a screen, a request passed to the
// controller on the recovery codes, and a plain close on welcome.
TEST_F(NavigationHistoryTest, TheCloseButtonOnlyAsksTheRecoveryCodesScreen) {
    EXPECT_EQ(history.closeButtonPressed(), NavigationHistory::CloseButtonAction::none);
    auto* codes = show(twoFactor(Case::showRecoveryCodes));
    EXPECT_EQ(history.closeButtonPressed(), NavigationHistory::CloseButtonAction::closeRequested);
    EXPECT_EQ(codes->closeRequests, 1);
    auto* welcome = show(Screen::welcome());
    EXPECT_EQ(history.closeButtonPressed(), NavigationHistory::CloseButtonAction::close);
    EXPECT_EQ(welcome->closeRequests, 0);
    // Still one, since the codes screen is no longer current and the second press must not reach
    // it.
    EXPECT_EQ(codes->closeRequests, 1);
}

// A screen can have a null controller, so going back to it must skip the reset call instead of
// following the pointer.
TEST_F(NavigationHistoryTest, AScreenNobodyAnsweredStaysInTheHistory) {
    history.show(Screen::welcome(), nullptr);
    show(Screen::accountLogin());
    history.goBack();
    ASSERT_TRUE(history.currentScreen());
    EXPECT_EQ(current(), Case::welcome);
    EXPECT_EQ(currentController(), nullptr);
    EXPECT_EQ(history.currentScreen()->navigationController(), nullptr);
    // A controller deleted behind the history's back is seen as none.
    history.goForward();
    // This is the account login's controller, deleted while its screen is current. The move back
    // and the move forward must both cope with the dead entry, which keeps its place in the
    // history.
    controllers.back().reset();
    history.goBack();
    history.goForward();
    EXPECT_EQ(currentController(), nullptr);
    EXPECT_EQ(current(), Case::accountLogin);
}

// Every case's size and whether it shows the controls.
TEST(ScreenTest, SizesControlsAndTwoFactorCases) {
    // An empty height means the screen prescribes none and leaves it to the content.
    struct Row {
        Screen screen;
        int width;
        std::optional<int> height;
        bool navigation;
        bool twoFactor;
    };
    // The order matters: a row's index must equal the numeric value of its case, which the loop
    // checks. A case inserted in the middle needs its row at the same place.
    const std::vector<Row> rows{
        {Screen::chooseLogin({}), 500, 350, true, false},
        {Screen::googleLogin(true), 500, 350, true, false},
        {Screen::azureADLogin(false), 500, 350, true, false},
        {Screen::oktaLogin(false), 500, 350, true, false},
        {Screen::ChooseSetupMethod{"t", "s", {}}, 500, 350, true, true},
        {Screen::EnableSMS{}, 500, 350, true, true},
        {twoFactor(Case::verifyCode), 500, 350, true, true},
        {twoFactor(Case::showRecoveryCodes), 500, 350, false, true},
        {twoFactor(Case::showAlert), 500, std::nullopt, false, true},
        {Screen::SuggestTOTPApp{}, 500, 350, true, true},
        {Screen::ScanQRCode{TwoFactorActivationKey("key"), {}}, 500, 350, true, true},
        {twoFactor(Case::enterRecoveryCode), 500, 350, true, true},
        {Screen::welcome(), 500, 350, false, false},
        {Screen::accountLogin(), 500, 350, true, false},
        {Screen::vpnProfile(), 770, std::nullopt, false, false},
    };
    ASSERT_EQ(rows.size(), 15u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Names the case in a failure message, as the expectations below are shared by the whole
        // table.
        SCOPED_TRACE(name(row.screen.kind()));
        EXPECT_EQ(static_cast<std::size_t>(row.screen.kind()), i);
        EXPECT_EQ(row.screen.preferredWidth(), row.width);
        EXPECT_EQ(row.screen.preferredHeight(), row.height);
        EXPECT_EQ(row.screen.allowsNavigation(), row.navigation);
        EXPECT_EQ(row.screen.isTwoFactor(), row.twoFactor);
    }
}

}  // namespace
}  // namespace orbis
