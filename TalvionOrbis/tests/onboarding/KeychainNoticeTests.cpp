// The keychain notice in its permission window as the connection helper uses it, over the
// connect run's scripted drivers: shown instead of the first run, its button stores that the
// member was told and connects.
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../vpnrun/ConnectRunFixture.h"
#include "FocusOrder.h"
#include "Onboarding/KeychainAccessViewController.h"
#include "Onboarding/PermissionWindowController.h"

namespace orbis::testing {
namespace {

class KeychainNoticeTest : public ConnectRunFixture {
  protected:
    // A locked keyring: its prompt follows, so the notice comes first.
    std::shared_ptr<PermissionKeychainNotice> keychainNotice =
        std::make_shared<PermissionKeychainNotice>([] { return true; });
    ConnectionHelper noticeHelper{manager,
                                  sablegate,
                                  [this]() -> std::shared_ptr<NetworkReachability> {
                                      return borrowed<NetworkReachability>(reachability);
                                  },
                                  keychainNotice,
                                  defaults,
                                  center};
};

TEST_F(KeychainNoticeTest, TheNoticeComesBeforeTheFirstRunAndItsButtonConnects) {
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    noticeHelper.connect(deFra(), false);
    ASSERT_NE(keychainNotice->windowController(), nullptr);
    QPointer<QWidget> window = keychainNotice->windowController()->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(connector.inProgress()) << "no run before the member has read it";
    EXPECT_TRUE(journal.empty());

    QTest::mouseClick(keychainNotice->viewController()->gotItButton(), Qt::LeftButton);
    EXPECT_FALSE(defaults.boolean(AppSettings::Key::shouldInformAboutKeychain));
    EXPECT_TRUE(connector.inProgress());
    EXPECT_EQ(journal, std::vector<std::string>{"ike connect 192.0.2.1"});
    EXPECT_EQ(keychainNotice->windowController(), nullptr) << "closed by the helper";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());

    // Later connects go straight to a run.
    connector.stop();
    noticeHelper.connect(deFra(), false);
    EXPECT_EQ(keychainNotice->windowController(), nullptr);
}

TEST_F(KeychainNoticeTest, ClosingTheWindowConnectsNothing) {
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    noticeHelper.connect(deFra(), false);
    ASSERT_NE(keychainNotice->windowController(), nullptr);
    keychainNotice->windowController()->window()->close();
    EXPECT_FALSE(keychainNotice->windowController()->window()->isVisible());
    EXPECT_FALSE(connector.inProgress());
    EXPECT_TRUE(defaults.boolean(AppSettings::Key::shouldInformAboutKeychain));
}

// The notice opens with its button in focus, so Return or Space goes on at once.
TEST_F(KeychainNoticeTest, TheNoticeOpensWithItsButtonInFocus) {
    defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    noticeHelper.connect(deFra(), false);
    ASSERT_NE(keychainNotice->windowController(), nullptr);
    QWidget* window = keychainNotice->windowController()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(focusOrderFault(*keychainNotice->viewController()), "");
}

}  // namespace
}  // namespace orbis::testing
