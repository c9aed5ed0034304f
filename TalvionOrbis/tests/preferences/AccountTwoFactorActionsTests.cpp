// The account tab's two-factor actions through the real preferences and two-factor coordinators,
// the real set-up flow and the fake backend: removing a method (confirmation in the two-factor
// window, the request, the refresh, the "disabled" alert over the preferences, or a log-out when
// the organization demands a second factor), enabling one (the preferences hide while the
// two-factor window leads), and an enable refused at once, which brings the preferences back.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "2FA/Alert/TwoFactorAlertViewController.h"
#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "2FA/Choose2FAMethod/Choose2FAMethodViewController.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/ProgressIndicator.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "Preferences/Account/AccountRowViews.h"
#include "Preferences/PreferencesToolbar.h"
#include "PreferencesWindowFixture.h"
#include "Shared/Localization.h"

namespace orbis::testing {
namespace {

using Method = TwoFactorAuthMethod::Method;

// Kept without the host part: the handler setup joins it to kPreferencesApi, while gets() takes it
// as it is.
const std::string kMethodsPath = "/users/current/2fa/configuration";

// Expected texts come from the same table the screens use, so the tests check which key is shown
// and not its wording.
QString loc(const char* key) {
    return QString::fromStdString(localized(key));
}

// What the stand-alone alert showed, read once it opened; its "ok" pressed.
struct SeenAlert {
    bool shown = false;
    QWidget* parent = nullptr;
    QString title;
    QString subtitle;
    QString button;
    // Starts as true so that an alert that was never read cannot pass a check that it has no
    // second button.
    bool hasSecondary = true;
};

// Reads and dismisses the modal alert once it opens (polled from its own modal loop). The poll
// ends with this object, so a test whose alert never opens leaves nothing behind.
class AlertAnswer {
  public:
    // Create this before the click that leads to the alert. The alert runs its own modal loop, and
    // the timer has to be ticking already to be served from inside it.
    AlertAnswer() {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] {
            auto* modal = dynamic_cast<TwoFactorAlertWindow*>(QApplication::activeModalWidget());
            // Another modal widget, or an alert that is not visible yet, leaves the timer running
            // for the next try 5 ms later.
            if (!modal || !modal->isVisible()) return;
            // Stopped before anything is read, so one alert is answered once. If the expected
            // content is missing, shown stays false and the waiting test fails.
            poll_.stop();
            auto* content = modal->findChild<TwoFactorAlertViewController*>();
            if (!content) return;
            seen.shown = true;
            // Reduced to the top-level window, so it can be compared with the preferences window
            // even when the alert's parent is a widget inside it.
            seen.parent = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
            seen.title = content->headlinesView()->titleLabel()->plainText();
            seen.subtitle = content->headlinesView()->subtitleLabel()->plainText();
            seen.button = content->primaryActionButton()->title();
            seen.hasSecondary = content->secondaryActionButton() != nullptr;
            // Comes last because the click dismisses the alert, after which its content may be
            // gone.
            QTest::mouseClick(content->primaryActionButton(), Qt::LeftButton);
        });
        poll_.start();
    }
    SeenAlert seen;

  private:
    QTimer poll_;
};

class AccountTwoFactorActionsTest : public PreferencesWindowTest {
  protected:
    // The backend's list of the member's methods, fetched when the window opens and after a removal.
    void serveMethods(const std::string& json) {
        // A second call in mid-test changes what later fetches receive. The text is captured by
        // value because the handler outlives this call.
        session.backend.setHandler("GET", kPreferencesApi + kMethodsPath,
                                   [json](const RecordedRequest&) { return Answer::json(json); });
    }
    void forceTwoFactor() {
        // Writes the organization's demand straight into the database, with no backend request
        // involved.
        ASSERT_TRUE(database->save([](DatabaseConnection* c) {
            OrganizationSetting setting;
            setting.identifier = OrganizationSettingsRepository::kForceTwoFactorAuth;
            setting.value = "true";
            OrganizationSettingsStorage::save(std::vector{setting}, c);
        }));
    }
    // Opens the preferences on the account tab with the served methods stored.
    AccountViewController& openAccount() {
        // serveMethods() has to be called before this, since opening already fetches the list.
        // settle() comes before the tab is chosen so that the tab is built from the fetched
        // methods.
        open();
        settle();
        coordinator->windowController()->toolbar()->item("account")->trigger();
        return *account();
    }
    // Looks the tab up on each call because a removal replaces it. The result is null while
    // another tab is shown.
    AccountViewController* account() const {
        return dynamic_cast<AccountViewController*>(coordinator->window()->contentViewController());
    }
    // The method row titled `title` on the account tab.
    Account2FAToggleMethodView* row(const QString& title) const {
        // The account tab must be the current one, as account() is not checked for null here. A
        // title without a row gives null.
        auto* stack = account()->twoFactorStackView();
        for (int i = 0; i < stack->count(); ++i)
            if (auto* r = dynamic_cast<Account2FAToggleMethodView*>(stack->itemAt(i)->widget()))
                if (r->titleLabel()->plainText() == title) return r;
        return nullptr;
    }
    // The spinner stands in for the pressed button while it shows.
    static bool spinnerShown(const QPushButton* pressed) { return pressed->isHidden(); }
    // Null as long as no two-factor flow is running, so callers test the pointer before asking for
    // visibility.
    NavigationWindow* twoFactorWindow() const {
        auto* twoFactor = coordinator->twoFactorCoordinator();
        return twoFactor ? twoFactor->window() : nullptr;
    }
    // The confirmation in the two-factor window, once shown.
    TwoFactorAlertViewController* confirmation() const {
        // Waits because the window does not have to appear within the click. The result is null on
        // a timeout and also when the window shows some screen other than an alert.
        if (!platform::testing::waitUntil(
                [&] { return twoFactorWindow() && twoFactorWindow()->isVisible(); }))
            return nullptr;
        return dynamic_cast<TwoFactorAlertViewController*>(twoFactorWindow()->contentView());
    }
    std::size_t deletes(const std::string& method) {
        return session.backend.requests("DELETE", kPreferencesApi + "/users/current/2fa/" + method).size();
    }
    // Allows two pixels in total for rounding: one pixel off on both axes adds up to 2 and passes,
    // while two on one axis and one on the other gives 3 and fails.
    static bool centred(const QWidget& window) {
        const QPoint screenCentre = window.screen()->availableGeometry().center();
        return (window.frameGeometry().center() - screenCentre).manhattanLength() <= 2;
    }
};

TEST_F(AccountTwoFactorActionsTest, RemovingSMSWhileTheAppStaysRefreshesRebuildsAndConfirms) {
    serveMethods(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":true}])");
    openAccount();
    // A QPointer turns null when the tab is destroyed, which is how the test later proves that the
    // tab was replaced and not just updated.
    QPointer<AccountViewController> before = account();
    auto* sms = row(loc("account_2fa_enable_sms_method_title"));
    ASSERT_NE(sms, nullptr);

    sms->button()->click();
    EXPECT_TRUE(coordinator->window()->isVisible()) << "the preferences stay while removing";
    auto* confirm = confirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->headlinesView()->titleLabel()->plainText(), loc("2fa_disable_permission_title"));

    // Opening the window has already fetched the list, so the refresh is counted from here.
    const auto fetchesBefore = gets(kMethodsPath);
    // The list without SMS and the answer to the DELETE must be in place before the confirmation
    // is pressed, because the refresh follows the request without another step from the test.
    serveMethods(R"([{"method":"sms","enabled":false},{"method":"totp","enabled":true}])");
    session.backend.enqueue("DELETE", kPreferencesApi + "/users/current/2fa/sms",
                            Answer::json(R"({"2fa_setup_token":"ignored"})"));
    AlertAnswer answer;
    const SeenAlert& seen = answer.seen;
    QTest::mouseClick(confirm->primaryActionButton(), Qt::LeftButton);

    ASSERT_TRUE(platform::testing::waitUntil([&] { return seen.shown; }));
    EXPECT_EQ(deletes("sms"), 1u);
    // Exactly one more fetch: the new state is read back from the backend after the removal.
    EXPECT_EQ(gets(kMethodsPath), fetchesBefore + 1);
    EXPECT_EQ(seen.title, loc("2fa_disabled_sms_success_title"));
    EXPECT_EQ(seen.subtitle, loc("2fa_disabled_success_subtitle"));
    EXPECT_EQ(seen.button, loc("ok"));
    EXPECT_FALSE(seen.hasSecondary);
    EXPECT_EQ(seen.parent, coordinator->window());
    // The old tab is destroyed by a deferred delete, which has to be delivered before the pointer
    // is checked. The sms row went with it, so the row is looked up again below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull()) << "the account tab is shown fresh";
    ASSERT_NE(account(), nullptr);
    ASSERT_NE(row(loc("account_2fa_enable_sms_method_title")), nullptr);
    EXPECT_EQ(row(loc("account_2fa_enable_sms_method_title"))->subtitleLabel()->plainText(), "Disabled");
    EXPECT_TRUE(userSession->currentUser().has_value());
    EXPECT_EQ(finish->finishes, 0);
}

TEST_F(AccountTwoFactorActionsTest, RemovingTheOnlyMethodWithoutAnOrganizationDemandKeepsTheMemberSignedIn) {
    // The app is the only enabled method and forceTwoFactor() is not called, so removing it leaves
    // the member without a second factor but still allowed in.
    serveMethods(R"([{"method":"totp","enabled":true},{"method":"sms","enabled":false}])");
    openAccount();
    row(loc("account_2fa_enable_totp_method_title"))->button()->click();
    auto* confirm = confirmation();
    ASSERT_NE(confirm, nullptr);
    // The question is the same as when another method remains; only the subtitle of the final
    // alert tells that this was the last one.
    EXPECT_EQ(confirm->headlinesView()->titleLabel()->plainText(), loc("2fa_disable_permission_title"));

    serveMethods(R"([{"method":"totp","enabled":false},{"method":"sms","enabled":false}])");
    session.backend.enqueue("DELETE", kPreferencesApi + "/users/current/2fa/totp",
                            Answer::json(R"({"2fa_setup_token":"ignored"})"));
    AlertAnswer answer;
    const SeenAlert& seen = answer.seen;
    QTest::mouseClick(confirm->primaryActionButton(), Qt::LeftButton);

    ASSERT_TRUE(platform::testing::waitUntil([&] { return seen.shown; }));
    EXPECT_EQ(seen.title, loc("2fa_disabled_totp_success_title"));
    EXPECT_EQ(seen.subtitle, loc("2fa_disabled_last_success_subtitle"));
    EXPECT_TRUE(userSession->currentUser().has_value());
    EXPECT_TRUE(coordinator->window()->isVisible());
}

TEST_F(AccountTwoFactorActionsTest, RemovingTheLastDemandedMethodSignsOutWithoutAnAlert) {
    serveMethods(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":false}])");
    openAccount();
    // This setting is what separates this test from the previous one: it changes the question
    // asked and turns the successful removal into a log-out.
    forceTwoFactor();
    // Held as a QPointer because the window is examined after the log-out, where it must be hidden
    // yet still exist.
    QPointer<PreferencesWindow> window = coordinator->window();
    row(loc("account_2fa_enable_sms_method_title"))->button()->click();
    auto* confirm = confirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->headlinesView()->titleLabel()->plainText(),
              loc("2fa_disable_last_mandatory_permission_title"));

    session.backend.enqueue("DELETE", kPreferencesApi + "/users/current/2fa/sms",
                            Answer::json(R"({"2fa_setup_token":"setup-9"})"));
    // Set up although no alert is expected: if one did open, it would be recorded and dismissed
    // instead of blocking the test.
    AlertAnswer answer;
    const SeenAlert& seen = answer.seen;
    QTest::mouseClick(confirm->primaryActionButton(), Qt::LeftButton);

    ASSERT_TRUE(platform::testing::waitUntil([&] { return finish->finishes == 1; }));
    // Runs whatever the log-out left on the queue, so that a late alert would show up before the
    // checks below.
    platform::testing::drainMainQueue();
    EXPECT_EQ(deletes("sms"), 1u);
    EXPECT_FALSE(userSession->currentUser().has_value());
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(seen.shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Earlier events may have reached the endpoint already: wait for this one itself.
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] { return events(0).count({"Account", "Log out", "Logout initiated by app"}) == 1; }));
}

TEST_F(AccountTwoFactorActionsTest, DecliningTheRemovalHidesTheSpinnerAndKeepsTheMethod) {
    serveMethods(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":true}])");
    openAccount();
    auto* sms = row(loc("account_2fa_enable_sms_method_title"));
    sms->button()->click();
    // The spinner must be there as soon as the click returns, before the confirmation window is
    // waited for.
    EXPECT_TRUE(spinnerShown(sms->button()));
    auto* confirm = confirmation();
    ASSERT_NE(confirm, nullptr);
    ASSERT_NE(confirm->secondaryActionButton(), nullptr);

    QTest::mouseClick(confirm->secondaryActionButton(), Qt::LeftButton);

    // The same row is still used here because declining does not rebuild the tab, unlike a
    // completed removal.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !spinnerShown(sms->button()); }));
    EXPECT_EQ(deletes("sms"), 0u);
    EXPECT_EQ(row(loc("account_2fa_enable_sms_method_title"))->subtitleLabel()->plainText(), "Enabled");
    EXPECT_TRUE(coordinator->window()->isVisible());
}

TEST_F(AccountTwoFactorActionsTest, EnablingHidesThePreferencesUntilTheTwoFactorWindowIsDone) {
    // With both methods disabled the tab has a single enable row instead of one row per method.
    serveMethods(R"([{"method":"sms","enabled":false},{"method":"totp","enabled":false}])");
    auto& tab = openAccount();
    auto* stack = tab.twoFactorStackView();
    Account2FAEnableView* enable = nullptr;
    for (int i = 0; i < stack->count() && !enable; ++i)
        enable = dynamic_cast<Account2FAEnableView*>(stack->itemAt(i)->widget());
    ASSERT_NE(enable, nullptr);

    enable->button()->click();
    // The preferences hide within the click itself, before the two-factor window is waited for.
    EXPECT_FALSE(coordinator->window()->isVisible());
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return twoFactorWindow() && twoFactorWindow()->isVisible(); }));
    // The enable row names no method, so the flow begins with the list to choose from.
    EXPECT_NE(dynamic_cast<Choose2FAMethodViewController*>(twoFactorWindow()->contentView()), nullptr);
    // The helper relies on isHidden(), which reports only an explicit hide of the button.
    // isVisible() would be false here in any case, because the whole preferences window is hidden.
    EXPECT_TRUE(spinnerShown(enable->button()));
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] { return events(0).count({"2FA", "Open 2FA methods list", "<absent>"}) == 1; }));

    // The member closes the two-factor window: the preferences come back, centred and in front,
    // and the action's completion hides the spinner.
    coordinator->window()->move(0, 0);
    // The window was first moved to the corner, so finding it centred afterwards proves that it
    // was placed again on its return.
    twoFactorWindow()->closeButtonPressed();
    platform::testing::drainMainQueue();
    EXPECT_EQ(coordinator->twoFactorCoordinator(), nullptr);
    EXPECT_TRUE(coordinator->window()->isVisible());
    EXPECT_TRUE(centred(*coordinator->window()));
    // The enable row is the one found at the start: coming back from the flow keeps the tab.
    EXPECT_FALSE(spinnerShown(enable->button()));
    EXPECT_EQ(finish->finishes, 0);
}

TEST_F(AccountTwoFactorActionsTest, AnEnableRefusedAtOnceBringsThePreferencesBack) {
    serveMethods(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":false}])");
    openAccount();
    struct Case {
        const char* name;
        TwoFactorAuthMethod method;
    };
    // The first case asks to enable a method whose own flag already says enabled. The other two
    // name methods for which the account tab has no row.
    const Case cases[] = {
        {"enabled from another device meanwhile", {Method::sms, true, std::nullopt}},
        {"a method that cannot be set up here", {Method::recovery, false, std::nullopt}},
        {"an unknown method", {Method::unknown, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int completions = 0;
        coordinator->window()->move(0, 0);
        // Calls the coordinator directly, because these requests cannot all be made by pressing a
        // button on the tab.
        coordinator->enableTwoFactorMethod(c.method, [&] { ++completions; });
        // The window hides even for a request that will be refused, so each refusal path has to
        // bring it back.
        EXPECT_FALSE(coordinator->window()->isVisible());
        // The completion must run exactly once: without it the pressed button would keep its
        // spinner.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return completions == 1; }));
        EXPECT_TRUE(coordinator->window()->isVisible());
        EXPECT_TRUE(centred(*coordinator->window()));
        // A refusal may leave no two-factor coordinator or one with a hidden window; both are
        // accepted.
        EXPECT_TRUE(twoFactorWindow() == nullptr || !twoFactorWindow()->isVisible());
    }
}

}  // namespace
}  // namespace orbis::testing
