// The two-factor flows as the application runs them: the real authenticator, two-factor service,
// sign-in and set-up flows and the two-factor coordinator, over the loopback fake backend, with the
// onboarding window open (sign-in) or without any window (set-up from the account).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <QClipboard>
#include <QTimer>

#include "2FA/Alert/TwoFactorAlertViewController.h"
#include "2FA/Choose2FAMethod/Choose2FAMethodViewController.h"
#include "2FA/Choose2FAMethod/TwoFactorMethodView.h"
#include "2FA/RecoveryCodes/RecoveryCodesViewController.h"
#include "2FA/SMS/EnterPhoneNumberViewController.h"
#include "2FA/Setup2FAFlow.h"
#include "2FA/TOTP/QR/QRCodeViewController.h"
#include "2FA/TOTP/SuggestTOTPApp/SuggestTOTPAppViewController.h"
#include "2FA/TwoFactorCoordinator.h"
#include "2FA/TwoFactorScreensFactory.h"
#include "2FA/VerifyCodeViewController.h"
#include "AccessibleNames.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/NavigationControls.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/PhoneInput.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/TextInput/SecureTextInput.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "FocusOrder.h"
#include "Onboarding/AccountLoginViewController.h"
#include "Onboarding/ChooseLoginViewController.h"
#include "Onboarding/SocialLoginViewController.h"
#include "Onboarding/VPNProfileViewController.h"
#include "Onboarding/WelcomeViewController.h"
#include "Shared/API/TwoFactorServiceError.h"
#include "Shared/Localization.h"
#include "SignInScreensFixture.h"
#include "TextFit.h"
#include "screenshots/Screenshots.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using Case = Screen::Case;
using Method = TwoFactorAuthMethod::Method;

// Two steps post to this path: the password sign-in, and the check of the second-factor code,
// whose form adds 2fa_token, code and method. Answers queued for it are therefore used up in the
// order of the steps.
const std::string kTokensPath = kAuthPath + "/tokens";
// Takes the phone number, both for the first text message and for a resend.
const std::string kSMSVerificationPath = kApiPath + "/users/current/2fa/sms/verification";
// A POST with the code activates the text-message method, and a DELETE removes it.
const std::string kSMSPath = kApiPath + "/users/current/2fa/sms";
const std::string kTOTPPath = kApiPath + "/users/current/2fa/totp";
// A GET fetches the key behind the QR code; the activation POST to kTOTPPath later sends the same
// key back with the member's code.
const std::string kTOTPKeyPath = kApiPath + "/users/current/2fa/totp/token";

const std::vector<screenshots::RequiredFont> kFlowFonts{{"Inter", "fonts-inter"},
                                                        {"Inter Display", "fonts-inter"}};

// Gives the localized text as a std::string, the type that the headline and title comparisons
// below use.
std::string loc(const char* key) {
    return localized(key);
}

// Puts `text` on the clipboard and pastes it into the first empty box.
void pasteInto(CodeInput& input, const QString& text) {
    // Focus goes to the input first, and the paste is then sent to whichever widget holds it,
    // because the key press must reach an inner box and not the container.
    input.focus();
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
}

// Runs `answer` with the modal widget once one is open (polled from the modal call's own event
// loop), so a test can act inside a blocking modal loop.
void whenModalOpens(std::function<void(QWidget&)> answer) {
    auto* poll = new QTimer();
    poll->setInterval(5);
    // The timer is also the connection's context object, so the callback goes away with it. Each
    // tick returns early until a modal widget is both active and visible.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // Stopping before the answer runs keeps a later tick from answering twice if the answer
        // itself spins the event loop. The timer is deleted later because this code runs inside
        // its own signal.
        poll->stop();
        poll->deleteLater();
        answer(*modal);
    });
    poll->start();
}

struct CoordinatorRecorder final : TwoFactorCoordinatorDelegate {
    // Counts the calls instead of keeping a flag, because closing a finished flow tells the
    // delegate twice and the tests check that number.
    void twoFactorCoordinatorDidFinish() override { ++finishes; }
    int finishes = 0;
};

// Gives the case of an error when it has the type E, and nothing when it is null or of another
// type. A removal answered with a 503 page, for example, gives nothing for TwoFactorServiceError
// although the promise is rejected.
template <typename E>
std::optional<typename E::Case> errorCase(const ErrorPtr& error) {
    auto typed = std::dynamic_pointer_cast<const E>(error);
    if (!typed) return std::nullopt;
    return typed->kind();
}

// Puts the real two-factor objects on top of the sign-in fixture. The coordinator shows the
// screens, the set-up and sign-in flows drive it, the service joins the two flows, and the
// authenticator reaches them through the service. Tests queue backend answers, act on the screens,
// and then look at the promise, the recorded events and the counters.
class TwoFactorFlowsTest : public SignInScreensTest {
  protected:
    TwoFactorFlowsTest() {
        defaults.set(AppSettings::Key::organizationId, std::string("acme"));
        TwoFactorScreenServices services;
        // The code screen's countdown runs on the manual scheduler, so a test can move past it
        // without waiting.
        services.scheduler = &scheduler;
        // The fixed region decides the dialling prefix whatever machine runs the tests: the typed
        // 7700900123 is sent as +447700900123.
        services.currentRegion = QString("GB");
        twoFactor = std::make_shared<TwoFactorCoordinator>(*session, *organizations, services);
        twoFactor->delegate = recorder;
        // Counts the runs of the close button's handler alone. Windows closed by a finished flow
        // must leave it at 0.
        twoFactor->onWindowCloseButtonPressed = [this] { ++closeButtonRuns; };
        realSetupFlow = std::make_shared<Setup2FAFlow>(
            *api, settings, organizationSettings, twoFactorConfiguration, flowTelemetra, twoFactor, &center);
        // Both flows get the same coordinator, so sign-in and set-up screens go through one window
        // logic and one delegate.
        realAuthFlow = std::make_shared<Auth2FAFlow>(*api, flowTelemetra, twoFactor);
        service = std::make_shared<TwoFactorService>(*api, realAuthFlow, realSetupFlow);
        // Takes the place of the fixture's authenticator. This happens in the constructor, before
        // any test calls start(), so the onboarding window works with the real second-factor
        // service.
        authenticator = std::make_shared<Authenticator>(
            *organizations, *api, *session, std::make_shared<WebAuthUIPresenter>(workspace), poller, service);
        observer = center.addObserver(NotificationName::twoFactorAlternativeMethodDidSetup, nullptr,
                                      [this](const platform::Notification&) { ++alternativeMethodPosts; });
    }
    ~TwoFactorFlowsTest() override {
        // The observer's callback captures this fixture, so it is taken off the notification
        // center before anything is torn down.
        center.removeObserver(observer);
        // The window is reset when the coordinator opened it itself. A joined onboarding window
        // belongs to the sign-in side and is left alone. The coordinator and its window are
        // checked first, as a test may not have opened one.
        if (twoFactor && twoFactor->window() && twoFactor->ownsWindow()) twoFactor->window()->reset();
        twoFactor.reset();
    }

    // The onboarding window on the password screen.
    void openPasswordScreen() {
        start();
        // With a single method on offer the choice screen is skipped and the password screen comes
        // up at once; with three methods the same call shows the choice instead.
        coordinator->showLoginOptions({AuthMethod::account});
        login = screen<AccountLoginViewController>();
        ASSERT_NE(login, nullptr);
        // Drops the events recorded while the window opened.
        takeEvents();
    }
    // Needs login to point at the password screen and the backend's answer to be queued already,
    // because Return in the password field sends the request. The fields should be empty, as the
    // text is typed into them as they are.
    void signIn() {
        type(*login->emailInputField(), "ada@example.org");
        endEditing(*login->emailInputField());
        type(*login->passwordInputField(), "pw");
        pressReturn(*login->passwordInputField());
    }

    // Dereferences the coordinator's window, so it may be used once a screen has been shown. Call
    // waitForScreen() first where the flow opens the window by itself.
    NavigationWindow& twoFactorWindow() const { return *twoFactor->window(); }
    Case shown() const { return twoFactorWindow().currentScreen()->screen.kind(); }
    template <typename T>
    T* twoFactorScreen() const {
        // Null when the window shows a screen of another type, which is why the tests check the
        // result before using it.
        return dynamic_cast<T*>(twoFactorWindow().contentView());
    }
    // The window and its current screen may both be missing while a request is still under way, so
    // they are tested in that order before the kind is read.
    bool waitForScreen(Case kind) {
        return platform::testing::waitUntil(
            [&] { return twoFactor->window() && twoFactorWindow().currentScreen() && shown() == kind; });
    }

    // Hands over the events so far and empties the recorder, so the next call sees just what came
    // after this one. The explicit clear() is needed because a moved-from vector has no promised
    // content.
    std::vector<Event> takeFlowEvents() {
        auto events = std::move(flowTelemetra->events);
        flowTelemetra->events.clear();
        return events;
    }

    // A missing forceValue writes no setting at all, which is a different case from storing
    // "false"; the removal test covers both.
    void storeSettings(std::optional<std::string> forceValue, std::vector<TwoFactorAuthMethod> methods) {
        std::vector<OrganizationSetting> list;
        if (forceValue) {
            OrganizationSetting setting;
            setting.identifier = OrganizationSettingsRepository::kForceTwoFactorAuth;
            setting.value = *forceValue;
            list.push_back(setting);
        }
        // The setting and the methods go in through one save() call. The methods given replace
        // those of an earlier call: the removal test relies on an empty list leaving none behind.
        ASSERT_TRUE(database.save([&](DatabaseConnection* connection) {
            OrganizationSettingsStorage::save(list, connection);
            TwoFactorConfigurationStorage::save(methods, connection);
        }));
    }

    // Types a phone number on the phone screen and sends it.
    void sendPhoneNumber(const QString& digits) {
        auto* phone = twoFactorScreen<EnterPhoneNumberViewController>();
        ASSERT_NE(phone, nullptr);
        TextField* field = phone->phoneInputField()->textField();
        field->setFocus(Qt::OtherFocusReason);
        // The digits go in as single key presses, so the phone field handles them as it would a
        // member's typing.
        for (QChar c : digits) QTest::keyClick(field, c.toLatin1());
        // Clicking a disabled button does nothing in Qt. Checking here makes a rejected number
        // fail at its cause and not at a later wait.
        ASSERT_TRUE(phone->actionButton()->isEnabled());
        QTest::mouseClick(phone->actionButton(), Qt::LeftButton);
    }
    // Types a code on the set-up code screen and confirms it.
    void confirmCode(const QString& code) {
        auto* verify = twoFactorScreen<VerifyCodeViewController>();
        ASSERT_NE(verify, nullptr);
        pasteInto(*verify->codeInputField(), code);
        // The set-up screens have a button to confirm the code. Where there is none, the filled
        // boxes send the code themselves, as at sign-in, so a missing button is not an error.
        if (verify->enableButton()) QTest::mouseClick(verify->enableButton(), Qt::LeftButton);
    }

    // Members are initialized in the order they are declared, so each storage must stay above the
    // repository that is built on it.
    OrganizationSettingsStorage organizationSettingsStorage{database};
    OrganizationSettingsRepository organizationSettings{organizationSettingsStorage};
    TwoFactorConfigurationStorage twoFactorConfigurationStorage{database};
    TwoFactorConfigurationRepository twoFactorConfiguration{twoFactorConfigurationStorage};
    // Created with its declaration, so it exists before the constructor's body makes it the
    // coordinator's delegate.
    std::shared_ptr<CoordinatorRecorder> recorder = std::make_shared<CoordinatorRecorder>();
    std::shared_ptr<TwoFactorCoordinator> twoFactor;
    std::shared_ptr<Setup2FAFlow> realSetupFlow;
    std::shared_ptr<Auth2FAFlow> realAuthFlow;
    std::shared_ptr<TwoFactorService> service;
    platform::NotificationCenter::ObserverId observer{};
    int alternativeMethodPosts = 0;
    int closeButtonRuns = 0;
    // Points at the window's own screen and does not own it. The tests also compare it with the
    // current screen to prove that the same object came back.
    AccountLoginViewController* login = nullptr;
};

// --- Second factor at sign-in -------------------------------------------------------------------

TEST_F(TwoFactorFlowsTest, TheCodeScreenFollowsTheSignInScreenAndARightCodeSignsIn) {
    openPasswordScreen();
    // The refusal with an x-2fa-token header is what turns the sign-in into a code check. The
    // value tok-1 can be followed from here into the configuration path below and into the
    // 2fa_token field of the second POST.
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuthPath + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":true}])"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    // With a navigation window already open, the coordinator adds its screens to that window
    // instead of opening its own.
    EXPECT_EQ(twoFactor->window(), coordinator->window()) << "joined the onboarding window";
    EXPECT_FALSE(twoFactor->ownsWindow());
    const auto& back = window().history().backStack();
    ASSERT_FALSE(back.empty());
    // The sign-in screen must be the last entry of the back stack, since that is where an expired
    // token or the Back key leads.
    EXPECT_EQ(back.back().screen.kind(), Case::accountLogin);
    auto* verify = twoFactorScreen<VerifyCodeViewController>();
    ASSERT_NE(verify, nullptr);
    EXPECT_NE(verify->alternateMethodButton(), nullptr) << "SMS offered beside TOTP";
    // A code typed at once goes into the first box, not to the sign-in screen's last control.
    ASSERT_NE(window().focusWidget(), nullptr);
    EXPECT_TRUE(verify->codeInputField()->isAncestorOf(window().focusWidget()));

    // Queued after the first POST has been answered, so this answer belongs to the code check on
    // the same path.
    backend.enqueue("POST", kTokensPath, Answer::json(R"({"token":"access-1","renew_token":"renew-1"})"));
    scriptMember();
    // Six digits in the boxes are enough: no button is pressed, and the code is sent once the last
    // box is filled.
    pasteInto(*verify->codeInputField(), "123456");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::vpnProfile; }));
    const auto checks = backend.requests("POST", kTokensPath);
    // One request for the password and one for the code; a third would mean that the filled boxes
    // had sent the code twice.
    ASSERT_EQ(checks.size(), 2u);
    const auto form = checks[1].formFields();
    EXPECT_EQ(form.find("2fa_token")->second, "tok-1");
    EXPECT_EQ(form.find("code")->second, "123456");
    // The configuration lists sms first, yet the code is checked as totp: with both enabled, the
    // authenticator app is the method offered first.
    EXPECT_EQ(form.find("method")->second, "totp");
}

// A screen reader names every control of the welcome, sign-in method, sign-in and code screens, in
// the window.
TEST_F(TwoFactorFlowsTest, EveryControlOfTheSignInScreensHasAnAccessibleName) {
    start();
    // The result is compared with an empty list rather than tested for emptiness, so a failure
    // prints the controls that have no name.
    EXPECT_EQ(controlsWithoutName(window()), std::vector<std::string>{}) << "welcome";
    coordinator->showLoginOptions({AuthMethod::account, AuthMethod::google, AuthMethod::okta});
    // The choice screen must really be showing, or the next check would examine the wrong screen
    // and could pass for it.
    ASSERT_EQ(current(), Case::chooseLogin);
    EXPECT_EQ(controlsWithoutName(window()), std::vector<std::string>{}) << "sign-in method";
    coordinator->showLoginOptions({AuthMethod::account});
    login = screen<AccountLoginViewController>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(controlsWithoutName(window()), std::vector<std::string>{}) << "sign-in";
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuthPath + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":true}])"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    EXPECT_EQ(controlsWithoutName(twoFactorWindow()), std::vector<std::string>{}) << "code";
}

// Back from the code screen (Alt+Left, the platform's Back key, works the toolbar's back button):
// the sign-in screen comes back with both fields empty, so Sign in is off and drawn so.
TEST_F(TwoFactorFlowsTest, BackFromTheCodeScreenLeavesSignInOffOnTheEmptiedFields) {
    openPasswordScreen();
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuthPath + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"totp","enabled":true}])"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    auto& controls = window().navigationControls();
    ASSERT_TRUE(controls.isVisible());
    ASSERT_TRUE(controls.backButton()->isEnabled());
    // The key goes to the widget with the focus, so the shortcut has to work from inside a code
    // box and not just from the window.
    QTest::keyClick(window().focusWidget(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::accountLogin; }));
    ASSERT_EQ(screen<AccountLoginViewController>(), login);
    EXPECT_TRUE(login->emailInputField()->textField()->text().isEmpty());
    EXPECT_TRUE(login->passwordInputField()->textField()->text().isEmpty());
    EXPECT_TRUE(login->emailInputField()->textField()->isEnabled());
    EXPECT_FALSE(login->signInButton()->isEnabled());
    // The image name is checked besides isEnabled(), because a button can be disabled and still be
    // drawn as active. An absent name becomes an empty string and fails the comparison.
    EXPECT_EQ(login->signInButton()->currentImageName().value_or(QString()).toStdString(),
              "PrimaryButtonInactive");
}

TEST_F(TwoFactorFlowsTest, AnExpiredTwoFactorTokenReturnsToTheSignInScreenAndRejectsTheSignIn) {
    openPasswordScreen();
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuthPath + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"totp","enabled":true}])"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    // This answer meets the POST of the code, not of the password. A 401 here ends the whole
    // attempt, whereas the 400 refusal in the text-fit test leaves the code screen open.
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1008));
    pasteInto(*twoFactorScreen<VerifyCodeViewController>()->codeInputField(), "123456");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::accountLogin; }));
    EXPECT_EQ(screen<AccountLoginViewController>(), login);
    // Rejected: the sign-in screen shows the failure and is usable again. Returning to the screen
    // already enables its inputs (resetState), before the rejection reaches it through the
    // sign-in's promise, so it is the failure shown that tells the rejection has arrived.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return login->errorView()->isVisible(); }));
    EXPECT_TRUE(login->emailInputField()->textField()->isEnabled());
    // The flow must have let go of its resolver, or the next sign-in would start with an old
    // attempt still open.
    EXPECT_FALSE(realAuthFlow->isPending());
}

// --- Forced set-up at sign-in --------------------------------------------------------------------

TEST_F(TwoFactorFlowsTest, AForcedSMSSetUpEndsWithTheCodesAndSendsTheMemberBackToSignIn) {
    openPasswordScreen();
    // The x-2fa-setup-token header, in place of x-2fa-token, says that the member has to set up a
    // method before signing in.
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1042).withHeader("x-2fa-setup-token", "setup-1"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::chooseSetupMethod));
    auto* choice = twoFactorScreen<Choose2FAMethodViewController>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->headlinesView()->titleLabel()->plainText().toStdString(),
              loc("setup_forced_2fa_select_method_title"));
    // The order of the events is part of the check. An empty label and "<absent>" are different
    // values, so the two events cannot be swapped or merged.
    EXPECT_EQ(takeFlowEvents(), (std::vector<Event>{{"Login", "2FA setup required", ""},
                                                    {"2FA", "Open 2FA methods list", "<absent>"}}));
    EXPECT_EQ(controlsWithoutName(twoFactorWindow()), std::vector<std::string>{}) << "method choice";

    // Index 1 is the text-message row; index 0 is the authenticator app.
    QTest::mouseClick(choice->methodViews().at(1)->button(), Qt::LeftButton);
    ASSERT_TRUE(waitForScreen(Case::enableSMS));
    EXPECT_EQ(controlsWithoutName(twoFactorWindow()), std::vector<std::string>{}) << "phone number";

    backend.enqueue("POST", kSMSVerificationPath, Answer::json("{}"));
    sendPhoneNumber("7700900123");
    // The code screen appears after the number has been accepted, so the activation answer below
    // can still be queued in time.
    ASSERT_TRUE(waitForScreen(Case::verifyCode));

    backend.enqueue("POST", kSMSPath,
                    Answer::json(R"({"recovery_codes":[{"code":"a1b2c3d4e5"},{"code":"f6g7h8i9j0"}]})"));
    confirmCode("654321");
    ASSERT_TRUE(waitForScreen(Case::showRecoveryCodes));
    EXPECT_EQ(controlsWithoutName(twoFactorWindow()), std::vector<std::string>{}) << "recovery codes";

    // Taken once for several steps: the list holds all events since the method choice, in order.
    EXPECT_EQ(
        takeFlowEvents(),
        (std::vector<Event>{{"2FA", "Open phone number input", "<absent>"},
                            {"2FA", "Open phone number verification", "<absent>"},
                            {"2FA", "Enable 2FA", "2FA code verification successful using method: `sms`"},
                            {"2FA", "Show recovery codes", "<absent>"}}));
    const auto numberSent = backend.requests("POST", kSMSVerificationPath);
    const auto activation = backend.requests("POST", kSMSPath);
    ASSERT_EQ(numberSent.size(), 1u);
    ASSERT_EQ(activation.size(), 1u);
    // The token from the refused sign-in must go with every request of a forced set-up, as the
    // member has no session yet. A set-up started from the account sends no such header.
    EXPECT_EQ(numberSent[0].header("X-2Fa-Setup-Token"), "setup-1");
    EXPECT_EQ(activation[0].header("X-2Fa-Setup-Token"), "setup-1");
    // The typed 7700900123 gained the prefix +44 from the region GB set in the fixture.
    EXPECT_EQ(numberSent[0].formFields().find("phone_no")->second, "+447700900123");
    EXPECT_EQ(activation[0].formFields().find("code")->second, "654321");
    // A text-message activation sends the code alone. The token field belongs to the authenticator
    // app, which sends its key back in it.
    EXPECT_EQ(activation[0].formFields().count("token"), 0u);
    EXPECT_TRUE(defaults.boolean(AppSettings::Key::suggestToSetupAlternative2FAMethod));

    // The codes' confirmation, answered inside its modal loop.
    whenModalOpens([](QWidget& modal) {
        // The modal widget is the window around the alert, so the alert's controller is looked up
        // among its children.
        auto* alert = modal.findChild<TwoFactorAlertViewController*>();
        ASSERT_NE(alert, nullptr);
        QTest::mouseClick(alert->primaryActionButton(), Qt::LeftButton);
    });
    // The difference is taken rather than the total, so calls made earlier in the flow do not
    // count.
    const int finishesBefore = recorder->finishes;
    QTest::mouseClick(twoFactorScreen<RecoveryCodesViewController>()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(recorder->finishes - finishesBefore, 2) << "once from the window's close, once directly";
    // The window was closed by the flow, not by its close button, so the button's handler must not
    // have run.
    EXPECT_EQ(closeButtonRuns, 0);

    // The sign-in settles as set up: back on the password screen with both fields empty.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return current() == Case::accountLogin && window().isVisible(); }));
    EXPECT_EQ(screen<AccountLoginViewController>(), login);
    // The member has to sign in again with the new method, so the old entries must not be left in
    // the fields.
    EXPECT_EQ(login->emailInputField()->textField()->text(), "");
    EXPECT_EQ(login->passwordInputField()->textField()->text(), "");
    EXPECT_FALSE(realSetupFlow->isPending());
    // A token left behind would be sent with the next set-up, even one started from the account.
    EXPECT_EQ(realSetupFlow->setupToken(), std::nullopt);
    // The notification about an alternative method is for set-ups from the account. The forced one
    // here posts none, while the TOTP set-up without recovery codes posts one.
    EXPECT_EQ(alternativeMethodPosts, 0);
}

TEST_F(TwoFactorFlowsTest, AnExpiredSetUpTokenOnResendReturnsToSignInAndRejectsIt) {
    openPasswordScreen();
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1042).withHeader("x-2fa-setup-token", "setup-1"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::chooseSetupMethod));
    // Nothing is queued before this click because choosing the method sends no request; it just
    // opens the phone number screen.
    QTest::mouseClick(twoFactorScreen<Choose2FAMethodViewController>()->methodViews().at(1)->button(),
                      Qt::LeftButton);
    backend.enqueue("POST", kSMSVerificationPath, Answer::json("{}"));
    sendPhoneNumber("7700900123");
    ASSERT_TRUE(waitForScreen(Case::verifyCode));

    backend.enqueue("POST", kSMSVerificationPath, Answer::error(401, 1008));
    bool failureCalled = false;
    // The resend is called on the screen's adapter, so the countdown does not have to run out
    // before a new code can be asked for.
    twoFactorScreen<VerifyCodeViewController>()->adapter()->resendCode(
        [] {}, [&](const ErrorPtr&) { failureCalled = true; });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return current() == Case::accountLogin; }));
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return login->emailInputField()->textField()->isEnabled(); }));
    // The return to the sign-in screen resets it at once; the sign-in's rejection, which shows the
    // error there, is delivered on a later turn of the main queue.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return login->errorView()->isVisible(); })) << "the sign-in failed";
    // The screen's own failure callback stays silent, since the flow handles an expired token
    // itself by leaving the screen.
    EXPECT_FALSE(failureCalled) << "the screen is gone; nothing to show there";
    EXPECT_FALSE(realSetupFlow->isPending());
    EXPECT_EQ(realSetupFlow->setupToken(), std::nullopt);
}

// --- Set-up steps that fail ----------------------------------------------------------------------

TEST_F(TwoFactorFlowsTest, AFailedActivationStaysOnTheCodeScreen) {
    struct Row {
        const char* what;
        Answer answer;
    };
    // The rows cover three ways to fail: a refusal in the API's own form, an error page that is
    // not JSON, and a 200 status whose body cannot be read. The last shows that the status alone
    // does not make an activation succeed.
    const std::vector<Row> rows = {
        {"wrong code", Answer::error(400, 1009, "wrong")},
        {"server error", Answer::raw("<html>oops</html>", 500, "text/html")},
        {"not JSON", Answer::raw("garbage", 200, "application/json")},
    };
    // The returned promise is kept, because the point of the test is that it stays pending through
    // each failure.
    auto enabling = service->enable(TwoFactorAuthMethod{Method::sms, false, std::nullopt});
    ASSERT_TRUE(waitForScreen(Case::enableSMS));
    backend.enqueue("POST", kSMSVerificationPath, Answer::json("{}"));
    sendPhoneNumber("7700900123");
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    auto* verify = twoFactorScreen<VerifyCodeViewController>();
    // Opening the screens recorded events too. They are dropped, so the first row starts as clean
    // as the later ones.
    takeFlowEvents();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        backend.enqueue("POST", kSMSPath, row.answer);
        // Empty means that the callback has not run. This is kept apart from a callback that
        // brought a null error, which the check after the wait would catch.
        std::optional<ErrorPtr> failure;
        realSetupFlow->activateSMSMethod("111111", [&](const ErrorPtr& error) { failure = error; });
        ASSERT_TRUE(platform::testing::waitUntil([&] { return failure.has_value(); }));
        EXPECT_NE(*failure, nullptr);
        EXPECT_EQ(takeFlowEvents(),
                  (std::vector<Event>{
                      {"2FA", "Enable 2FA", "2FA code verification unsuccessful using method: `sms`"}}));
        EXPECT_EQ(shown(), Case::verifyCode);
        // The pointer shows that the code screen was not rebuilt, so whatever the member sees
        // there is kept for another try.
        EXPECT_EQ(twoFactorScreen<VerifyCodeViewController>(), verify);
        EXPECT_TRUE(enabling.isPending());
    }
}

TEST_F(TwoFactorFlowsTest, AnActivationKeyAnswerWithoutAKeyIsAFailureOfTheStep) {
    auto enabling = service->enable(TwoFactorAuthMethod{Method::totp, false, std::nullopt});
    ASSERT_TRUE(waitForScreen(Case::suggestTOTPApp));
    // An empty body with a 200 status: the request itself succeeds, so the missing key has to be
    // noticed by the step.
    backend.enqueue("GET", kTOTPKeyPath, Answer::raw("", 200, "application/json"));
    std::optional<ErrorPtr> failure;
    bool succeeded = false;
    // Called on the flow rather than through the screen's button, so the test can see which of the
    // two callbacks runs.
    realSetupFlow->requestTOTPActivationKey([&] { succeeded = true; },
                                            [&](const ErrorPtr& error) { failure = error; });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return failure.has_value(); }));
    // The step reports its own missing-key case and not a general decoding error, so a caller can
    // tell the two apart.
    EXPECT_EQ(errorCase<TwoFactorServiceError>(*failure),
              TwoFactorServiceError::Case::twoFactorActivationKeyMissing);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(shown(), Case::suggestTOTPApp);
    // A failed step does not end the set-up; the promise waits for another try.
    EXPECT_TRUE(enabling.isPending());
}

// --- Enabling a method with no window open -------------------------------------------------------

TEST_F(TwoFactorFlowsTest, ATOTPSetUpWithoutRecoveryCodesClosesTheWindowAndFulfils) {
    // No start() here, so no onboarding window exists and the coordinator has to open one of its
    // own.
    auto enabling = service->enable(TwoFactorAuthMethod{Method::totp, false, std::nullopt});
    ASSERT_TRUE(waitForScreen(Case::suggestTOTPApp));
    EXPECT_EQ(controlsWithoutName(twoFactorWindow()), std::vector<std::string>{}) << "authenticator app";
    EXPECT_TRUE(twoFactor->ownsWindow()) << "no navigation window was open: its own";
    EXPECT_TRUE(twoFactorWindow().isVisible());
    takeFlowEvents();

    backend.enqueue("GET", kTOTPKeyPath, Answer::json(R"({"token":"JBSWY3DPEHPK3PXP"})"));
    QTest::mouseClick(twoFactorScreen<SuggestTOTPAppViewController>()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForScreen(Case::scanQRCode));
    EXPECT_EQ(controlsWithoutName(twoFactorWindow()), std::vector<std::string>{}) << "QR code";
    EXPECT_EQ(takeFlowEvents(), (std::vector<Event>{{"2FA", "Show QR code", "<absent>"}}));
    // A set-up from the account runs under the member's session, so the header of a forced set-up
    // must be missing.
    EXPECT_EQ(backend.requests("GET", kTOTPKeyPath).at(0).header("X-2Fa-Setup-Token"), std::nullopt);

    // Moving on from the QR code sends nothing, so no answer is queued for this step.
    QTest::mouseClick(twoFactorScreen<QRCodeViewController>()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    EXPECT_EQ(takeFlowEvents(),
              (std::vector<Event>{{"2FA", "Open authentication app verification", "<absent>"}}));

    const int finishesBefore = recorder->finishes;
    // An empty answer carries no recovery codes. The flow then skips the codes screen and finishes
    // directly, unlike the forced text-message set-up.
    backend.enqueue("POST", kTOTPPath, Answer::raw("", 200, "application/json"));
    confirmCode("246810");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !enabling.isPending(); }));
    EXPECT_TRUE(enabling.isFulfilled()) << "a method without recovery codes is still set up";
    EXPECT_FALSE(twoFactorWindow().isVisible());
    // Two calls here as well: one from closing the window and one from the finish itself.
    EXPECT_EQ(recorder->finishes - finishesBefore, 2);
    EXPECT_EQ(alternativeMethodPosts, 1);
    // Setting up the authenticator app leaves the suggestion for an alternative method off, while
    // the forced text-message set-up turns it on.
    EXPECT_FALSE(defaults.boolean(AppSettings::Key::suggestToSetupAlternative2FAMethod));
    EXPECT_EQ(
        takeFlowEvents(),
        (std::vector<Event>{{"2FA", "Enable 2FA", "2FA code verification successful using method: `totp`"}}));
    const auto activation = backend.requests("POST", kTOTPPath);
    ASSERT_EQ(activation.size(), 1u);
    // The key is the one the GET delivered, so the value is followed from the backend through the
    // flow and back.
    EXPECT_EQ(activation[0].formFields().find("token")->second, "JBSWY3DPEHPK3PXP");
    EXPECT_EQ(activation[0].formFields().find("code")->second, "246810");
    EXPECT_EQ(closeButtonRuns, 0);
}

TEST_F(TwoFactorFlowsTest, ClosedMidWayTheSetUpStaysOpenToResumeAndADroppedFlowRejects) {
    auto enabling = service->enable(TwoFactorAuthMethod{Method::sms, false, std::nullopt});
    ASSERT_TRUE(waitForScreen(Case::enableSMS));
    // Runs the same handler as the window's close button. This is the one place where
    // closeButtonRuns is expected to grow.
    twoFactorWindow().closeButtonPressed();
    EXPECT_FALSE(twoFactorWindow().isVisible());
    EXPECT_EQ(recorder->finishes, 1);
    EXPECT_EQ(closeButtonRuns, 1);
    // A rejection would arrive on a later turn of the main queue, so the queue is emptied before
    // the promise is found to be still pending.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(enabling.isPending());
    EXPECT_TRUE(realSetupFlow->isPending());

    // Shown again, the same set-up goes on and ends.
    twoFactor->bringWindowToFront();
    backend.enqueue("POST", kSMSVerificationPath, Answer::json("{}"));
    sendPhoneNumber("7700900123");
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    // An empty list of codes counts like no list: the set-up ends without showing the codes
    // screen.
    backend.enqueue("POST", kSMSPath, Answer::json(R"({"recovery_codes":[]})"));
    confirmCode("135790");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !enabling.isPending(); }));
    EXPECT_TRUE(enabling.isFulfilled());

    // A set-up whose flow is released rejects instead of waiting for ever.
    auto again = service->enable(TwoFactorAuthMethod{Method::sms, false, std::nullopt});
    ASSERT_TRUE(waitForScreen(Case::enableSMS));
    // The service holds the flow and the authenticator holds the service, so all three pointers
    // must be dropped before the flow is really released. Resetting the first alone would leave
    // the promise pending.
    realSetupFlow.reset();
    service.reset();
    authenticator.reset();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !again.isPending(); }));
    EXPECT_TRUE(again.isRejected());
}

// --- Removal -------------------------------------------------------------------------------------

TEST_F(TwoFactorFlowsTest, TheRemovalConfirmationTellsWhetherItIsTheLastMandatoryMethod) {
    const TwoFactorAuthMethod sms{Method::sms, true, TwoFactorAuthMethodConfig{"+447700900123"}};
    const TwoFactorAuthMethod totp{Method::totp, true, std::nullopt};
    const TwoFactorAuthMethod offTotp{Method::totp, false, std::nullopt};
    struct Row {
        const char* what;
        std::optional<std::string> force;
        std::vector<TwoFactorAuthMethod> methods;
        bool lastMandatory;
    };
    // The answer is true when a second factor is forced and exactly one method is enabled. With
    // sms on and totp off, one is left and its removal is the last; with both on, one remains.
    // Without the setting, or with "false", the number does not matter, and with nothing stored
    // there is nothing to remove.
    const std::vector<Row> rows = {
        {"forced, one enabled", "true", {sms, offTotp}, true},
        {"forced, two enabled", "true", {sms, totp}, false},
        {"not forced", "false", {sms}, false},
        {"no setting", std::nullopt, {sms}, false},
        {"forced, nothing stored", "true", {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        storeSettings(row.force, row.methods);
        EXPECT_EQ(realSetupFlow->shouldSuggestAlternativeMethod(), row.lastMandatory);
    }

    // The headlines and titles come from static methods, so the texts can be checked with no
    // window open.
    const auto last = TwoFactorCoordinator::disablePermissionHeadlines(Method::sms, true);
    EXPECT_EQ(last.title, loc("2fa_disable_last_mandatory_permission_title"));
    EXPECT_EQ(last.subtitle, loc("2fa_disable_last_mandatory_permission_subtitle"));
    // The pair holds the accepting title first and the declining one second; swapped, the buttons
    // would say the opposite of what they do.
    EXPECT_EQ(TwoFactorCoordinator::disablePermissionActionTitles(true),
              std::make_pair(loc("2fa_disable_last_mandatory_permission_accept_title"),
                             loc("2fa_disable_last_mandatory_permission_decline_title")));
    EXPECT_EQ(TwoFactorCoordinator::disablePermissionActionTitles(false),
              std::make_pair(loc("2fa_disable_permission_accept_title"),
                             loc("2fa_disable_permission_decline_title")));
    // The recovery and unknown cases have no removal text of their own, so their subtitle is
    // empty, while the title is the same for all.
    const std::vector<std::pair<Method, std::string>> subtitles = {
        {Method::totp, loc("2fa_disable_totp_permission_subtitle")},
        {Method::sms, loc("2fa_disable_sms_permission_subtitle")},
        {Method::recovery, ""},
        {Method::unknown, ""}};
    for (const auto& [method, subtitle] : subtitles) {
        const auto headlines = TwoFactorCoordinator::disablePermissionHeadlines(method, false);
        EXPECT_EQ(headlines.title, loc("2fa_disable_permission_title"));
        EXPECT_EQ(headlines.subtitle, subtitle);
    }
}

TEST_F(TwoFactorFlowsTest, AcceptingTheRemovalOfTheLastMandatoryMethodGivesTheSetUpToken) {
    const TwoFactorAuthMethod sms{Method::sms, true, TwoFactorAuthMethodConfig{"+447700900123"}};
    // One enabled method and a forced second factor make this the last mandatory removal, the case
    // in which the backend's set-up token matters.
    storeSettings("true", {sms});
    using Answer2 = std::optional<TwoFactorSetupToken>;
    // remove() takes a resolver instead of returning a promise, so one is wrapped around it here
    // to let the test wait for the outcome.
    Promise<Answer2> removing([&](Resolver<Answer2> seal) { realSetupFlow->remove(sms, std::move(seal)); });
    ASSERT_TRUE(waitForScreen(Case::showAlert));
    auto* alert = twoFactorScreen<TwoFactorAlertViewController>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->headlinesView()->titleLabel()->plainText().toStdString(),
              loc("2fa_disable_last_mandatory_permission_title"));
    EXPECT_EQ(alert->primaryActionButton()->title().toStdString(),
              loc("2fa_disable_last_mandatory_permission_accept_title"));

    // The window is closed before the action runs (the request is sent from the action).
    backend.enqueue("DELETE", kSMSPath, Answer::json(R"({"2fa_setup_token":"setup-9"})"));
    bool visibleWhenSent = true;
    takeFlowEvents();
    // One click accepts the alert, closes the window and sends the DELETE; the answer was queued
    // above for that reason.
    QTest::mouseClick(alert->primaryActionButton(), Qt::LeftButton);
    visibleWhenSent = twoFactorWindow().isVisible();
    EXPECT_FALSE(visibleWhenSent);
    EXPECT_EQ(takeFlowEvents(), (std::vector<Event>{{"2FA", "Disable 2FA", "Disable 2FA method: `sms`"}}));
    ASSERT_TRUE(settle(removing));
    ASSERT_TRUE(removing.isFulfilled());
    const auto token = removing.valueIfFulfilled();
    // There are two layers to test: the outer one is empty when the promise is not fulfilled, the
    // inner one when the removal gave no token.
    ASSERT_TRUE(token.has_value() && token->has_value());
    EXPECT_EQ((*token)->token, "setup-9");
    EXPECT_EQ(backend.requests("DELETE", kSMSPath).size(), 1u);
}

TEST_F(TwoFactorFlowsTest, RemovalOutcomesThroughTheService) {
    const TwoFactorAuthMethod sms{Method::sms, true, TwoFactorAuthMethodConfig{"+447700900123"}};
    const TwoFactorAuthMethod totp{Method::totp, true, std::nullopt};
    // With two methods enabled, removing one still leaves a second factor, so the ordinary texts
    // appear even though it is forced.
    storeSettings("true", {sms, totp});

    // An ordinary removal: accepted and removed.
    auto removed = service->disable(totp);
    ASSERT_TRUE(waitForScreen(Case::showAlert));
    auto* alert = twoFactorScreen<TwoFactorAlertViewController>();
    EXPECT_EQ(alert->headlinesView()->subtitleLabel()->plainText().toStdString(),
              loc("2fa_disable_totp_permission_subtitle"));
    // The answer brings a set-up token as well, and the removal through the service must still be
    // fulfilled.
    backend.enqueue("DELETE", kTOTPPath, Answer::json(R"({"2fa_setup_token":"ignored"})"));
    QTest::mouseClick(alert->primaryActionButton(), Qt::LeftButton);
    ASSERT_TRUE(settle(removed));
    EXPECT_TRUE(removed.isFulfilled());

    // Declined: nothing sent, the removal is cancelled, the window closed first.
    auto declined = service->disable(sms);
    // The window is waited for, not the kind of screen: it still holds the alert of the earlier
    // removal, so waitForScreen() could succeed at once on the old one.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return twoFactorWindow().isVisible(); }));
    // The alert is fetched again, since the pointer from the earlier removal belongs to a request
    // that is over.
    alert = twoFactorScreen<TwoFactorAlertViewController>();
    ASSERT_NE(alert->secondaryActionButton(), nullptr);
    QTest::mouseClick(alert->secondaryActionButton(), Qt::LeftButton);
    EXPECT_FALSE(twoFactorWindow().isVisible());
    ASSERT_TRUE(settle(declined));
    EXPECT_EQ(errorCase<TwoFactorServiceError>(declined.errorIfRejected()),
              TwoFactorServiceError::Case::twoFactorMethodDeletionCanceled);
    // The cancellation has to come from the declined alert itself, so no DELETE may have reached
    // the backend.
    EXPECT_TRUE(backend.requests("DELETE", kSMSPath).empty());

    // A failed request rejects with its error.
    auto failed = service->disable(sms);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return twoFactorWindow().isVisible(); }));
    backend.enqueue("DELETE", kSMSPath, Answer::raw("<html>down</html>", 503, "text/html"));
    QTest::mouseClick(twoFactorScreen<TwoFactorAlertViewController>()->primaryActionButton(), Qt::LeftButton);
    ASSERT_TRUE(settle(failed));
    EXPECT_TRUE(failed.isRejected());
    // The request's own error is passed on unchanged, so it must not look like one of the
    // service's cases, such as the cancellation above.
    EXPECT_EQ(errorCase<TwoFactorServiceError>(failed.errorIfRejected()), std::nullopt);
}

// --- finish(logout:) -----------------------------------------------------------------------------

TEST_F(TwoFactorFlowsTest, FinishWithLogoutClosesTellsTwiceThenSignsOut) {
    // A stored member is needed, or the sign-out checked below would have nothing to remove.
    B2BUser member;
    member.identifier = "u-1";
    member.email = "ada@example.org";
    ASSERT_TRUE(
        database.save([&](DatabaseConnection* connection) { UsersStorage::save(member, connection); }));
    ASSERT_TRUE(users.currentUser().has_value());
    twoFactor->showEnterPhoneNumber({});
    ASSERT_TRUE(twoFactorWindow().isVisible());
    // Starts at -1, so a notification that never came cannot be mistaken for one that came before
    // the delegate was told, which would give 0.
    int finishesWhenSignedOut = -1;
    const auto logoutObserver = center.addObserver(
        NotificationName::didLogoutNotification, nullptr,
        [&](const platform::Notification&) { finishesWhenSignedOut = recorder->finishes; });
    twoFactor->finish(true);
    // The callback refers to a local variable of this test, so it is removed as soon as the
    // sign-out is over.
    center.removeObserver(logoutObserver);
    EXPECT_FALSE(twoFactorWindow().isVisible());
    EXPECT_EQ(recorder->finishes, 2);
    EXPECT_EQ(finishesWhenSignedOut, 2) << "signed out after the delegate was told";
    EXPECT_FALSE(users.currentUser().has_value());
    EXPECT_EQ(closeButtonRuns, 0);

    // Without logout the member stays.
    ASSERT_TRUE(
        database.save([&](DatabaseConnection* connection) { UsersStorage::save(member, connection); }));
    twoFactor->showEnterPhoneNumber({});
    twoFactor->finish(false);
    // The counter runs on from the first half: two calls there and two here make 4.
    EXPECT_EQ(recorder->finishes, 4);
    EXPECT_TRUE(users.currentUser().has_value());
}

// --- Method choice -------------------------------------------------------------------------------

struct ChoiceHandler final : Setup2FAChooseMethodHandler {
    // Records the choice and does nothing else, so the method screen stays open and the second row
    // can be pressed in the same test.
    void chooseTOTPMethod() override { calls.push_back("totp"); }
    void chooseSMSMethod() override { calls.push_back("sms"); }
    std::vector<std::string> calls;
};

TEST_F(TwoFactorFlowsTest, TheMethodChoiceShowsThreeRowsWhateverIsEnabled) {
    // The data provider is examined without a window first. Its rows are a variant, and std::get
    // throws if a row is of another kind, so the order of headline, authenticator app and text
    // message is checked as well.
    const auto rows = Choose2FAMethodDataProvider("T", "S").rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::get<Choose2FAMethodDataProvider::Headlines>(rows[0]).title, "T");
    EXPECT_EQ(std::get<Choose2FAMethodDataProvider::MethodRow>(rows[1]).method, Method::totp);
    EXPECT_EQ(std::get<Choose2FAMethodDataProvider::MethodRow>(rows[2]).method, Method::sms);

    // Whatever the member has already, the same rows.
    storeSettings("true", {TwoFactorAuthMethod{Method::totp, true, std::nullopt}});
    // The test keeps its own pointer to the handler, so the recorded calls can be read after the
    // clicks.
    auto handler = std::make_shared<ChoiceHandler>();
    // The false selects the texts of a voluntary set-up; the forced one has a different title,
    // checked in the forced sign-in test.
    twoFactor->showChooseMethod(false, handler);
    auto* choice = twoFactorScreen<Choose2FAMethodViewController>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->headlinesView()->titleLabel()->plainText().toStdString(),
              loc("setup_2fa_select_method_title"));
    // Two views against three rows, because the headline row is not a method.
    ASSERT_EQ(choice->methodViews().size(), 2u);
    EXPECT_EQ(choice->methodViews()[0]->titleLabel()->plainText().toStdString(),
              loc("account_2fa_enable_totp_method_title"));
    EXPECT_EQ(choice->methodViews()[1]->subtitleLabel()->plainText().toStdString(),
              loc("setup_2fa_enable_sms_method_subtitle"));
    EXPECT_EQ(choice->methodViews()[1]->button()->title().toStdString(),
              loc("2fa_toggle_button_enable_title"));

    QTest::mouseClick(choice->methodViews()[0]->button(), Qt::LeftButton);
    QTest::mouseClick(choice->methodViews()[1]->button(), Qt::LeftButton);
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"totp", "sms"}));
}

// Shows the method choice in a window of its own, with no flow or backend behind it. The forced
// and the voluntary picture differ in the title and the subtitle alone.
void expectChoiceScreenshot(bool forced, const char* file) {
    struct Source final : NavigationWindowDataSource {
        // Builds the one screen this window needs and gives null for every other, as the payload
        // cast is null when the screen is of another kind.
        QWidget* viewController(const Screen& screen) override {
            const auto* payload = screen.as<Screen::ChooseSetupMethod>();
            return payload ? TwoFactorScreensFactory::makeChooseMethodScreen(payload->title,
                                                                             payload->subtitle, {})
                           : nullptr;
        }
    };
    // Declared before the window, so it is destroyed after it and the window has its source for as
    // long as it lives.
    auto source = std::make_shared<Source>();
    NavigationWindow window;
    window.dataSources.add(source);
    const char* title = forced ? "setup_forced_2fa_select_method_title" : "setup_2fa_select_method_title";
    const char* subtitle =
        forced ? "setup_forced_2fa_select_method_subtitle" : "setup_2fa_select_method_subtitle";
    window.show(Screen(Screen::ChooseSetupMethod{loc(title), loc(subtitle), {}}));
    ASSERT_NE(window.contentView(), nullptr);
    EXPECT_TRUE(screenshots::widgetMatchesReference(
        *window.contentView(), std::filesystem::path(ORBIS_ONBOARDING_REFERENCES) / file, kFlowFonts));
}

// --- Texts that fit -----------------------------------------------------------------------------

// Every text of the sign-in screens (the organization screen, the sign-in method choice, the
// credentials screen, each with its errors) and of the code screen fits in the window, at the
// normal font and (the onboarding_large_font_tests run) at a system font one and a half times as
// large.
TEST_F(TwoFactorFlowsTest, TextFitTheSignInAndCodeScreensShowTheirTextsWhole) {
    // The window is a parameter because the code screen is reached through the coordinator's
    // window. The state's name goes into the trace and into the check, so a text that does not fit
    // can be traced to its screen.
    const auto check = [this](NavigationWindow& shown, const char* state) {
        SCOPED_TRACE(state);
        settleFades();
        expectTextsFit(shown, "signin", state);
    };
    start();
    auto* welcome = screen<WelcomeViewController>();
    ASSERT_NE(welcome, nullptr);
    check(window(), "organization");
    backend.enqueue("GET", kAuthPath + "/authentication-methods", Answer::error(404, 1001));
    type(*welcome->inputField(), "acme");
    pressReturn(*welcome->inputField());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !welcome->isFetching(); }));
    welcome->inputField()->textField()->clearFocus();
    check(window(), "organization-not-found");
    type(*welcome->inputField(), " x");
    endEditing(*welcome->inputField());
    check(window(), "organization-invalid");

    // All four methods are offered, so the choice screen is measured at its fullest.
    coordinator->showLoginOptions(
        {AuthMethod::account, AuthMethod::google, AuthMethod::azureAD, AuthMethod::okta});
    check(window(), "methods");
    coordinator->showLogin(AuthMethod::google, false);
    check(window(), "browser");

    // Offering one method leads from the browser screen straight to the credentials, in the same
    // window.
    coordinator->showLoginOptions({AuthMethod::account});
    login = screen<AccountLoginViewController>();
    ASSERT_NE(login, nullptr);
    check(window(), "credentials");
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1002));
    signIn();
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return login->emailInputField()->textField()->isEnabled(); }));
    login->passwordInputField()->textField()->clearFocus();
    check(window(), "credentials-refused");
    login->emailInputField()->textField()->clear();
    type(*login->emailInputField(), "ada@example");
    endEditing(*login->emailInputField());
    check(window(), "credentials-invalid-address");

    // signIn() types into the fields as they are, so the invalid address and the old password have
    // to go first.
    login->emailInputField()->textField()->clear();
    login->passwordInputField()->textField()->clear();
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuthPath + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":true}])"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    check(twoFactorWindow(), "code");
    auto* verify = twoFactorScreen<VerifyCodeViewController>();
    ASSERT_NE(verify, nullptr);
    backend.enqueue("POST", kTokensPath, Answer::error(400, 1009, "The code is not valid. Try again."));
    pasteInto(*verify->codeInputField(), "123456");
    // The three requests are the refused password, the password that asked for a code, and the
    // code itself. Waiting for the third makes sure that the code has been sent.
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return backend.requests("POST", kTokensPath).size() == 3; }));
    platform::testing::drainMainQueue();
    check(twoFactorWindow(), "code-refused");
}

// The code screen of a text-message second factor, counting down and then offering a new code.
TEST_F(TwoFactorFlowsTest, TextFitTheTextMessageCodeScreenShowsItsTextsWhole) {
    openPasswordScreen();
    // A standing handler instead of a queued answer: the screen may ask for a text message more
    // than once, and each request must be answered.
    backend.setHandler("POST", kAuthPath + "/2fa/sms",
                       [](const RecordedRequest&) { return Answer::json("{}"); });
    backend.enqueue("POST", kTokensPath, Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuthPath + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"sms","enabled":true,"phone":"+447700900123"}])"));
    signIn();
    ASSERT_TRUE(waitForScreen(Case::verifyCode));
    // The clock moves at the end of each pass. The first state is thus measured during the
    // countdown, and the second one after 61 s, when a new code is offered.
    for (const char* state : {"sms-code", "sms-code-resend"}) {
        SCOPED_TRACE(state);
        expectTextsFit(twoFactorWindow(), "signin", state);
        scheduler.advance(std::chrono::seconds(61));
    }
}

TEST_F(TwoFactorFlowsTest, ScreenshotMethodChoice) {
    expectChoiceScreenshot(false, "Choose2FAMethod.png");
}
TEST_F(TwoFactorFlowsTest, ScreenshotForcedMethodChoice) {
    expectChoiceScreenshot(true, "Choose2FAMethodForced.png");
}

// --- Keyboard focus -----------------------------------------------------------------------------

// Each screen brought up as the application does; each gives the screen it shows.
class FocusOrderTest : public TwoFactorFlowsTest {
  public:
    // These methods are public because the table of cases below takes their addresses from outside
    // the class. Each can start from a fresh fixture, as it brings up its own window.
    QWidget* welcome() {
        start();
        return signInShown();
    }
    // Two methods in the answer lead to the choice screen. With the password alone, as in
    // credentials(), the choice is skipped.
    QWidget* methodChoice() {
        return afterTheOrganizationStep(R"([{"method":"google"},{"method":"email_password"}])");
    }
    QWidget* credentials() { return afterTheOrganizationStep(R"([{"method":"email_password"}])"); }
    QWidget* browserSignIn() {
        start();
        coordinator->showLogin(AuthMethod::google, false);
        return signInShown();
    }
    QWidget* vpnProfileNotice() {
        start();
        coordinator->showVPNProfile();
        return signInShown();
    }
    QWidget* signInCode() {
        openPasswordScreen();
        backend.enqueue("POST", kTokensPath, Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
        backend.enqueue(
            "GET", kAuthPath + "/2fa/configuration/tok-1",
            Answer::json(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":true}])"));
        signIn();
        return twoFactorShown(Case::verifyCode);
    }
    // Goes on from the code screen. The screens further along are reached by chaining these
    // methods, and a null from an earlier one is passed on, so the test stops at its null check
    // instead of using a missing screen.
    QWidget* recoveryCodeEntry() {
        if (!signInCode()) return nullptr;
        QTest::mouseClick(twoFactorScreen<VerifyCodeViewController>()->recoveryButton(), Qt::LeftButton);
        return twoFactorShown(Case::enterRecoveryCode);
    }
    QWidget* setUpMethodChoice() {
        openPasswordScreen();
        backend.enqueue("POST", kTokensPath,
                        Answer::error(401, 1042).withHeader("x-2fa-setup-token", "setup-1"));
        signIn();
        return twoFactorShown(Case::chooseSetupMethod);
    }
    QWidget* phoneNumber() {
        if (!setUpMethodChoice()) return nullptr;
        QTest::mouseClick(twoFactorScreen<Choose2FAMethodViewController>()->methodViews().at(1)->button(),
                          Qt::LeftButton);
        return twoFactorShown(Case::enableSMS);
    }
    // Walks through the whole forced text-message set-up. Each answer is queued just before the
    // step that uses it, and the check between the two steps makes sure that the code screen is
    // there before a code is pasted.
    QWidget* recoveryCodes() {
        if (!phoneNumber()) return nullptr;
        backend.enqueue("POST", kSMSVerificationPath, Answer::json("{}"));
        sendPhoneNumber("7700900123");
        if (!twoFactorShown(Case::verifyCode)) return nullptr;
        backend.enqueue("POST", kSMSPath, Answer::json(R"({"recovery_codes":[{"code":"a1b2c3d4e5"}]})"));
        confirmCode("654321");
        return twoFactorShown(Case::showRecoveryCodes);
    }
    QWidget* authenticatorApp() {
        // The promise is stored in the fixture, so the set-up is still held after this method has
        // returned and the screen is examined.
        enabling.emplace(service->enable(TwoFactorAuthMethod{Method::totp, false, std::nullopt}));
        return twoFactorShown(Case::suggestTOTPApp);
    }
    QWidget* qrCode() {
        if (!authenticatorApp()) return nullptr;
        backend.enqueue("GET", kTOTPKeyPath, Answer::json(R"({"token":"JBSWY3DPEHPK3PXP"})"));
        QTest::mouseClick(twoFactorScreen<SuggestTOTPAppViewController>()->actionButton(), Qt::LeftButton);
        return twoFactorShown(Case::scanQRCode);
    }
    QWidget* setUpCode() {
        if (!qrCode()) return nullptr;
        QTest::mouseClick(twoFactorScreen<QRCodeViewController>()->actionButton(), Qt::LeftButton);
        return twoFactorShown(Case::verifyCode);
    }

  private:
    QWidget* signInShown() { return window().contentView(); }
    // Waits for the screen and then makes its window the active one, since Qt gives the keyboard
    // focus to widgets of the active window. Null when the screen or the activation does not come
    // in time.
    QWidget* twoFactorShown(Case kind) {
        if (!waitForScreen(kind)) return nullptr;
        if (!twoFactorWindow().isActiveWindow()) {
            twoFactorWindow().activateWindow();
            if (!QTest::qWaitForWindowActive(&twoFactorWindow())) return nullptr;
        }
        return twoFactorWindow().contentView();
    }
    // The organization step as a member types and sends it, answered with `methods`.
    QWidget* afterTheOrganizationStep(const std::string& methods) {
        start();
        backend.enqueue("GET", kAuthPath + "/authentication-methods", Answer::json(methods));
        auto* welcome = screen<WelcomeViewController>();
        type(*welcome->inputField(), "acme");
        QTest::mouseClick(welcome->submitButton(), Qt::LeftButton);
        // Waits for the welcome screen to go, not for a given successor, because the methods in
        // the answer decide which screen follows.
        if (!platform::testing::waitUntil([&] { return current() != Case::welcome; })) return nullptr;
        return signInShown();
    }
    // Optional because most of the cases start no set-up from the account.
    std::optional<Promise<void>> enabling;
};

struct FocusCase {
    const char* name;
    // A pointer to a method, not a finished widget: the screen is opened inside the test, on that
    // test's own fixture.
    QWidget* (FocusOrderTest::*open)();
    // Googletest finds this function by its name and prints the row's name with it; without it, a
    // failure would show the raw bytes of the struct.
    friend void PrintTo(const FocusCase& row, std::ostream* out) { *out << row.name; }
};

const FocusCase kFocusCases[] = {
    {"Welcome", &FocusOrderTest::welcome},
    {"MethodChoice", &FocusOrderTest::methodChoice},
    {"Credentials", &FocusOrderTest::credentials},
    {"BrowserSignIn", &FocusOrderTest::browserSignIn},
    {"VPNProfileNotice", &FocusOrderTest::vpnProfileNotice},
    {"SignInCode", &FocusOrderTest::signInCode},
    {"RecoveryCodeEntry", &FocusOrderTest::recoveryCodeEntry},
    {"SetUpMethodChoice", &FocusOrderTest::setUpMethodChoice},
    {"PhoneNumber", &FocusOrderTest::phoneNumber},
    {"RecoveryCodes", &FocusOrderTest::recoveryCodes},
    {"AuthenticatorApp", &FocusOrderTest::authenticatorApp},
    {"QRCode", &FocusOrderTest::qrCode},
    {"SetUpCode", &FocusOrderTest::setUpCode},
};

// Joins the openers of FocusOrderTest with a parameter, so every row of the table runs as a test
// with a fixture of its own.
class ScreenFocusTest : public FocusOrderTest, public ::testing::WithParamInterface<FocusCase> {};

// A member who starts typing or pressing keys as a screen appears reaches one of its controls, and
// Tab goes round the window's controls in reading order without leaving the window.
TEST_P(ScreenFocusTest, AControlHasTheFocusAndTabFollowsReadingOrder) {
    // Calls the row's opener on this fixture; the brackets are needed because ->* binds less
    // tightly than the call.
    QWidget* shown = (this->*GetParam().open)();
    ASSERT_NE(shown, nullptr);
    // The result is a text that describes the fault, so comparing it with an empty string prints
    // that description when the order is wrong.
    EXPECT_EQ(focusOrderFault(*shown), "");
}

INSTANTIATE_TEST_SUITE_P(SignInAndSetUp, ScreenFocusTest, ::testing::ValuesIn(kFocusCases),
                         [](const ::testing::TestParamInfo<FocusCase>& info) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique in the table and made of letters, digits or underscores, as
                             // googletest requires.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orbis
