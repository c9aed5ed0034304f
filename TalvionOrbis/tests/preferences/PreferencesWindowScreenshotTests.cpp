// The preferences window on each of its tabs, and the notice that a method was disabled, as drawn,
// compared with the committed references.
#include <filesystem>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "2FA/Alert/TwoFactorAlertViewController.h"
#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Preferences/Account/AccountRowViews.h"
#include "Preferences/PreferencesToolbar.h"
#include "PreferencesWindowFixture.h"
#include "screenshots/Screenshots.h"

namespace orbis::testing {
namespace {

const std::vector<screenshots::RequiredFont> kFonts{{"Inter", "fonts-inter"}};

class PreferencesWindowScreenshotTest : public PreferencesWindowTest {
  protected:
    ::testing::AssertionResult matches(QWidget& widget, const char* file) {
        QApplication::processEvents();
        return screenshots::widgetMatchesReference(
            widget, std::filesystem::path(ORBIS_PREFERENCES_REFERENCES) / file, kFonts);
    }
};

TEST_F(PreferencesWindowScreenshotTest, EachTab) {
    session.backend.setHandler(
        "GET", kPreferencesApi + "/users/current/2fa/configuration", [](const RecordedRequest&) {
            return Answer::json(R"([{"method":"sms","enabled":true},{"method":"totp","enabled":false}])");
        });
    defaults.set(AppSettings::Key::organizationId, std::string("acme"));
    auto& preferences = open();
    settle();
    auto* window = preferences.window();
    const struct {
        const char* tab;
        const char* file;
    } tabs[] = {{"general", "WindowGeneral.png"},
                {"autoconnect", "WindowAutoConnect.png"},
                {"vpnProtocol", "WindowVPNProtocol.png"},
                {"account", "WindowAccount.png"}};
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.tab);
        preferences.windowController()->toolbar()->item(t.tab)->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->resize(620, 460);
        EXPECT_TRUE(matches(*window, t.file));
    }
}

TEST_F(PreferencesWindowScreenshotTest, MethodDisabledNotice) {
    auto& preferences = open();
    settle();
    ::testing::AssertionResult drawn = ::testing::AssertionFailure() << "the notice never opened";
    // The poll lives on this test's stack: nothing outlives the test.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* modal = dynamic_cast<TwoFactorAlertWindow*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible()) return;
        poll.stop();
        drawn = matches(*modal, "MethodDisabledNotice.png");
        QTest::mouseClick(modal->findChild<TwoFactorAlertViewController*>()->primaryActionButton(),
                          Qt::LeftButton);
    });
    poll.start();
    // The stored list still has the authenticator app enabled: the ordinary subtitle.
    ASSERT_TRUE(database->save([](DatabaseConnection* c) {
        TwoFactorConfigurationStorage::save(
            std::vector<TwoFactorAuthMethod>{{TwoFactorAuthMethod::Method::totp, true, std::nullopt}}, c);
    }));
    preferences.showTwoFactorMethodDisabledAlert({TwoFactorAuthMethod::Method::sms, false, std::nullopt});
    EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace orbis::testing
