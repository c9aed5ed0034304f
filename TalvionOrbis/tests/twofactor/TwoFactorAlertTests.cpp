// The two-factor alert: its content and button order, and the stand-alone window answered inside
// its modal loop (centred on a moved parent and following it, which close runs which callback).
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Shared/Localization.h"
#include "TextFit.h"
#include "TwoFactorTestSupport.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using Action = TwoFactorAlertViewController::Action;

struct CountingDelegate final : TwoFactorAlertViewControllerDelegate {
    std::vector<std::string>* log;
    explicit CountingDelegate(std::vector<std::string>* log) : log(log) {}
    void twoFactorAlertDidChooseAction() override { log->push_back("delegate"); }
};

TEST(TwoFactorAlertViewTest, ADelegateHearsOfThePressBeforeTheHandler) {
    std::vector<std::string> log;
    CountingDelegate delegate(&log);
    TwoFactorAlertViewController alert({"Title", "Subtitle"},
                                       Action{"Primary", [&] { log.push_back("primary"); }},
                                       Action{"Secondary", [&] { log.push_back("secondary"); }});
    alert.setDelegate(&delegate);
    alert.resize(500, alert.heightForWidth(500));
    alert.show();
    EXPECT_EQ(alert.headlinesView()->geometry().topLeft(), QPoint(40, 42));
    EXPECT_EQ(alert.primaryActionButton()->height(), 28);
    EXPECT_GE(alert.primaryActionButton()->width(), 156);
    EXPECT_EQ(alert.secondaryActionButton()->size(), QSize(120, 14));
    EXPECT_EQ(alert.actionsStackView()->y(), alert.headlinesView()->geometry().bottom() + 1 + 32);
    EXPECT_EQ(alert.actionsStackView()->geometry().bottom() + 1, alert.height() - 24);
    alert.primaryActionButton()->click();
    alert.secondaryActionButton()->click();
    EXPECT_EQ(log, (std::vector<std::string>{"delegate", "primary", "delegate", "secondary"}));
}

TEST(TwoFactorAlertViewTest, WithoutASecondaryActionOneButtonAndNoHandlerNeeded) {
    TwoFactorAlertViewController alert({"T", "S"}, Action{"OK", {}}, std::nullopt);
    EXPECT_EQ(alert.secondaryActionButton(), nullptr);
    EXPECT_EQ(alert.actionsStackView()->findChildren<QAbstractButton*>().size(), 1);
    alert.primaryActionButton()->click();  // no handler, no delegate
}

class AlertWindowTest : public ::testing::Test {
  protected:
    std::vector<std::string> log_;
    Action primary_{"Primary",
                    [this] { log_.push_back(closedNow() ? "primary after close" : "primary while open"); }};
    Action secondary_{"Secondary", [this] { log_.push_back("secondary"); }};
    std::function<void()> onClose_ = [this] { log_.push_back("close callback"); };
    QPointer<QWidget> seen_;

    bool closedNow() const { return !seen_ || !seen_->isVisible(); }
};

TEST_F(AlertWindowTest, CentredOnAMovedParentAndFollowingIt) {
    QWidget parent;
    parent.resize(600, 400);
    parent.move(40, 60);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    parent.move(300, 200);
    QPoint offCentre{1, 1}, afterMove{1, 1};
    int width = 0;
    Qt::WindowModality modality = Qt::NonModal;
    QString title;
    whenModalOpens([&](QWidget& modal) {
        seen_ = &modal;
        width = modal.findChild<TwoFactorAlertViewController*>()->width();
        modality = modal.windowModality();
        title = modal.windowTitle();
        offCentre = modal.frameGeometry().center() - parent.frameGeometry().center();
        parent.move(100, 120);
        afterMove = modal.frameGeometry().center() - parent.frameGeometry().center();
        EXPECT_EQ(modal.parentWidget(), &parent) << "transient for the parent";
        modal.findChild<TwoFactorAlertViewController*>()->primaryActionButton()->click();
    });
    TwoFactorAlertWindowController::present(&parent, {"Title", "Subtitle"}, primary_, secondary_, false,
                                            onClose_);
    EXPECT_LE(offCentre.manhattanLength(), 1);
    EXPECT_LE(afterMove.manhattanLength(), 1);
    EXPECT_EQ(width, 500);
    EXPECT_NE(modality, Qt::NonModal);
    EXPECT_EQ(title, "Talvion Orbis");
    EXPECT_EQ(log_, (std::vector<std::string>{"primary after close"})) << "closed first, no close callback";
}

TEST_F(AlertWindowTest, TheCloseButtonRunsTheCloseCallbackAndNoHandler) {
    whenModalOpens([&](QWidget& modal) {
        seen_ = &modal;
        QCloseEvent close;
        QApplication::sendEvent(&modal, &close);
    });
    TwoFactorAlertWindowController::present(nullptr, {"T", "S"}, primary_, secondary_, true, onClose_);
    EXPECT_EQ(log_, (std::vector<std::string>{"close callback"}));
    EXPECT_FALSE(seen_) << "the window is gone once present returns";
}

TEST_F(AlertWindowTest, EscapeCountsAsAClose) {
    whenModalOpens([&](QWidget& modal) { QTest::keyClick(&modal, Qt::Key_Escape); });
    TwoFactorAlertWindowController::present(nullptr, {"T", "S"}, primary_, std::nullopt, true, onClose_);
    EXPECT_EQ(log_, (std::vector<std::string>{"close callback"}));
}

TEST_F(AlertWindowTest, TheSecondaryButtonRunsItsHandlerOnly) {
    int width = 0;
    whenModalOpens([&](QWidget& modal) {
        auto* alert = modal.findChild<TwoFactorAlertViewController*>();
        width = alert->width();
        QTest::mouseClick(alert->secondaryActionButton(), Qt::LeftButton);
    });
    TwoFactorAlertWindowController::present(nullptr, {"T", "S"}, primary_, secondary_, true, onClose_);
    EXPECT_EQ(width, 420);
    EXPECT_EQ(log_, (std::vector<std::string>{"secondary"}));
}

TEST_F(AlertWindowTest, NoSecondaryActionMeansOneButton) {
    int buttons = 0;
    whenModalOpens([&](QWidget& modal) {
        auto* alert = modal.findChild<TwoFactorAlertViewController*>();
        buttons = static_cast<int>(alert->actionsStackView()->findChildren<QAbstractButton*>().size());
        alert->primaryActionButton()->click();
    });
    TwoFactorAlertWindowController::present(nullptr, {"T", "S"}, Action{"OK", {}}, std::nullopt, false,
                                            onClose_);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(log_.empty());
}

TEST_F(AlertWindowTest, HostileTextsShowAsTheyStand) {
    const QString markup = "<b>bold</b> &amp; <a href='x'>link</a>";
    const QString long2000(2000, QChar('L'));
    QString title, subtitle;
    whenModalOpens([&](QWidget& modal) {
        auto* alert = modal.findChild<TwoFactorAlertViewController*>();
        title = alert->headlinesView()->titleLabel()->plainText();
        subtitle = alert->headlinesView()->subtitleLabel()->plainText();
        alert->primaryActionButton()->click();
    });
    TwoFactorAlertWindowController::present(nullptr, {markup.toStdString(), long2000.toStdString()},
                                            Action{"OK", {}}, std::nullopt, false, {});
    EXPECT_EQ(title, markup);
    EXPECT_EQ(subtitle.remove(QChar(0x2028)).remove('\n'), long2000);
}

// The two-factor confirmations with their own texts, in their windows, show their texts whole at the
// normal font and (the twofactor_large_font_tests run) at a system font one and a half times as
// large.
TEST_F(AlertWindowTest, TextFitEveryConfirmationShowsItsTextsWhole) {
    struct Row {
        const char* name;
        const char* title;
        const char* subtitle;
        const char* primary;
        const char* secondary;  // none when null
        bool narrow;
    };
    const std::vector<Row> rows{
        {"disable-last-mandatory", "2fa_disable_last_mandatory_permission_title",
         "2fa_disable_last_mandatory_permission_subtitle",
         "2fa_disable_last_mandatory_permission_accept_title",
         "2fa_disable_last_mandatory_permission_decline_title", false},
        {"disable-totp", "2fa_disable_permission_title", "2fa_disable_totp_permission_subtitle",
         "2fa_disable_permission_accept_title", "2fa_disable_permission_decline_title", false},
        {"recovery-codes", "2fa_recovery_codes_alert_title", "2fa_sms_recovery_codes_alert_subtitle",
         "2fa_recovery_codes_alert_primary_action_title", "2fa_recovery_codes_alert_secondary_action_title",
         true},
        {"enable-alternative", "2fa_enable_alternative_method_title",
         "2fa_enable_alternative_method_subtitle", "2fa_enable_alternative_totp_method_action_title",
         "2fa_enable_alternative_method_skip_action_title", false},
        {"alternative-enabled", "2fa_alternative_method_enabled_title",
         "2fa_alternative_method_enabled_subtitle", "2fa_alternative_method_enabled_action_title", nullptr,
         false},
        {"disabled-last", "2fa_disabled_totp_success_title", "2fa_disabled_last_success_subtitle", "ok",
         nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool checked = false;
        whenModalOpens([&](QWidget& modal) {
            expectTextsFit(modal, "twofactor-alert", row.name);
            checked = true;
            modal.close();
        });
        std::optional<Action> secondary;
        if (row.secondary) secondary = Action{localized(row.secondary), {}};
        TwoFactorAlertWindowController::present(nullptr, {localized(row.title), localized(row.subtitle)},
                                                Action{localized(row.primary), {}}, secondary, row.narrow,
                                                {});
        EXPECT_TRUE(checked);
    }
}

}  // namespace
}  // namespace orbis
