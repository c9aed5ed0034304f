// The phone number screen: the send button and Return follow the region's lengths, leaving the
// field checks them, a pasted international number picks its country,
// text without digits is refused, a send hands the international number to the flow and waits
// busy, a failure brings the controls back, and going back enables sending again.
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "2FA/SMS/EnterPhoneNumberViewController.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/Views/CountryCodeButton.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/PhoneInput.h"
#include "Common/Views/TextInput/TextField.h"
#include "Shared/Localization.h"
#include "TwoFactorTestSupport.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;
using namespace orbis::testing;

// Drives a shown phone number screen with key, paste and mouse events, then reads back the field,
// the tooltip, the send button and the calls taken down by the recording flow. A test calls make()
// first, because the fixture builds no screen on its own. A failure is played by hand through the
// flow's lastFailure, and a tooltip that should appear is read after the scheduler has been
// advanced past its fade.
QString loc(const char* key) {
    return QString::fromStdString(localized(key));
}

class EnterPhoneNumberTest : public ::testing::Test {
  protected:
    // The window has to be active before a test types, since a widget in an inactive window has no
    // keyboard focus. The return type stays void because ASSERT_TRUE needs it.
    void make(std::optional<QString> region = QStringLiteral("GB")) {
        screen_ =
            std::make_unique<EnterPhoneNumberViewController>(flow_, std::move(region), nullptr, scheduler_);
        screen_->resize(500, 350);
        screen_->show();
        screen_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen_.get()));
    }
    PhoneInput& input() { return *screen_->phoneInputField(); }
    TextField& field() { return *input().textField(); }
    // Sends one key event per character, so the field's input rules see the text grow as with real
    // typing. Repeated calls add up: "7700" and then "9" make five digits.
    void type(const QString& text) {
        field().setFocus();
        QTest::keyClicks(&field(), text);
    }
    // A click on the screen's background ends the editing.
    void leave() {
        QTest::mouseClick(screen_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        scheduler_.advance(1s);  // the tooltip's fade
    }
    QString tooltipText() {
        auto* tooltip = input().tooltip();
        // A tooltip that is fading out counts as gone, so "(none)" can be expected right after the
        // key that dismisses it.
        if (!tooltip || !tooltip->isVisible() || tooltip->dismissIsInProgress()) return "(none)";
        return tooltip->errorMessageView()->messageLabel()->plainText();
    }
    // True when the field, the send button and the country button are all off and the spinner
    // shows. A false result proves just that one of these is missing, so the failure test also
    // checks the controls one by one.
    bool busy() {
        auto* spinner = screen_->actionButton()->progressIndicator().spinner();
        return !field().isEnabled() && !screen_->actionButton()->isEnabled() &&
               !input().countryCodeButton()->isTitleEnabled() && spinner && spinner->isVisible();
    }

    // Declared before the screen built with it, so it outlives the screen: members are destroyed
    // in reverse order.
    platform::testing::ManualScheduler scheduler_;
    std::shared_ptr<RecordingSetupFlow> flow_ = std::make_shared<RecordingSetupFlow>();
    std::unique_ptr<EnterPhoneNumberViewController> screen_;
};

TEST_F(EnterPhoneNumberTest, BuiltWithUSNamesALimitOfFifteenAndADisabledSendButton) {
    make();
    EXPECT_EQ(screen_->headlinesView()->titleLabel()->plainText(), loc("enter_phone_number_title"));
    EXPECT_EQ(screen_->actionButton()->title(), loc("send_sms_code_button_title"));
    EXPECT_EQ(screen_->actionNoteLabel()->plainText(), loc("send_sms_code_note_title"));
    EXPECT_FALSE(screen_->actionButton()->isEnabled());
    EXPECT_EQ(input().model().inputLimit(), 15);
    EXPECT_EQ(input().geometry(), QRect(135, 172, 230, 32));
    // QRect::bottom() is the last row inside the rectangle; one more gives the edge, here 326.
    EXPECT_EQ(screen_->bottomStackView()->geometry().bottom() + 1, 350 - 24);
    ASSERT_FALSE(input().model().countryCodes().empty());
    EXPECT_EQ(input().model().countryCodes().front()->country(), "Afghanistan") << "sorted US-English names";
    EXPECT_EQ(input().model().phoneNumberCountry()->country(), "United Kingdom");
}

TEST_F(EnterPhoneNumberTest, SendFollowsTheRegionsLengthsAndLeavingChecksThem) {
    make();
    type("7700");
    EXPECT_FALSE(screen_->actionButton()->isEnabled());
    leave();
    EXPECT_EQ(tooltipText(), loc("2fa_invalid_phone_number_tooltip"));
    EXPECT_EQ(input().currentState(), InputState::invalid);
    type("9");
    EXPECT_EQ(input().currentState(), InputState::valid) << "typing again returns to the normal look";
    EXPECT_EQ(tooltipText(), "(none)");
    EXPECT_FALSE(screen_->actionButton()->isEnabled()) << "five digits are no UK number";
    type("00123");
    EXPECT_TRUE(screen_->actionButton()->isEnabled());
    // Ten digits, a length Britain has, become fifteen. The input limit stops further typing,
    // while the region's lengths decide whether the number can be sent.
    type("45678");
    EXPECT_EQ(screen_->digitCount(), 15);
    EXPECT_FALSE(screen_->actionButton()->isEnabled()) << "fifteen digits are no UK number either";
    type("6");
    EXPECT_EQ(screen_->digitCount(), 15) << "a sixteenth digit cannot be typed";
    leave();
    EXPECT_EQ(tooltipText(), loc("2fa_invalid_phone_number_tooltip"));
}

TEST_F(EnterPhoneNumberTest, APastedInternationalNumberPicksItsCountry) {
    make(QStringLiteral("US"));
    QGuiApplication::clipboard()->setText(QStringLiteral("+44 7700 900123"));
    field().setFocus();
    QTest::keyClick(&field(), Qt::Key_V, Qt::ControlModifier);
    // The +44 moves to the country button and the spaces go, leaving the national part; sending
    // joins the two again.
    EXPECT_EQ(field().text(), "7700900123");
    EXPECT_EQ(input().countryCodeButton()->title(), "+44");
    ASSERT_TRUE(screen_->actionButton()->isEnabled());
    QTest::mouseClick(screen_->actionButton(), Qt::LeftButton);
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"enableSMSMethod +447700900123"}));
}

TEST_F(EnterPhoneNumberTest, AnEmptyFieldLeftShowsNothing) {
    make();
    field().setFocus();
    leave();
    EXPECT_EQ(tooltipText(), "(none)");
    EXPECT_EQ(input().currentState(), InputState::valid);
}

TEST_F(EnterPhoneNumberTest, TextWithoutDigitsIsRefused) {
    make();
    type("abc");
    EXPECT_EQ(field().text(), "");
    // The first step reaches the delayed rejection, the second lets the tooltip it opens fade in.
    scheduler_.advance(PhoneNumberFormatter::kRejectionDelay);
    scheduler_.advance(1s);
    EXPECT_EQ(tooltipText(), loc("2fa_verify_number_code_tooltip"));
    EXPECT_EQ(input().currentState(), InputState::invalid);
}

TEST_F(EnterPhoneNumberTest, ReturnSendsOnlyWhatTheButtonWouldAndAFailureBringsTheControlsBack) {
    make();
    type("123");
    // A short number keeps the button off without a word, but Return also explains itself with the
    // tooltip.
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_TRUE(flow_->calls.empty()) << "three digits are no number";
    scheduler_.advance(1s);  // the tooltip's fade
    EXPECT_EQ(tooltipText(), loc("2fa_invalid_phone_number_tooltip"));
    EXPECT_FALSE(busy());
    field().clear();
    // The space is dropped on entry and the leading national 0 gives way to +44 on sending, so
    // 07700 900123 goes out as +447700900123.
    type("07700 900123");
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"enableSMSMethod +447700900123"}));
    EXPECT_TRUE(busy());
    // Markup and a long run of digits show that the message is neither read as rich text nor cut
    // short.
    const QString message = "<b>Invalid</b> number " + QString(2000, QChar('9'));
    flow_->lastFailure(failure(message.toStdString()));
    scheduler_.advance(1s);
    EXPECT_FALSE(busy());
    EXPECT_TRUE(field().isEnabled());
    EXPECT_TRUE(screen_->actionButton()->isEnabled());
    EXPECT_TRUE(input().countryCodeButton()->isTitleEnabled());
    EXPECT_EQ(tooltipText(), message) << "plain text";
    EXPECT_EQ(input().currentState(), InputState::invalid);
    EXPECT_EQ(field().text(), "07700900123");
}

TEST_F(EnterPhoneNumberTest, TheButtonSendsTheInternationalNumber) {
    make(QStringLiteral("US"));
    type("2025550143");
    QTest::mouseClick(screen_->actionButton(), Qt::LeftButton);
    EXPECT_EQ(flow_->calls, (std::vector<std::string>{"enableSMSMethod +12025550143"}));
}

TEST_F(EnterPhoneNumberTest, GoingBackBringsTheControlsBackWithTheButtonFollowingTheNumber) {
    make();
    type("12");
    // Calls the action directly, because with two digits the button is off and a click would do
    // nothing. The screen turns busy all the same, so the length rule has to be applied before
    // this call.
    screen_->actionButtonPressed();
    ASSERT_TRUE(busy());
    screen_->resetState();
    EXPECT_FALSE(busy());
    EXPECT_FALSE(screen_->actionButton()->isEnabled()) << "two digits are no number";
    EXPECT_TRUE(field().isEnabled());
    EXPECT_TRUE(field().hasFocus());
    EXPECT_EQ(field().cursorPosition(), 2);
    // Two and eight make ten digits, so this time the button comes back on.
    type("34567890");
    screen_->actionButtonPressed();
    screen_->resetState();
    EXPECT_TRUE(screen_->actionButton()->isEnabled());
}

TEST_F(EnterPhoneNumberTest, WithTheFlowGoneASendStaysBusy) {
    make();
    type("12345");
    // Nobody is left to report success or failure, so nothing ends the wait.
    flow_.reset();
    screen_->actionButtonPressed();
    EXPECT_TRUE(busy());
}

}  // namespace
}  // namespace orbis
