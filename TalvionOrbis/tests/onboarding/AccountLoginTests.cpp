// The password sign-in screen over the fake backend and the real authenticator: the e-mail check
// and when it runs, the button's state, refused credentials, transport failures, success, the
// second-factor set-up that sends the member back, and the forgot-password link.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/TextInput/SecureTextInput.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Onboarding/AccountLoginViewController.h"
#include "Shared/Localization.h"
#include "SignInScreensFixture.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using Case = Screen::Case;

// The sign-in call posts to this path. Tests queue their answers under it and read the sent
// requests back from it.
const std::string kTokensPath = kAuthPath + "/tokens";
// Has spaces before, inside and after, so a password that was trimmed on its way to the backend
// would no longer equal this text.
constexpr const char* kPassword = " pa ss ";

class AccountLoginTest : public SignInScreensTest {
  protected:
    // The organization is stored before the coordinator builds the screen, because the title and
    // the sent body both carry "acme". Taking the events at the end throws away what the start-up
    // recorded, so tests can compare the whole event list with just their own.
    AccountLoginTest() {
        defaults.set(AppSettings::Key::organizationId, std::string("acme"));
        start();
        coordinator->showLoginOptions({AuthMethod::account});
        screen_ = screen<AccountLoginViewController>();
        takeEvents();
    }
    AccountLoginViewController& login() { return *screen_; }
    TextInput& email() { return *screen_->emailInputField(); }
    TextInput& password() { return *screen_->passwordInputField(); }
    bool buttonEnabled() { return screen_->signInButton()->isEnabled(); }
    // Fades are settled first, because a hint on its way out can still be visible. No tooltip, a
    // hidden one, one being dismissed or one with another text all count as not shown.
    bool emailTooltipShown() {
        settleFades();
        TooltipView* tooltip = email().tooltip();
        return tooltip && tooltip->isVisible() && !tooltip->dismissIsInProgress() &&
               tooltip->errorMessageView()->messageLabel()->plainText() ==
                   "Please enter a valid email address";
    }
    QString banner() { return screen_->errorView()->errorMessageView()->messageLabel()->plainText(); }
    void fill(const QString& address, const QString& secret = kPassword) {
        type(email(), address);
        endEditing(email());
        type(password(), secret);
    }
    // Idle means that the screen has been left or that the address input is unlocked again. Call
    // it after starting a sign-in, which locks the inputs at once; before that it returns
    // immediately. A timeout is a fatal failure that leaves only this helper, so the caller's
    // later checks still run.
    void waitUntilIdle() {
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return current() != Case::accountLogin || email().textField()->isEnabled(); }));
    }

    // Not owned here. The second-factor test relies on this being the same object when the member
    // comes back.
    AccountLoginViewController* screen_ = nullptr;
};

TEST_F(AccountLoginTest, ScreenAsBuilt) {
    ASSERT_NE(screen_, nullptr);
    EXPECT_EQ(login().signInText()->text(), "acme");
    EXPECT_EQ(login().descriptionText()->text(), "Enter your credentials to sign in");
    EXPECT_EQ(login().signInButton()->title(), "Sign in");
    EXPECT_EQ(email().textField()->placeholder(), "Email");
    EXPECT_EQ(password().textField()->placeholder(), "Password");
    EXPECT_EQ(password().textField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(buttonEnabled());
    EXPECT_FALSE(login().errorView()->isVisible());
    // With a single method there is no choice to make, so the way back leads straight to the
    // welcome screen.
    EXPECT_EQ(kinds(window().history().backStack()), std::vector<Case>{Case::welcome});
}

TEST_F(AccountLoginTest, ATrimmedAddressAndTheUntrimmedPasswordAreSent) {
    // The answer is queued before anything is typed, so it is ready whenever the request arrives.
    backend.enqueue("POST", kTokensPath, Answer::json(R"({"token":"access-1","renew_token":"renew-1"})"));
    scriptMember();
    fill(" user@example.com ");
    EXPECT_EQ(email().textField()->text(), "user@example.com");
    EXPECT_TRUE(buttonEnabled());

    pressReturn(email());  // Return in the address does not sign in
    // A request that was wrongly started would be posted work. Running the queue first gives it
    // the chance to appear before its absence is checked.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(backend.requests("POST", kTokensPath).empty());

    pressReturn(password());
    // Checked directly after the key press with no waiting: the lock has to be in place before the
    // answer comes, or a second press could start another sign-in.
    EXPECT_FALSE(email().textField()->isEnabled()) << "inputs locked while signing in";
    EXPECT_FALSE(buttonEnabled());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::vpnProfile; }));
    const auto sent = backend.requests("POST", kTokensPath);
    ASSERT_EQ(sent.size(), 1u);
    // Compared as parsed JSON, so key order and spacing do not matter, while the spaces in the
    // password do.
    EXPECT_EQ(BackendClientKit::Json::parse(sent[0].body),
              (BackendClientKit::Json{
                  {"organization", "acme"}, {"email", "user@example.com"}, {"password", kPassword}}));
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{"Login", "Login with password", "Login successful"}}));
    // Searches for the middle of the password without its outer spaces, so a trimmed copy in the
    // log would be found too.
    EXPECT_EQ(log.count("pa ss"), 0u) << "the password never reaches the log";
}

// The keyboard's path through the screen: address, password, Sign in, then the reset link, which
// shows its ring.
TEST_F(AccountLoginTest, TabGoesThroughTheInputsTheButtonAndTheResetLink) {
    // Both fields are filled because Tab skips a disabled button, and the button is enabled only
    // with a valid address and a password.
    fill("user@example.com");
    email().textField()->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> path{password().textField(), login().signInButton(),
                                     login().forgotPasswordButton()};
    for (QWidget* next : path) {
        // The key goes to whichever widget has the focus now, so each step starts from where the
        // last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    auto* ring = login().forgotPasswordButton()->findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isShown());
}

TEST_F(AccountLoginTest, AnInvalidAddressIsCheckedAgainOnEveryEditAsTyped) {
    // The domain has no dot, so ending the edit marks the address invalid and turns on the check
    // that runs on every edit.
    fill(" user@example");
    EXPECT_EQ(email().currentState(), InputState::invalid);
    EXPECT_TRUE(login().validateEmailRealtime());
    EXPECT_TRUE(emailTooltipShown());
    EXPECT_FALSE(buttonEnabled());
    pressReturn(password());
    platform::testing::drainMainQueue();
    EXPECT_TRUE(backend.requests("POST", kTokensPath).empty());

    // While typing, the text keeps its spaces, and the check ignores those around it.
    email().textField()->setText(" user@example");
    // Typing goes in at the cursor, so it is put after the last character, without selecting
    // anything.
    email().textField()->end(false);
    type(email(), ".co");
    EXPECT_EQ(email().currentState(), InputState::valid);
    EXPECT_FALSE(login().validateEmailRealtime());
    type(email(), "m ");
    EXPECT_EQ(email().textField()->text(), " user@example.com ");
    EXPECT_TRUE(buttonEnabled());

    // What is sent is the address alone.
    pressReturn(password());
    // No answer is queued in this test, so it waits for the request itself and not for a result of
    // the sign-in.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !backend.requests("POST", kTokensPath).empty(); }));
    EXPECT_EQ(email().textField()->text(), "user@example.com");
    EXPECT_EQ(BackendClientKit::Json::parse(backend.requests("POST", kTokensPath)[0].body).at("email"),
              "user@example.com");
}

TEST_F(AccountLoginTest, AddressesTheCheckAcceptsAndRefuses) {
    struct Row {
        QString address;
        bool valid;
    };
    // Letters outside ASCII pass in the local part and in the last label but not in the label
    // before it, so "exämple.com" is refused. Upper case passes anywhere in the domain. A
    // bracketed address needs each number to be at most 255, which rules out 256. The local part
    // of 1000 letters shows that length alone is no reason to refuse.
    const std::vector<Row> rows = {
        {"user@example.com", true},     {"üser@example.com", true},
        {"user@example.cöm", true},     {"user@examplE.com", true},
        {"user@[192.168.0.1]", true},   {"user@exämple.com", false},
        {"user@exAmple.com", true},     {"j.doe@MyCompany.com", true},
        {"ADA@DEMO.EXAMPLE", true},     {"user@example", false},
        {"user.@example.com", false},   {"user@[192.168.0.256]", false},
        {"\"a b\"@example.com", false}, {QString(1000, 'a') + "@example.com", true},
    };
    for (const Row& row : rows) {
        // Cut to 40 characters so that the 1000-letter row does not flood a failure message.
        SCOPED_TRACE(row.address.left(40).toStdString());
        email().textField()->setText(row.address);
        endEditing(email());
        EXPECT_EQ(email().currentState(), row.valid ? InputState::valid : InputState::invalid);
        email().textField()->clear();
        // Back to a fresh check for the next row.
        email().textField()->setText("user@example.com");
        endEditing(email());
        backspace(email());
    }
    // An empty address is not sent.
    email().textField()->clear();
    // With a password present, only the missing address can hold the sign-in back.
    type(password(), "secret");
    QTest::mouseClick(login().signInButton(), Qt::LeftButton);
    // The direct call goes past the button and its disabled state, so signIn() itself has to
    // refuse an empty address.
    login().signIn();
    platform::testing::drainMainQueue();
    EXPECT_TRUE(backend.requests("POST", kTokensPath).empty());
}

TEST_F(AccountLoginTest, RefusedCredentialsTurnBothInputsRedUntilTheNextKeystroke) {
    // The message in the answer contains markup and must not reach the screen: the banner text is
    // looked up by the code, 1002 giving "API_1002".
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1002, "<b>wrong</b>"));
    fill("user@example.com");
    QTest::mouseClick(login().signInButton(), Qt::LeftButton);
    waitUntilIdle();
    EXPECT_EQ(current(), Case::accountLogin);
    EXPECT_EQ(email().currentState(), InputState::invalid);
    EXPECT_EQ(password().currentState(), InputState::invalid);
    EXPECT_EQ(email().border().color, QColor(255, 83, 83));
    EXPECT_TRUE(login().errorView()->isVisible());
    EXPECT_EQ(banner(), QString::fromStdString(localized("API_1002")));
    // The same credentials cannot be sent again. The button comes back with the next edit.
    EXPECT_FALSE(buttonEnabled());
    EXPECT_TRUE(login().resetInputsStateOnType());
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{"Login", "Login with password", "Login unsucessful"}}));

    // One key in the password field is enough to clear both inputs, since the refusal does not say
    // which of them was wrong.
    type(password(), "x");
    EXPECT_EQ(email().currentState(), InputState::valid);
    EXPECT_EQ(password().currentState(), InputState::valid);
    EXPECT_TRUE(buttonEnabled());
    EXPECT_FALSE(login().resetInputsStateOnType());
    EXPECT_FALSE(login().errorView()->isVisible()) << "the edit answers the refusal";
}

// An edit clears the error it answers, and the screen shows one error at a time: the address hint
// replaces a banner, a banner replaces the hint.
TEST_F(AccountLoginTest, AnEditClearsTheErrorAndOneErrorShowsAtATime) {
    backend.enqueue("POST", kTokensPath, Answer::raw("<html>down</html>", 503, "text/html"));
    fill("user@example.com");
    pressReturn(password());
    waitUntilIdle();
    ASSERT_TRUE(login().errorView()->isVisible());
    type(email(), "@");
    EXPECT_FALSE(login().errorView()->isVisible());
    endEditing(email());
    EXPECT_TRUE(emailTooltipShown());

    // Emptied, the field shows no error at all.
    backspace(email(), 20);
    // The 20 backspaces are more than the 17 characters in the field, so it is certainly empty
    // here.
    ASSERT_TRUE(email().textField()->text().isEmpty());
    endEditing(email());
    EXPECT_FALSE(emailTooltipShown());
    EXPECT_EQ(email().currentState(), InputState::valid);

    type(email(), "user@example.com");
    endEditing(email());
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1002));
    // The password typed by fill() is still in its field, so Return can sign in with the corrected
    // address.
    pressReturn(password());
    waitUntilIdle();
    EXPECT_TRUE(login().errorView()->isVisible());
    EXPECT_FALSE(emailTooltipShown());
}

// The address hint sits where it covers no other input: not the password field, not the button.
TEST_F(AccountLoginTest, TheAddressHintCoversNoOtherInput) {
    type(email(), "user@example");
    endEditing(email());
    ASSERT_TRUE(emailTooltipShown());
    const QRect hint = email().tooltip()->geometry();
    // Gives a widget's rectangle in the screen's coordinates. The comparisons need the hint's
    // geometry to be in those coordinates as well.
    const auto frame = [&](QWidget& widget) {
        return QRect(widget.mapTo(&login(), QPoint()), widget.size());
    };
    EXPECT_FALSE(hint.intersects(frame(password()))) << "password field";
    EXPECT_FALSE(hint.intersects(frame(*login().signInButton()))) << "sign-in button";
    // It stays against its own input, on the input's leading edge.
    EXPECT_EQ(hint.left(), frame(email()).left());
    // Rectangles that only touch do not intersect, so the hint is grown by one pixel at the top
    // and bottom. If the input's last row is 99, a hint starting at 100 passes, while one starting
    // at 101 leaves a gap and fails.
    EXPECT_TRUE(hint.adjusted(0, -1, 0, 1).intersects(frame(email())));
}

TEST_F(AccountLoginTest, ATransportFailureShowsItsTextWithoutAnEvent) {
    backend.enqueue("POST", kTokensPath, Answer::raw("<html>down</html>", 503, "text/html"));
    fill("user@example.com");
    pressReturn(password());
    waitUntilIdle();
    EXPECT_TRUE(login().errorView()->isVisible());
    EXPECT_FALSE(banner().isEmpty());
    // Unlike refused credentials, a failed transport says nothing about the inputs: they stay
    // valid, the button stays enabled for another try, and no login event is recorded.
    EXPECT_EQ(email().currentState(), InputState::valid);
    EXPECT_TRUE(buttonEnabled());
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(AccountLoginTest, ASecondFactorSetUpSendsTheMemberBackToSignInAgain) {
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1042).withHeader("x-2fa-setup-token", "setup-1"));
    fill("user@example.com");
    pressReturn(password());
    // The refusal with code 1042 and its token header starts the set-up. Its seal exists from then
    // on, and the test fulfils it to end the set-up.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return setupFlow->seal.has_value(); }));
    // The set-up shows its screens on the window meanwhile.
    window().show(Screen(Screen::SuggestTOTPApp{}), false);
    setupFlow->seal->fulfill();
    // Because another screen was shown in between, this wait ends on the actual return and cannot
    // pass at once.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::accountLogin; }));
    // The existing screen is reused rather than built anew, so its fields have to be emptied and
    // unlocked, as checked next.
    EXPECT_EQ(screen<AccountLoginViewController>(), screen_);
    EXPECT_EQ(email().textField()->text(), "");
    EXPECT_EQ(password().textField()->text(), "");
    EXPECT_TRUE(email().textField()->isEnabled());
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(AccountLoginTest, TheForgotPasswordLinkFollowsTheStoredEnvironment) {
    struct Row {
        const char* stored;
        std::vector<QUrl> opened;
    };
    const std::vector<Row> rows = {
        {"prod", {QUrl(QString::fromStdString(kProdPanel + "/forgot-password"))}},
        {"test", {QUrl(QString::fromStdString(kTestPanel + "/forgot-password"))}},
        {"staging", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        // Cleared for each row, so that "staging", a value with no panel of its own, is seen to
        // open nothing.
        workspace.opened.clear();
        // Changed while the screen stays open: the link has to read the stored value at each
        // press, not once when the screen is built.
        defaults.set(AppSettings::Key::environment, std::string(row.stored));
        QTest::mouseClick(login().forgotPasswordButton(), Qt::LeftButton);
        EXPECT_EQ(workspace.opened, row.opened);
    }
    // No panel address set: nothing to open.
    const BackendHosts bare({"https://a.example", "https://b.example", "https://c.example"},
                            {"https://a.example", "https://b.example", "https://c.example"});
    EXPECT_EQ(AccountLoginViewController::forgotPasswordUrl(bare, Environment::prod), std::nullopt);
}

}  // namespace
}  // namespace orbis
