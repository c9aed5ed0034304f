// The recovery-code entry (paste, Return, refusal) and the recovery codes screen (rows of four,
// the confirmation that the done button and the window's close button open).
#include <QCloseEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "2FA/RecoveryCodes/RecoveryCodeInputViewController.h"
#include "2FA/RecoveryCodes/RecoveryCodesViewController.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/FontFace.h"
#include "LoggerTestSupport.h"
#include "Onboarding/NavigationWindow.h"
#include "Shared/Localization.h"
#include "TwoFactorTestSupport.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;
using namespace orbis::testing;
using Method = TwoFactorAuthMethod::Method;

// Exercises two screens and the row splitting between them. The entry tests paste into the code
// boxes, read the call the recording sign-in flow received and answer it by hand through
// lastFailure. The codes tests let a navigation window ask a data source for the screen, then
// press its buttons. The confirmation is a modal alert, so what to do inside it is registered with
// whenModalOpens before the press that opens it, and the results are read after that press
// returns.
QString recoveryText(const char* key) {
    return QString::fromStdString(localized(key));
}

class RecoveryCodeInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The token "tok" has no meaning of its own; it comes back at the end of the recorded
        // verify call, which shows that it travels with the code.
        screen_ = std::make_unique<RecoveryCodeInputViewController>(methodData(Method::recovery, "tok"),
                                                                    auth_, nullptr, scheduler_);
        screen_->resize(500, 350);
        screen_->show();
        screen_->activateWindow();
        // Without an active window QApplication::focusWidget() would be null, and the tests send
        // Return to that widget.
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen_.get()));
    }
    CodeInput& input() { return *screen_->codeInputField(); }
    bool spinning() {
        auto* spinner = screen_->progressIndicator().spinner();
        // The spinner may not exist yet, hence the null check before its visibility.
        return spinner && spinner->isVisible();
    }
    QString tooltipText() {
        auto* tooltip = input().tooltip();
        // A tooltip on its way out is reported as absent, even while it can still be seen.
        if (!tooltip || !tooltip->isVisible() || tooltip->dismissIsInProgress()) return "(none)";
        return tooltip->errorMessageView()->messageLabel()->plainText();
    }

    platform::testing::ManualScheduler scheduler_;
    std::shared_ptr<RecordingAuthFlow> auth_ = std::make_shared<RecordingAuthFlow>();
    std::unique_ptr<RecoveryCodeInputViewController> screen_;
};

TEST_F(RecoveryCodeInputTest, APasteFillsTheBoxesUpperCasedAndSendsAtOnce) {
    EXPECT_EQ(screen_->headlinesView()->titleLabel()->plainText(),
              recoveryText("2fa_recovery_code_input_title"));
    EXPECT_EQ(input().lenght(), 10);
    EXPECT_EQ(input().y(), 172);
    // Eleven characters go in and the dash is dropped, so exactly ten remain, one for each box.
    // Filling the last box is what sends; no Return is pressed.
    pasteInto(input(), "abcde-12345");
    EXPECT_EQ(boxTexts(input()).join(""), "ABCDE12345");
    // The recorded line holds the code, the method and the token, in that order.
    EXPECT_EQ(auth_->calls, (std::vector<std::string>{"verify ABCDE12345 recovery tok"}));
    EXPECT_FALSE(input().isEnabled());
    EXPECT_TRUE(spinning());
    EXPECT_NE(logFileContent().find("[Enter recovery code] Did enter recovery code"), std::string::npos);
}

TEST_F(RecoveryCodeInputTest, NineCharactersAndReturnSendNothing) {
    // One character short of the ten boxes, so neither the paste nor the Return after it may send.
    pasteInto(input(), "ABCDE1234");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(auth_->calls.empty());
}

TEST_F(RecoveryCodeInputTest, ARefusalKeepsTheCodeAndShowsTheMessage) {
    pasteInto(input(), "QWERT67890");
    // The failure callback is stored when a code is sent, so this both proves that the paste was
    // sent and guards the call below.
    ASSERT_TRUE(auth_->lastFailure);
    auth_->lastFailure(failure("<i>Unknown</i> recovery code"));
    scheduler_.advance(1s);  // the tooltip's fade
    EXPECT_EQ(boxTexts(input()).join(""), "QWERT67890");
    EXPECT_TRUE(input().isEnabled());
    EXPECT_FALSE(spinning());
    // The tags appear literally, because the server's message is shown as plain text.
    EXPECT_EQ(tooltipText(), "<i>Unknown</i> recovery code");
    const std::string log = logFileContent();
    EXPECT_NE(log.find("[Enter recovery code] Recovery code is invalid"), std::string::npos);
    EXPECT_EQ(log.find("QWERT67890"), std::string::npos) << "typed codes never reach the log";
    // Return sends the corrected code again.
    input().focus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The paste made the first call and Return the second, so a refusal does not block the same
    // code from being sent again.
    EXPECT_EQ(auth_->calls.size(), 2u);
}

TEST_F(RecoveryCodeInputTest, TextWithoutLettersOrDigitsIsRefused) {
    // Nothing is left once dashes and the space are taken out, so the member gets a hint instead
    // of a silently empty input.
    pasteInto(input(), "--- ---");
    scheduler_.advance(1s);
    EXPECT_EQ(tooltipText(), recoveryText("2fa_verify_alphanumber_code_tooltip"));
    EXPECT_TRUE(auth_->calls.empty());
}

TEST(RecoveryCodesDataProviderTest, RowsOfFourUpperCased) {
    auto codes = [](int count) {
        std::vector<TwoFactorRecoveryCode> list;
        // The trailing x puts a letter after the digit too, so upper-casing is checked on both
        // sides of it: code0x becomes CODE0X.
        for (int i = 0; i < count; ++i) list.emplace_back("code" + std::to_string(i) + "x");
        return RecoveryCodesDataProvider(TwoFactorRecoveryCodesList(list)).rows();
    };
    // No codes give no rows at all, not one empty row.
    EXPECT_TRUE(codes(0).empty());
    EXPECT_EQ(codes(1), (std::vector<std::vector<std::string>>{{"CODE0X"}}));
    // An exact multiple of four must not leave an empty row behind.
    EXPECT_EQ(codes(4).size(), 1u);
    const auto ten = codes(10);
    // Ten codes split into 4, 4 and 2; the last row stays short and is not padded.
    ASSERT_EQ(ten.size(), 3u);
    EXPECT_EQ(ten[0], (std::vector<std::string>{"CODE0X", "CODE1X", "CODE2X", "CODE3X"}));
    EXPECT_EQ(ten[1].size(), 4u);
    EXPECT_EQ(ten[2], (std::vector<std::string>{"CODE8X", "CODE9X"}));
}

// Ten codes of ten characters that differ in the last digit. Their common beginning lets one
// search of the log cover them all.
std::shared_ptr<RecoveryCodesDataProvider> tenCodes() {
    std::vector<TwoFactorRecoveryCode> list;
    for (int i = 0; i < 10; ++i) list.emplace_back("a1b2c3d4e" + std::to_string(i));
    return std::make_shared<RecoveryCodesDataProvider>(TwoFactorRecoveryCodesList(list));
}

// Shows the recovery codes screen as the navigation window's screen.
struct RecoveryCodesSource final : NavigationWindowDataSource {
    RecoveryCodesSource(std::shared_ptr<RecoveryCodesDataProvider> codes) : codes(std::move(codes)) {}
    QWidget* viewController(const Screen& screen) override {
        // Other kinds of screen give null here, and the source then offers no widget for them.
        const auto* payload = screen.as<Screen::ShowRecoveryCodes>();
        if (!payload) return nullptr;
        // The pointer is kept so that tests can reach the screen the window asked for; this struct
        // does not delete it.
        shown = new RecoveryCodesViewController(payload->method, codes, payload->handler);
        return shown;
    }
    std::shared_ptr<RecoveryCodesDataProvider> codes;
    RecoveryCodesViewController* shown = nullptr;
};

class RecoveryCodesTest : public ::testing::Test {
  protected:
    void show(Method method) {
        source_ = std::make_shared<RecoveryCodesSource>(tenCodes());
        // The source has to be in place before the window is told to show the screen, because the
        // window gets the widget from it.
        window_.dataSources.add(source_);
        window_.show(Screen(Screen::ShowRecoveryCodes{method, source_->codes->codesList, flow_}));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        // Set in viewController(), so a non-null value proves that the window asked this source.
        ASSERT_NE(source_->shown, nullptr);
    }
    void pressClose() {
        QCloseEvent close;
        // Delivers the close event at once, as the title bar's button would, so the alert has come
        // and gone when this returns. The event can live on the stack because sendEvent does not
        // take it over.
        QApplication::sendEvent(&window_, &close);
    }

    std::shared_ptr<RecordingSetupFlow> flow_ = std::make_shared<RecordingSetupFlow>();
    std::shared_ptr<RecoveryCodesSource> source_;
    // Declared last and so destroyed first, while the source and the flow still exist.
    NavigationWindow window_;
};

TEST_F(RecoveryCodesTest, TenCodesInRowsOfFourFourAndTwo) {
    show(Method::sms);
    auto* screen = source_->shown;
    EXPECT_EQ(screen->headlinesView()->titleLabel()->plainText(),
              recoveryText("setup_2fa_sms_success_title"));
    EXPECT_EQ(screen->headlinesView()->subtitleLabel()->plainText(),
              recoveryText("setup_2fa_success_subtitle"));
    const auto& rows = screen->codeLabels();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].size(), 4u);
    EXPECT_EQ(rows[1].size(), 4u);
    // Asserted, not just expected, because the second label of this row is read below.
    ASSERT_EQ(rows[2].size(), 2u);
    EXPECT_EQ(rows[0][0]->text(), "A1B2C3D4E0");
    EXPECT_EQ(rows[2][1]->text(), "A1B2C3D4E9");
    EXPECT_EQ(rows[0][0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows[0][0]->font().family(), fontNamed("SF Mono Regular", 12)->family());
    EXPECT_EQ(rows[0][0]->font().pointSizeF(), fontNamed("SF Mono Regular", 12)->pointSizeF());
    // Codes of one row side by side at one height; the rows one under the other.
    EXPECT_EQ(rows[0][0]->y(), rows[0][3]->y());
    EXPECT_LT(rows[0][0]->x(), rows[0][1]->x());
    EXPECT_LT(rows[0][0]->y(), rows[1][0]->y());
    auto* box = screen->gridViewContainer();
    // Counted up from the bottom: 24 margin, 28 button, 20 gap and 138 box put the top at 140. The
    // box ends at 278 and the button starts at 298.
    EXPECT_EQ(box->geometry(), QRect(40, 350 - 24 - 28 - 20 - 138, 420, 138));
    EXPECT_EQ(screen->actionButton()->geometry(), QRect(135, 350 - 24 - 28, 230, 28));
    EXPECT_EQ(logFileContent().find("A1B2C3D4E"), std::string::npos) << "shown codes never reach the log";
}

TEST_F(RecoveryCodesTest, TheHeadlineFollowsTheMethod) {
    show(Method::totp);
    EXPECT_EQ(source_->shown->headlinesView()->titleLabel()->plainText(),
              recoveryText("setup_2fa_totp_success_title"));
}

TEST_F(RecoveryCodesTest, TheCloseButtonAsksAndTheSecondaryActionKeepsTheScreen) {
    show(Method::sms);
    // Filled while the alert is open and compared after it has closed. If no alert opened, the
    // width would stay 0 and the comparison would fail.
    QString title, subtitle;
    int width = 0;
    bool hadSecondary = false;
    whenModalOpens([&](QWidget& modal) {
        auto* alert = modal.findChild<TwoFactorAlertViewController*>();
        ASSERT_NE(alert, nullptr);
        title = alert->headlinesView()->titleLabel()->plainText();
        subtitle = alert->headlinesView()->subtitleLabel()->plainText();
        width = alert->width();
        hadSecondary = alert->secondaryActionButton() != nullptr;
        EXPECT_EQ(alert->primaryActionButton()->title(),
                  recoveryText("2fa_recovery_codes_alert_primary_action_title"));
        // Answers the alert from inside, which lets pressClose() return.
        QTest::mouseClick(alert->secondaryActionButton(), Qt::LeftButton);
    });
    pressClose();
    EXPECT_EQ(title, recoveryText("2fa_recovery_codes_alert_title"));
    EXPECT_EQ(subtitle, recoveryText("2fa_sms_recovery_codes_alert_subtitle"));
    EXPECT_EQ(width, 420);
    EXPECT_TRUE(hadSecondary);
    // Declining must not report the set-up as finished.
    EXPECT_TRUE(flow_->calls.empty());
    EXPECT_TRUE(window_.isVisible()) << "the window stays on the codes";
    EXPECT_EQ(window_.contentView(), source_->shown);
}

TEST_F(RecoveryCodesTest, ThePrimaryActionEndsTheSetUp) {
    show(Method::totp);
    whenModalOpens([](QWidget& modal) {
        auto* alert = modal.findChild<TwoFactorAlertViewController*>();
        ASSERT_NE(alert, nullptr);
        QTest::mouseClick(alert->primaryActionButton(), Qt::LeftButton);
    });
    // The done button leads to the same alert as the close button, and its primary action is what
    // tells the flow.
    QTest::mouseClick(source_->shown->actionButton(), Qt::LeftButton);
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"recoveryCodesDidFinish"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(RecoveryCodesTest, WithTheFlowGoneThePrimaryActionOnlyEndsTheAlert) {
    show(Method::sms);
    flow_.reset();
    whenModalOpens([](QWidget& modal) {
        QTest::mouseClick(modal.findChild<TwoFactorAlertViewController*>()->primaryActionButton(),
                          Qt::LeftButton);
    });
    source_->shown->actionButtonPressed();
    // With no flow to record a call, the closed alert is the outcome left to check.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace orbis
