// The code screen: its controls for each flow, the adapters' texts and routing, verify and its
// refusal, resend with its countdown on a manual clock, and the busy and idle rules.
#include <QPushButton>

#include <gtest/gtest.h>

#include "2FA/SMS/Views/CountdownTimerView.h"
#include "2FA/VerifyCodeAdapters.h"
#include "2FA/VerifyCodeViewController.h"
#include "Common/Views/AlertDialog.h"
#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/TextTemplate.h"
#include "LoggerTestSupport.h"
#include "Shared/Localization.h"
#include "TwoFactorTestSupport.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;
using namespace orbis::testing;
using Method = TwoFactorAuthMethod::Method;
using VT = VerifyCodeViewType;

QString verifyText(const char* key) {
    return QString::fromStdString(localized(key));
}

QString timerText(int seconds) {
    return fillArguments(verifyText("2fa_verify_sms_timer_template"), {QString::number(seconds)});
}

TEST(VerifyCodeViewDataProviderTest, ControlsFollowTheFlow) {
    const auto alternate = methodData(Method::sms, "alt");
    struct Case {
        const char* name;
        VerifyCodeFlow flow;
        std::vector<VT> types;
    };
    const std::vector<Case> cases{
        {"SMS set-up",
         VerifyCodeFlow::setup(Method::sms),
         {VT::placeholder, VT::enable, VT::resend, VT::timer}},
        {"TOTP set-up", VerifyCodeFlow::setup(Method::totp), {VT::placeholder, VT::enable}},
        {"sign-in TOTP", VerifyCodeFlow::auth(Method::totp, std::nullopt), {VT::placeholder, VT::recovery}},
        {"sign-in TOTP with SMS",
         VerifyCodeFlow::auth(Method::totp, alternate),
         {VT::placeholder, VT::alternateMethod, VT::recovery}},
        {"sign-in SMS",
         VerifyCodeFlow::auth(Method::sms, std::nullopt),
         {VT::placeholder, VT::resend, VT::timer, VT::recovery}},
        {"sign-in SMS with alternate",
         VerifyCodeFlow::auth(Method::sms, alternate),
         {VT::placeholder, VT::resend, VT::alternateMethod, VT::timer, VT::recovery}},
        {"sign-in recovery", VerifyCodeFlow::auth(Method::recovery, std::nullopt), {VT::placeholder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyCodeViewDataProvider::viewTypes(c.flow), c.types);
    }
}

TEST(VerifyCodeAdapterTest, TextsAndFlows) {
    auto flow = std::make_shared<RecordingSetupFlow>();
    auto auth = std::make_shared<RecordingAuthFlow>();
    EXPECT_EQ(verifyText("verify_phone_number_subtitle").count("%1"), 1);
    VerifySetupSMSCodeAdapter sms("+44%2<b>", flow);
    EXPECT_EQ(sms.title(), localized("verify_phone_number_title"));
    EXPECT_EQ(QString::fromStdString(sms.subtitle()),
              verifyText("verify_phone_number_subtitle").replace("%1", "+44%2<b>"))
        << "the number goes in once, as typed";
    EXPECT_EQ(sms.buttonTitle(), localized("verify_sms_code_button_title"));
    EXPECT_EQ(sms.flow(), VerifyCodeFlow::setup(Method::sms));

    VerifySetupTOTPCodeAdapter totp(TwoFactorActivationKey("KEY"), flow);
    EXPECT_EQ(totp.title(), localized("2fa_verify_totp_code_title"));
    EXPECT_EQ(totp.subtitle(), localized("2fa_verify_totp_code_subtitle"));
    EXPECT_EQ(totp.buttonTitle(), localized("2fa_verify_totp_code_button_title"));

    struct AuthCase {
        TwoFactorAuthMethodData method;
        std::string subtitle;
    };
    const std::vector<AuthCase> cases{
        {methodData(Method::totp, "t"), localized("2fa_verify_totp_code_subtitle")},
        {methodData(Method::sms, "t", "+15550100"), verifyPhoneNumberSubtitle("+15550100")},
        {methodData(Method::sms, "t"), ""},
        {methodData(Method::recovery, "t"), ""},
        {methodData(Method::unknown, "t"), ""},
    };
    for (const auto& c : cases) {
        VerifyAuthCodeAdapter adapter(c.method, std::nullopt, auth);
        EXPECT_EQ(adapter.title(), localized("account_2fa_methods_title"));
        EXPECT_EQ(adapter.subtitle(), c.subtitle);
        EXPECT_EQ(adapter.buttonTitle(), "");
    }
    for (const char* key :
         {"verify_phone_number_title", "verify_phone_number_subtitle", "2fa_verify_totp_code_title",
          "account_2fa_methods_title", "resend_sms_code_button_title"})
        EXPECT_NE(localized(key), key) << key;
}

TEST(VerifyCodeAdapterTest, CallsGoToTheirHandlerWhileItLives) {
    auto flow = std::make_shared<RecordingSetupFlow>();
    auto auth = std::make_shared<RecordingAuthFlow>();
    VerifySetupSMSCodeAdapter sms("+4412345", flow);
    VerifySetupTOTPCodeAdapter totp(TwoFactorActivationKey("KEY"), flow);
    VerifyAuthCodeAdapter signIn(methodData(Method::sms, "tok"), methodData(Method::totp, "alt"), auth);
    VerifyAuthCodeAdapter alone(methodData(Method::totp, "tok2"), std::nullopt, auth);
    for (VerifyCodeAdapter* adapter : std::vector<VerifyCodeAdapter*>{&sms, &totp, &signIn, &alone}) {
        adapter->verify("111111", {});
        adapter->resendCode({}, {});
        adapter->switchToAlternativeMethod();
        adapter->switchToRecoveryCode();
    }
    EXPECT_EQ(flow->calls, (std::vector<std::string>{"activateSMSMethod 111111", "resendSMSCode +4412345",
                                                     "activateTOTPMethod 111111 KEY"}));
    EXPECT_EQ(auth->calls, (std::vector<std::string>{"verify 111111 sms tok", "resendCode tok",
                                                     "switchToAlternativeMethod totp alt",
                                                     "switchToRecoveryCode tok", "verify 111111 totp tok2",
                                                     "resendCode tok2", "switchToRecoveryCode tok2"}));
    flow.reset();
    auth.reset();
    sms.verify("1", {});
    sms.resendCode({}, {});
    signIn.verify("1", {});
    signIn.switchToAlternativeMethod();
    signIn.switchToRecoveryCode();  // nothing to reach, nothing breaks
}

class VerifyCodeScreenTest : public ::testing::Test {
  protected:
    void make(std::shared_ptr<VerifyCodeAdapter> adapter) {
        screen_ = std::make_unique<VerifyCodeViewController>(std::move(adapter), nullptr, scheduler_);
        screen_->resize(500, 350);
        screen_->show();
        screen_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen_.get()));
    }
    void makeSMSSetup() { make(std::make_shared<VerifySetupSMSCodeAdapter>("+447700900123", flow_)); }
    void makeTOTPSetup() {
        make(std::make_shared<VerifySetupTOTPCodeAdapter>(TwoFactorActivationKey("KEY"), flow_));
    }
    void makeSignIn(Method method, std::optional<TwoFactorAuthMethodData> alternate = std::nullopt) {
        make(std::make_shared<VerifyAuthCodeAdapter>(methodData(method, "tok", "+15550100"),
                                                     std::move(alternate), auth_));
    }

    CodeInput& input() { return *screen_->codeInputField(); }
    bool spinnerShownIn(QWidget* place) {
        auto* spinner = screen_->progressIndicator().spinner();
        return spinner && spinner->isVisible() && place && !place->isVisible();
    }
    QString tooltipText() {
        auto* tooltip = input().tooltip();
        if (!tooltip || !tooltip->isVisible()) return "(none)";
        return tooltip->errorMessageView()->messageLabel()->plainText();
    }

    platform::testing::ManualScheduler scheduler_;
    std::shared_ptr<RecordingSetupFlow> flow_ = std::make_shared<RecordingSetupFlow>();
    std::shared_ptr<RecordingAuthFlow> auth_ = std::make_shared<RecordingAuthFlow>();
    std::unique_ptr<VerifyCodeViewController> screen_;
};

TEST_F(VerifyCodeScreenTest, SMSSetUpHidesResendForSixtySeconds) {
    makeSMSSetup();
    EXPECT_EQ(screen_->dataProvider().viewTypes(),
              (std::vector<VT>{VT::placeholder, VT::enable, VT::resend, VT::timer}));
    EXPECT_EQ(screen_->headlinesView()->subtitleLabel()->plainText(),
              fillArguments(verifyText("verify_phone_number_subtitle"), {"+447700900123"}));
    EXPECT_EQ(boxTexts(input()), QStringList(6, QString()));
    ASSERT_NE(screen_->enableButton(), nullptr);
    EXPECT_EQ(screen_->enableButton()->title(), verifyText("verify_sms_code_button_title"));
    EXPECT_FALSE(screen_->enableButton()->isEnabled());
    EXPECT_EQ(screen_->enableButton()->size(), QSize(230, 28));
    EXPECT_EQ(
        screen_->bottomControls(),
        (std::vector<QWidget*>{screen_->enableButton(), screen_->resendButton(), screen_->timerView()}));
    EXPECT_EQ(screen_->resendDate(), scheduler_.now());
    EXPECT_FALSE(screen_->resendButton()->isVisible());
    EXPECT_TRUE(screen_->timerView()->isVisible());
    EXPECT_EQ(screen_->timerView()->text(), timerText(60));
    EXPECT_FALSE(input().isAutoreturnEnabled());

    scheduler_.advance(59s);
    EXPECT_FALSE(screen_->resendButton()->isVisible());
    EXPECT_EQ(screen_->timerView()->text(), timerText(1));
    scheduler_.advance(1s);
    EXPECT_TRUE(screen_->resendButton()->isVisible());
    EXPECT_FALSE(screen_->timerView()->isVisible());
    EXPECT_TRUE(screen_->resendButton()->isEnabled());
    EXPECT_EQ(screen_->resendButton()->title(), verifyText("resend_sms_code_button_title"));
    // The column sits 24 above the bottom, the boxes 172 below the top, the headlines 40 in.
    EXPECT_EQ(screen_->bottomStackView()->geometry().bottom() + 1, 350 - 24);
    EXPECT_EQ(input().y(), 172);
    EXPECT_EQ(input().height(), 32);
    EXPECT_EQ(screen_->headlinesView()->geometry().topLeft(), QPoint(40, 42));
    EXPECT_EQ(screen_->middleStackView()->y(), 172 + 32 + 8);
}

TEST_F(VerifyCodeScreenTest, TOTPSetUpTheSixthDigitEnablesConfirmWithoutSubmitting) {
    makeTOTPSetup();
    EXPECT_EQ(screen_->bottomControls(), (std::vector<QWidget*>{screen_->enableButton()}));
    EXPECT_EQ(screen_->resendButton(), nullptr);
    EXPECT_EQ(screen_->timerView(), nullptr);
    EXPECT_EQ(screen_->recoveryButton(), nullptr);
    EXPECT_EQ(screen_->alternateMethodButton(), nullptr);
    pasteInto(input(), "12345");
    EXPECT_FALSE(screen_->enableButton()->isEnabled());
    typeInto(input(), "6");
    EXPECT_TRUE(screen_->enableButton()->isEnabled());
    EXPECT_TRUE(flow_->calls.empty()) << "the sixth digit does not submit";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_FALSE(screen_->enableButton()->isEnabled());
    typeInto(input(), "7");
    QTest::mouseClick(screen_->enableButton(), Qt::LeftButton);
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"activateTOTPMethod 123457 KEY"}));
    // Busy: the spinner over the confirm button's title, the boxes and the button off.
    auto* buttonSpinner = screen_->enableButton()->progressIndicator().spinner();
    ASSERT_NE(buttonSpinner, nullptr);
    EXPECT_TRUE(buttonSpinner->isVisible());
    EXPECT_FALSE(screen_->enableButton()->titleLabel()->isVisible());
    EXPECT_FALSE(input().isEnabled());
    EXPECT_FALSE(screen_->enableButton()->isEnabled());
}

TEST_F(VerifyCodeScreenTest, SignInTOTPTheSixthDigitSubmitsWithTheSpinnerUnderTheBoxes) {
    makeSignIn(Method::totp);
    EXPECT_EQ(screen_->enableButton(), nullptr);
    EXPECT_EQ(screen_->bottomControls(), (std::vector<QWidget*>{screen_->recoveryButton()}));
    EXPECT_EQ(screen_->recoveryButton()->title(), verifyText("2fa_recovery_code_action_title"));
    EXPECT_TRUE(input().isAutoreturnEnabled());
    pasteInto(input(), "918273");
    EXPECT_EQ(auth_->calls, (std::vector<std::string>{"verify 918273 totp tok"}));
    EXPECT_TRUE(spinnerShownIn(screen_->placeholder()));
    EXPECT_EQ(screen_->controlsState(), (VerifyCodeControlsState{false, false, false, false, true}));
    // The links stay usable while the code is checked.
    QTest::mouseClick(screen_->recoveryButton(), Qt::LeftButton);
    EXPECT_EQ(auth_->calls.back(), "switchToRecoveryCode tok");
    EXPECT_NE(logFileContent().find("[Verify code] Did enter verification code"), std::string::npos);
}

TEST_F(VerifyCodeScreenTest, SignInSMSWithAlternateOrdersItsControls) {
    makeSignIn(Method::sms, methodData(Method::totp, "alt"));
    EXPECT_EQ(screen_->bottomControls(),
              (std::vector<QWidget*>{screen_->resendButton(), screen_->alternateMethodButton(),
                                     screen_->timerView(), screen_->recoveryButton()}));
    EXPECT_FALSE(screen_->resendButton()->isVisible());
    EXPECT_TRUE(screen_->timerView()->isVisible());
    EXPECT_EQ(screen_->alternateMethodButton()->title(), verifyText("2fa_use_alternate_sms_method_title"));
    QTest::mouseClick(screen_->alternateMethodButton(), Qt::LeftButton);
    EXPECT_EQ(auth_->calls, (std::vector<std::string>{"switchToAlternativeMethod totp alt"}));
    EXPECT_TRUE(spinnerShownIn(screen_->placeholder()));
    EXPECT_FALSE(input().isEnabled());
    EXPECT_TRUE(screen_->alternateMethodButton()->isEnabled());
}

TEST_F(VerifyCodeScreenTest, SignInWithTheRecoveryMethodHasNoRecoveryLink) {
    makeSignIn(Method::recovery);
    EXPECT_EQ(screen_->recoveryButton(), nullptr);
    EXPECT_TRUE(screen_->bottomControls().empty());
}

TEST_F(VerifyCodeScreenTest, ARefusedCodeEmptiesTheBoxesAndShowsTheMessage) {
    makeSignIn(Method::totp);
    pasteInto(input(), "918273");
    ASSERT_TRUE(auth_->lastFailure);
    auth_->lastFailure(failure("That code is not right"));
    scheduler_.advance(1s);  // the tooltip's fade
    EXPECT_EQ(boxTexts(input()), QStringList(6, QString()));
    EXPECT_EQ(focusedBox(input()), 0);
    EXPECT_EQ(tooltipText(), "That code is not right");
    EXPECT_EQ(screen_->controlsState(), (VerifyCodeControlsState{true, false, false, false, true}));
    EXPECT_FALSE(screen_->progressIndicator().spinner() &&
                 screen_->progressIndicator().spinner()->isVisible());
    EXPECT_TRUE(screen_->placeholder()->isVisible());
    const std::string log = logFileContent();
    EXPECT_NE(log.find("[Verify code] Verification code is invalid"), std::string::npos);
    EXPECT_EQ(log.find("918273"), std::string::npos) << "typed codes never reach the log";
    // Typing again takes the message away.
    typeInto(input(), "1");
    scheduler_.advance(1s);
    EXPECT_EQ(tooltipText(), "(none)");
}

TEST_F(VerifyCodeScreenTest, ReturnWithFiveDigitsSendsNothing) {
    makeTOTPSetup();
    pasteInto(input(), "12345");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(flow_->calls.empty());
    typeInto(input(), "6");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"activateTOTPMethod 123456 KEY"}));
}

TEST_F(VerifyCodeScreenTest, ASuccessfulResendRestartsTheCountdownAtSixty) {
    makeSMSSetup();
    scheduler_.advance(20s);
    EXPECT_EQ(screen_->timerView()->text(), timerText(40));
    // Resent while the earlier countdown still runs (as the sign-in flow may do).
    screen_->resendButtonPressed();
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"resendSMSCode +447700900123"}));
    EXPECT_TRUE(spinnerShownIn(screen_->placeholder()));
    EXPECT_EQ(screen_->controlsState(), (VerifyCodeControlsState{false, false, false, false, false}));
    scheduler_.advance(5s);
    flow_->lastSuccess();
    EXPECT_EQ(screen_->resendDate(), scheduler_.now());
    EXPECT_EQ(screen_->timerView()->text(), timerText(60));
    EXPECT_FALSE(screen_->progressIndicator().spinner() &&
                 screen_->progressIndicator().spinner()->isVisible());
    scheduler_.advance(59s);
    EXPECT_FALSE(screen_->resendButton()->isVisible());
    scheduler_.advance(1s);
    EXPECT_TRUE(screen_->resendButton()->isVisible());
    EXPECT_EQ(screen_->controlsState(), (VerifyCodeControlsState{true, false, true, false, false}));
}

TEST_F(VerifyCodeScreenTest, AFailedResendOpensACriticalSheetAndKeepsTheCountdown) {
    makeSMSSetup();
    scheduler_.advance(60s);
    QTest::mouseClick(screen_->resendButton(), Qt::LeftButton);
    ASSERT_TRUE(flow_->lastFailure);
    const auto date = screen_->resendDate();
    flow_->lastFailure(failure("<b>SMS</b> could not be sent"));
    auto* alert = screen_->findChild<AlertDialog*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertStyle(), AlertStyle::critical);
    EXPECT_EQ(alert->messageText(), "");
    EXPECT_EQ(alert->informativeText(), "<b>SMS</b> could not be sent");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), verifyText("close"));
    EXPECT_EQ(screen_->resendDate(), date);
    EXPECT_TRUE(screen_->resendButton()->isVisible());
    EXPECT_TRUE(screen_->resendButton()->isEnabled());
    EXPECT_FALSE(screen_->timerView()->isVisible());
    alert->buttons()[0]->click();
}

TEST_F(VerifyCodeScreenTest, HostileErrorTextsShowAsPlainText) {
    makeSignIn(Method::totp);
    for (const QString& message : {QString("<img src=x><b>bold</b> &amp;"), QString(2000, QChar('W'))}) {
        pasteInto(input(), "918273");
        auth_->lastFailure(failure(message.toStdString()));
        scheduler_.advance(1s);
        EXPECT_EQ(tooltipText(), message);
        scheduler_.advance(1s);
    }
}

TEST_F(VerifyCodeScreenTest, AnAnswerAfterTheScreenWentDoesNothing) {
    makeSMSSetup();
    screen_->resendButtonPressed();
    auto success = flow_->lastSuccess;
    auto failed = flow_->lastFailure;
    screen_.reset();
    success();
    failed(failure("late"));
    scheduler_.advance(61s);
}

TEST_F(VerifyCodeScreenTest, WithTheHandlerGoneTheScreenStaysBusy) {
    makeSignIn(Method::totp);
    auth_.reset();
    pasteInto(input(), "918273");
    EXPECT_FALSE(input().isEnabled());
    EXPECT_TRUE(spinnerShownIn(screen_->placeholder()));
}

}  // namespace
}  // namespace orbis
