// The browser sign-in screen over the fake backend and the real authenticator (the browser is the
// recording workspace, polls run on the manual clock): when the sign-in starts, the hint when the
// member comes back unfinished and its cancel, failures, success and the second-factor set-up.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Common/Views/AlertDialog.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/ImageLayerView.h"
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"
#include "Common/Views/Spinner.h"
#include "Core/NotificationNames.h"
#include "Onboarding/SocialLoginViewController.h"
#include "Shared/Localization.h"
#include "SignInScreensFixture.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using namespace std::chrono_literals;
using Case = Screen::Case;

// One path serves both halves of the browser sign-in: a POST starts it and GET requests poll for
// its result. The fake backend keeps them apart by the HTTP method.
const std::string kOAuthPath = kAuthPath + "/tokens/oauth";
// The redirect address is what the recording workspace must be asked to open, so the tests can
// wait for it in workspace.opened.
const std::string kStartAnswer = R"({"auth_code":"c-1","redirect_url":"https://idp.example.org/sso"})";

// Searches the application's top-level widgets, since an alert is a window of its own and not a
// child of the screen. Hidden alerts are passed over, and null means that none is showing.
AlertDialog* openAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* alert = dynamic_cast<AlertDialog*>(widget);
        if (alert && alert->isVisible()) return alert;
    }
    return nullptr;
}

class SocialLoginTest : public SignInScreensTest {
  protected:
    SocialLoginTest() {
        defaults.set(AppSettings::Key::organizationId, std::string("acme"));
        start();
        // Opening the window may record events of its own. They are dropped here, so each test
        // compares just the events of its sign-in.
        takeEvents();
    }
    ~SocialLoginTest() override {
        // A failing sign-in leaves its alert open. It is dismissed here, because the list of
        // top-level widgets is shared by the whole process and the next test's openAlert() would
        // find it.
        if (AlertDialog* alert = openAlert()) alert->reject();
        deletePostponed();
    }
    SocialLoginViewController& show(AuthMethod method, bool forceLogin) {
        coordinator->showLogin(method, forceLogin);
        // The local variable hides the inherited method of the same name, hence the explicit this.
        // The method returns a value, so the check has to be an EXPECT; ASSERT macros need a void
        // function.
        auto* screen = this->screen<SocialLoginViewController>();
        EXPECT_NE(screen, nullptr);
        return *screen;
    }
    std::size_t starts() const { return backend.requests("POST", kOAuthPath).size(); }
    std::size_t polls() const { return backend.requests("GET", kOAuthPath).size(); }
    // Waits for the browser to open, then lets one poll go out.
    void poll() {
        // An opened browser shows that the start request was answered. The helper returns void so
        // that it can use ASSERT macros.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return !workspace.opened.empty(); }));
        // The poll waits 2 s (the inputs' fades may wait too).
        ASSERT_TRUE(platform::testing::waitUntil([&] {
            // The 2 s delay must be pending before the clock moves: advancing earlier would spend
            // the time with no poll to fire. Other delays may be in the list, so it is searched
            // rather than compared as a whole.
            const auto delays = scheduler.pendingDelays();
            return std::find(delays.begin(), delays.end(), platform::Duration(2000ms)) != delays.end();
        }));
        // Counting from the present number lets a test poll more than once. With none sent so far,
        // the wait below ends at exactly 1.
        const auto before = polls();
        scheduler.advance(2000ms);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return polls() == before + 1; }));
    }
    // A running attempt shows the spinner in place of the button, so both are checked. The spinner
    // pointer is tested first because it can be null when nothing is running.
    static bool spinning(SocialLoginViewController& screen) {
        return screen.progressIndicator().spinner() && screen.progressIndicator().spinner()->isVisible() &&
               !screen.signInButton()->isVisible();
    }
    static bool hintShown(SocialLoginViewController& screen) {
        return screen.loginIssueText()->isVisible() && screen.loginIssueButton()->isVisible();
    }
};

TEST_F(SocialLoginTest, EachMethodHasItsLook) {
    struct Row {
        AuthMethod method;
        const char* image;
        const char* description;
        const char* title;
    };
    // The three screens are shown one after the other in the same window, so each later row also
    // covers the replacement of an earlier screen.
    for (const Row& row : {Row{AuthMethod::google, "GoogleLoginImage",
                               "Your organization uses Google to sign in", "sign_in_with_google"},
                           Row{AuthMethod::azureAD, "AzureADLoginImage",
                               "Your organization uses Azure AD to sign in", "sign_in_with_azure_ad"},
                           Row{AuthMethod::okta, "OktaLoginImage", "Your organization uses Okta to sign in",
                               "sign_in_with_okta"}}) {
        SCOPED_TRACE(row.image);
        SocialLoginViewController& screen = show(row.method, false);
        EXPECT_EQ(screen.imageName, row.image);
        // One pixel at (130, 210) is compared with the same pixel of the named image, which tells
        // the pictures apart without comparing them whole.
        EXPECT_EQ(screen.sideImage()->image()->pixelColor(130, 210),
                  imageNamed(row.image)->pixelColor(130, 210));
        EXPECT_EQ(screen.signInText()->text(), "acme");
        EXPECT_EQ(screen.descriptionText()->plainText(), row.description);
        EXPECT_EQ(screen.signInButton()->title(), QString::fromStdString(localized(row.title)));
        // Google's button has a dark grey title, (90, 90, 90); the other two have white ones.
        EXPECT_EQ(screen.signInButton()->titleColor,
                  row.method == AuthMethod::google ? QColor(90, 90, 90) : QColor(Qt::white));
        EXPECT_FALSE(screen.loginIssueText()->isVisible());
        EXPECT_FALSE(screen.loginIssueButton()->isVisible());
    }
    EXPECT_EQ(starts(), 0u) << "without forceLogin nothing starts by itself";
}

TEST_F(SocialLoginTest, ForcedSignInStartsAtOnce) {
    backend.enqueue("POST", kOAuthPath, Answer::json(kStartAnswer));
    SocialLoginViewController& screen = show(AuthMethod::okta, true);
    // Checked with no wait in between: the spinner must already be there when showLogin() returns,
    // before the backend has answered.
    EXPECT_TRUE(spinning(screen));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !workspace.opened.empty(); }));
    // Comparing the whole list also proves that the browser was opened once and not twice.
    EXPECT_EQ(workspace.opened, std::vector<QUrl>{QUrl("https://idp.example.org/sso")});
    EXPECT_EQ(backend.requests("POST", kOAuthPath)[0].formFields().find("method")->second, "okta");
}

TEST_F(SocialLoginTest, ComingBackUnfinishedOffersACancelThatEndsTheAttemptQuietly) {
    backend.enqueue("POST", kOAuthPath, Answer::json(kStartAnswer));
    SocialLoginViewController& screen = show(AuthMethod::google, false);
    center.post(NotificationName::appDidBecomeActive);  // not observed while idle
    // Draining the queue gives a wrongly observed notification the chance to show its hint before
    // the check that there is none.
    platform::testing::drainMainQueue();
    EXPECT_FALSE(hintShown(screen));

    QTest::mouseClick(screen.signInButton(), Qt::LeftButton);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !workspace.opened.empty(); }));
    EXPECT_TRUE(spinning(screen));
    EXPECT_TRUE(screen.isObservingAppActivation());
    center.post(NotificationName::appDidBecomeActive);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return hintShown(screen); }));

    QTest::mouseClick(screen.loginIssueButton(), Qt::LeftButton);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !spinning(screen); }));
    EXPECT_FALSE(hintShown(screen));
    EXPECT_FALSE(screen.isObservingAppActivation());
    EXPECT_TRUE(screen.signInButton()->isVisible());
    // An alert could still arrive on a later turn of the queue, so the queue is emptied before its
    // absence is checked.
    platform::testing::drainMainQueue();
    EXPECT_EQ(openAlert(), nullptr);
    // Quiet concerns the alert alone: a cancelled attempt is still recorded as an unsuccessful
    // login.
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{"Login", "Login with Google", "Login unsucessful"}}));

    // A new attempt is possible.
    backend.enqueue("POST", kOAuthPath, Answer::json(kStartAnswer));
    QTest::mouseClick(screen.signInButton(), Qt::LeftButton);
    // The count includes the first attempt, so 2 means that the cancelled one left nothing behind
    // that blocks a restart.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return starts() == 2; }));
    EXPECT_TRUE(spinning(screen));
}

TEST_F(SocialLoginTest, AnotherFailureShowsACriticalAlert) {
    // Refusing the start request ends the attempt before any browser opens, so this test needs no
    // poll.
    backend.enqueue("POST", kOAuthPath, Answer::error(400, 1023));
    SocialLoginViewController& screen = show(AuthMethod::azureAD, false);
    QTest::mouseClick(screen.signInButton(), Qt::LeftButton);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return openAlert() != nullptr; }));
    AlertDialog* alert = openAlert();
    EXPECT_EQ(alert->messageText(), "We couldn't sign you in");
    EXPECT_EQ(alert->informativeText(), QString::fromStdString(localized("API_1023")));
    EXPECT_EQ(alert->alertStyle(), AlertStyle::critical);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), QString::fromStdString(localized("close")));
    EXPECT_FALSE(spinning(screen));
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{"Login", "Login with Azure AD", "Login unsucessful"}}));
}

TEST_F(SocialLoginTest, OktaSuccessMovesOnToTheVPNProfile) {
    backend.enqueue("POST", kOAuthPath, Answer::json(kStartAnswer));
    backend.enqueue("GET", kOAuthPath, Answer::json(R"({"token":"access-1","renew_token":"renew-1"})"));
    // The member's answers are set up before the poll, because a token in the poll's answer
    // carries the sign-in straight on to the member.
    scriptMember();
    show(AuthMethod::okta, true);
    poll();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::vpnProfile; }));
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{"Login", "Login with Okta", "Login successful"}}));
    EXPECT_TRUE(users.currentUser().has_value());
}

TEST_F(SocialLoginTest, ASecondFactorSetUpReturnsToTheSignInScreenWithoutAnEvent) {
    backend.enqueue("POST", kOAuthPath, Answer::json(kStartAnswer));
    // The poll is refused with a set-up token in a header, which turns the sign-in into a
    // second-factor set-up instead of a failure.
    backend.enqueue("GET", kOAuthPath, Answer::error(401, 1042).withHeader("x-2fa-setup-token", "setup-1"));
    SocialLoginViewController& screen = show(AuthMethod::okta, true);
    poll();
    // The fixture's set-up flow holds the resolver in seal once it has been asked to run, and the
    // test then plays the flow's part by hand.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return setupFlow->seal.has_value(); }));
    // Another screen is put in front first; otherwise the return to the Okta screen could not be
    // told from never having left it.
    window().show(Screen(Screen::SuggestTOTPApp{}), false);
    setupFlow->seal->fulfill();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::oktaLogin; }));
    // The pointer comparison shows that the existing screen came back, not a new one of the same
    // kind.
    EXPECT_EQ(this->screen<SocialLoginViewController>(), &screen);
    EXPECT_FALSE(spinning(screen));
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(SocialLoginTest, ComingBackToTheScreenOnlyRemovesTheSpinner) {
    backend.enqueue("POST", kOAuthPath, Answer::json(kStartAnswer));
    SocialLoginViewController& screen = show(AuthMethod::google, true);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !workspace.opened.empty(); }));
    // resetState() changes what the screen shows and leaves the attempt alone, so the spinner goes
    // while the activation observer stays until the cancel below.
    screen.resetState();
    EXPECT_FALSE(spinning(screen));
    EXPECT_TRUE(screen.isObservingAppActivation()) << "the sign-in itself goes on";
    authenticator->cancel();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !screen.isObservingAppActivation(); }));
}

}  // namespace
}  // namespace orbis
