// The sign-in screens as the onboarding window shows them, in their states, compared with the
// committed references.
#include <filesystem>

#include <QPushButton>

#include <gtest/gtest.h>

#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"
#include "Common/Views/TextInput/SecureTextInput.h"
#include "Core/NotificationNames.h"
#include "Onboarding/AccountLoginViewController.h"
#include "Onboarding/PermissionWindowController.h"
#include "Onboarding/SocialLoginViewController.h"
#include "Onboarding/VPNProfileViewController.h"
#include "Onboarding/WelcomeViewController.h"
#include "SignInScreensFixture.h"
#include "screenshots/Screenshots.h"

namespace orbis {
namespace {

using namespace orbis::testing;

// Every comparison in this suite passes this one list through matches(), so all its references are
// judged under the same font requirement.
const std::vector<screenshots::RequiredFont> kSignInFonts{{"Inter", "fonts-inter"},
                                                          {"Inter Display", "fonts-inter"}};

class SignInScreenshotTest : public SignInScreensTest {
  protected:
    SignInScreenshotTest() {
        // The organization id is stored before a test calls start(), so the window and its screens
        // are built with the setting already in place.
        defaults.set(AppSettings::Key::organizationId, std::string("acme-corporation"));
    }
    ::testing::AssertionResult matches(QWidget& widget, const char* file) {
        // Fades are settled before the comparison, so that the picture does not depend on how far
        // an animation has got.
        settleFades();
        return screenshots::widgetMatchesReference(
            widget, std::filesystem::path(ORBIS_ONBOARDING_REFERENCES) / file, kSignInFonts);
    }
};

TEST_F(SignInScreenshotTest, Welcome) {
    start();
    auto& welcome = *screen<WelcomeViewController>();
    EXPECT_TRUE(matches(welcome, "WelcomeEmpty.png"));

    // The refusal has to be queued before Return is pressed, because the key press sends the
    // request that consumes it.
    backend.enqueue("GET", kAuthPath + "/authentication-methods", Answer::error(404, 1001));
    type(*welcome.inputField(), "acme");
    pressReturn(*welcome.inputField());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !welcome.isFetching(); }));
    // The field gives up the focus, so a blinking caret cannot make two runs of the same state
    // differ.
    welcome.inputField()->textField()->clearFocus();
    EXPECT_TRUE(matches(welcome, "WelcomeUnknownOrganization.png"));

    // No answer is queued here: this state comes from ending the edit, not from asking the
    // backend.
    type(*welcome.inputField(), " x");
    endEditing(*welcome.inputField());
    EXPECT_TRUE(matches(welcome, "WelcomeInvalidIdentifier.png"));
}

TEST_F(SignInScreenshotTest, PasswordSignIn) {
    start();
    coordinator->showLogin(AuthMethod::account, false);
    auto& login = *screen<AccountLoginViewController>();
    EXPECT_TRUE(matches(login, "AccountLoginEmpty.png"));

    backend.enqueue("POST", kAuthPath + "/tokens", Answer::error(401, 1002));
    type(*login.emailInputField(), "ada@example.org");
    endEditing(*login.emailInputField());
    type(*login.passwordInputField(), "secret");
    pressReturn(*login.passwordInputField());
    // The inputs are off while the sign-in runs, so an enabled field means that the refusal has
    // been handled.
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return login.emailInputField()->textField()->isEnabled(); }));
    login.passwordInputField()->textField()->clearFocus();
    EXPECT_TRUE(matches(login, "AccountLoginRefused.png"));

    // Typed as the member does: the edit answers the refusal, and the hint stands clear of the
    // password field.
    login.emailInputField()->textField()->clear();
    type(*login.emailInputField(), "ada@example");
    endEditing(*login.emailInputField());
    EXPECT_TRUE(matches(login, "AccountLoginInvalidEmail.png"));
}

TEST_F(SignInScreenshotTest, BrowserSignIn) {
    start();
    coordinator->showLogin(AuthMethod::google, false);
    EXPECT_TRUE(matches(*screen<SocialLoginViewController>(), "GoogleLoginIdle.png"));

    // A forced login sends its POST as soon as the screen is shown, so the answer must be waiting
    // before showLogin() is called.
    backend.enqueue("POST", kAuthPath + "/tokens/oauth",
                    Answer::json(R"({"auth_code":"c-1","redirect_url":"https://idp.example.org/sso"})"));
    coordinator->showLogin(AuthMethod::okta, true);
    auto& okta = *screen<SocialLoginViewController>();
    // The activation posted next plays the member coming back from the browser, so the browser
    // must have been opened first.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !workspace.opened.empty(); }));
    center.post(NotificationName::appDidBecomeActive);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return okta.loginIssueButton()->isVisible(); }));
    okta.progressIndicator().hide();  // a still spinner for the picture
    // The sign-in button is hidden while an attempt runs, and the picture must show that state
    // even with the indicator taken away.
    okta.signInButton()->setVisible(false);
    EXPECT_TRUE(matches(okta, "OktaLoginPendingHint.png"));
    // No poll answer was queued, so this attempt would not finish by itself; cancelling keeps it
    // from being left open at the end of the test.
    authenticator->cancel();
}

TEST_F(SignInScreenshotTest, PermissionScreens) {
    start();
    coordinator->showVPNProfile();
    EXPECT_TRUE(matches(*window().contentView(), "VPNProfile.png"));
    // The keychain notice in its own window.
    PermissionKeychainNotice notice;
    notice.show({});
    // The reference covers the whole notice window, whereas the VPN profile is compared by its
    // content view.
    EXPECT_TRUE(matches(*notice.windowController()->window(), "KeychainAccess.png"));
}

}  // namespace
}  // namespace orbis
