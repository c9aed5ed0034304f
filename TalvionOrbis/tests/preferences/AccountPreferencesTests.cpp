/*
 * Checks what the account tab of the preferences shows and what its log-out button does. Most
 * tests write two-factor methods, a user or an organization id to the test database and settings,
 * build the screen directly, then compare its rows and labels as plain text. The storage has to be
 * written before the screen is built; a later change reaches an open screen only once the matching
 * notification is posted. The last test opens the whole preferences window instead, because
 * logging out must also close that window and end the session.
 */
#include <QPushButton>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Preferences/Account/AccountRowViews.h"
#include "Preferences/Account/AccountViewController.h"
#include "Preferences/PreferencesToolbar.h"
#include "PreferencesWindowFixture.h"

namespace orbis::testing {
namespace {

using Method = TwoFactorAuthMethod::Method;

// Shortens the tables below; the third field plays no part in these tests and stays empty.
TwoFactorAuthMethod method(Method m, bool enabled) { return TwoFactorAuthMethod{m, enabled, std::nullopt}; }

class AccountPreferencesTest : public PreferencesWindowTest {
  protected:
    // Passing nullopt stores "no list at all", which the first case below uses. A failed
    // ASSERT_TRUE returns from this helper only, so the calling test carries on.
    void storeMethods(std::optional<std::vector<TwoFactorAuthMethod>> methods) {
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) { TwoFactorConfigurationStorage::save(methods, c); }));
    }
    // Builds a new screen on each call and drops the previous one, so a reference or widget
    // pointer taken earlier is dead after the next call.
    AccountViewController& show() {
        screen = std::make_unique<AccountViewController>(*userSession, settings, accountDataProvider, telemetraMaker(),
                                                         center);
        screen->resize(520, 420);
        screen->show();
        return *screen;
    }
    // Each row of the section as text: "title", "enable", or "<method title>|<subtitle>|<button>".
    std::vector<std::string> rows() const {
        std::vector<std::string> texts;
        auto* stack = screen->twoFactorStackView();
        for (int i = 0; i < stack->count(); ++i) {
            // widget() is null for a spacer or nested layout. The casts then fail too, so such an
            // item is listed as "<other>" and breaks the comparison instead of being skipped.
            auto* w = stack->itemAt(i)->widget();
            if (auto* t = dynamic_cast<Account2FATitleView*>(w)) {
                texts.push_back("title:" + t->titleLabel()->plainText().toStdString());
            } else if (auto* e = dynamic_cast<Account2FAEnableView*>(w)) {
                texts.push_back("enable:" + e->button()->text().toStdString());
            } else if (auto* m = dynamic_cast<Account2FAToggleMethodView*>(w)) {
                // The flat state of the button is part of the text, since it is what tells the
                // image style of "Enable" from the bordered style of "Disable".
                texts.push_back(m->titleLabel()->plainText().toStdString() + "|" +
                                m->subtitleLabel()->plainText().toStdString() + "|" + m->button()->text().toStdString() +
                                (m->button()->isFlat() ? "|image" : "|bordered"));
            } else {
                texts.push_back("<other>");
            }
        }
        return texts;
    }
    // Belongs to the derived fixture, so it is destroyed before the base fixture's members that it
    // was built from.
    std::unique_ptr<AccountViewController> screen;
};

TEST_F(AccountPreferencesTest, TheTwoFactorSectionFollowsTheStoredMethods) {
    const std::string title = "title:Two-factor authentication";
    const std::string totpOn = "Authenticator app|Enabled|Disable|bordered";
    const std::string totpOff = "Authenticator app|Disabled|Enable|image";
    const std::string smsOn = "SMS codes|Enabled|Disable|bordered";
    const std::string smsOff = "SMS codes|Disabled|Enable|image";
    struct Case {
        const char* name;
        std::optional<std::vector<TwoFactorAuthMethod>> stored;
        std::vector<std::string> expected;
    };
    // A single stored method, even an enabled one, gives the title alone. With both stored,
    // enabled rows come first and the app precedes SMS on a tie: sms and totp both enabled yield
    // totpOn, then smsOn. In the last case unknown and recovery give no row, and the first sms and
    // totp entries are disabled, so the later enabled ones are ignored and one enable row remains.
    const std::vector<Case> cases{
        {"nothing stored", std::nullopt, {title}},
        {"only totp", std::vector{method(Method::totp, true)}, {title}},
        {"only sms", std::vector{method(Method::sms, true)}, {title}},
        {"both enabled", std::vector{method(Method::sms, true), method(Method::totp, true)}, {title, totpOn, smsOn}},
        {"only sms enabled", std::vector{method(Method::totp, false), method(Method::sms, true)},
         {title, smsOn, totpOff}},
        {"only totp enabled", std::vector{method(Method::sms, false), method(Method::totp, true)},
         {title, totpOn, smsOff}},
        {"both disabled", std::vector{method(Method::sms, false), method(Method::totp, false)},
         {title, "enable:Enable"}},
        {"first of each decides",
         std::vector{method(Method::unknown, true), method(Method::recovery, true), method(Method::sms, false),
                     method(Method::totp, false), method(Method::sms, true), method(Method::totp, true)},
         {title, "enable:Enable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeMethods(c.stored);
        show();
        EXPECT_EQ(rows(), c.expected);
        // The provider is asked directly as well, to show that the screen adds one row per item
        // and drops none.
        std::vector<AccountViewType> items = accountDataProvider.items();
        EXPECT_EQ(items.size(), c.expected.size());
    }
}

TEST_F(AccountPreferencesTest, StoredMethodsChangingRebuildTheSection) {
    storeMethods(std::vector{method(Method::sms, false), method(Method::totp, false)});
    show();
    // Both methods are disabled, so the section starts as the title and the single enable row.
    ASSERT_EQ(rows().size(), 2u);
    storeMethods(std::vector{method(Method::sms, true), method(Method::totp, false)});
    // The rows are read straight after the post with no event loop run in between, so the rebuild
    // must finish inside the notification.
    center.post(NotificationName::twoFactorAuthMethodsDidChange);
    EXPECT_EQ(rows(), (std::vector<std::string>{"title:Two-factor authentication",
                                                "SMS codes|Enabled|Disable|bordered",
                                                "Authenticator app|Disabled|Enable|image"}));
}

TEST_F(AccountPreferencesTest, MemberAndOrganizationAreShownOrLeftEmpty) {
    defaults.set(AppSettings::Key::organizationId, std::string("acme"));
    show();
    EXPECT_EQ(screen->emailLabel()->plainText(), "member@example.org");
    EXPECT_EQ(screen->organizationLabel()->plainText(), "acme");
    EXPECT_EQ(screen->logoutButton()->text(), "Log out");

    defaults.remove(AppSettings::Key::organizationId);
    // Replaces the member with one whose optional fields are empty; the email label must then be
    // blank rather than keep the earlier address.
    ASSERT_TRUE(database->save([](DatabaseConnection* c) {
        UsersStorage::deleteAll(c);
        UsersStorage::save(B2BUser{"member-1", "Member", std::nullopt, std::nullopt, nullptr, std::nullopt}, c);
    }));
    show();
    EXPECT_EQ(screen->emailLabel()->plainText(), "");
    EXPECT_EQ(screen->organizationLabel()->plainText(), "");

    // With no user stored at all the screen must still build, again with a blank email.
    ASSERT_TRUE(database->save([](DatabaseConnection* c) { UsersStorage::deleteAll(c); }));
    show();
    EXPECT_EQ(screen->emailLabel()->plainText(), "");
    const auto sent = events(3);
    // One event for each of the three show() calls, so a missing member or organization does not
    // suppress it.
    EXPECT_EQ(sent.count({"Preferences", "Open Account preferences", "<absent>"}), 3u);
}

TEST_F(AccountPreferencesTest, LogOutSignsOutAsTheMemberAndClosesTheWindow) {
    auto& preferences = open();
    preferences.windowController()->toolbar()->item("account")->trigger();
    auto* account = dynamic_cast<AccountViewController*>(preferences.window()->contentViewController());
    ASSERT_NE(account, nullptr);
    std::vector<std::string> logouts;
    // The returned observation is kept in a local so that it lasts through the click. The vector
    // is declared before it and therefore outlives the callback that writes to it.
    auto observation = platform::observe(center, NotificationName::didLogoutNotification, nullptr,
                                         [&](const platform::Notification&) { logouts.push_back("logout"); });

    account->logoutButton()->click();
    // No event loop runs here, so objects queued with deleteLater are destroyed by hand. The
    // account pointer is not used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(logouts.size(), 1u);
    EXPECT_FALSE(userSession->currentUser().has_value());
    EXPECT_FALSE(preferences.window()->isVisible());
    EXPECT_EQ(finish->finishes, 1);
    const auto sent = events(4);
    EXPECT_EQ(sent.count({"Account", "Log out", "Logout initiated by user"}), 1u);
}

}  // namespace
}  // namespace orbis::testing
