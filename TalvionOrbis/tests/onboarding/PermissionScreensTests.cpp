// The VPN-profile screen as onboarding's last step, installing through the real VPNProfileManager
// and VPN facade over a scripted IKEv2 driver whose answers the test gives; the permission
// notices' texts with their bold spans; the permission window.
#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextScaleFollower.h"
#include "DB/Storages/UserServicesStorage.h"
#include "Onboarding/KeychainAccessViewController.h"
#include "Onboarding/PermissionWindowController.h"
#include "Onboarding/VPNProfileViewController.h"
#include "Onboarding/WelcomeViewController.h"
#include "SignInScreensFixture.h"
#include "TextFit.h"
#include "VPN/VPN.h"
#include "VPN/VPNProfileManager.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using Case = Screen::Case;

// An IKEv2 driver whose profile installations wait for the test's answer.
class ProfileDriver final : public VPNDriverProtocol {
  public:
    struct Install {
        VPNConfig::Ref config;
        std::function<void()> onSuccess;
        ErrorHandler onFailure;
    };

    VPNDriverDelegate* delegate() const override { return delegate_; }
    void setDelegate(VPNDriverDelegate* delegate) override { delegate_ = delegate; }
    std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager() const override { return nullptr; }
    void setIPInsightsManager(std::shared_ptr<IPInsightsManagerProtocol>) override {}
    std::optional<std::string> profileName() const override { return std::nullopt; }
    void setProfileName(std::optional<std::string>) override {}
    std::optional<IPInsightsTask>& currentIPInsightsTask() override { return task_; }
    VPNStatus status() const override { return status_; }
    void setStatus(const VPNStatus& status) override { status_ = status; }
    void createProfile(VPNConfig::Ref config, std::function<void()> onSuccess,
                       ErrorHandler onFailure) override {
        installs.push_back({std::move(config), std::move(onSuccess), std::move(onFailure)});
    }
    void connect(VPNConfig::Ref) override {}
    void disconnect(bool) override {}
    void isVPNProfileSet(std::function<void(bool)> completion) override { completion(false); }
    void deleteProfile() override {}
    std::string typeName() const override { return "orbis.profile"; }

    std::vector<Install> installs;

  private:
    VPNDriverDelegate* delegate_ = nullptr;
    std::optional<IPInsightsTask> task_;
    VPNStatus status_ = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
};

template <typename T>
std::shared_ptr<T> unowned(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

class PermissionScreensTest : public SignInScreensTest {
  protected:
    // A member who is signed in but has no system profile yet: onboarding opens on vpnProfile.
    VPNProfileViewController& startOnProfile(bool withCredentials = true) {
        startSignedIn(withCredentials, [] { return false; });
        EXPECT_EQ(current(), Case::vpnProfile);
        return *screen<VPNProfileViewController>();
    }
    // The same member; `helperAnswers` says whether the VPN helper is in place.
    void startSignedIn(bool withCredentials, std::function<bool()> helperAnswers) {
        EXPECT_TRUE(database.save([&](DatabaseConnection* c) {
            UsersStorage::save(
                B2BUser{"member-1", std::nullopt, std::nullopt, std::nullopt, nullptr, std::nullopt}, c);
        }));
        if (withCredentials) {
            EXPECT_TRUE(
                credentials.replace(std::make_shared<BackendClientKit::UserServicesCredentials>(7, "vpn-ada", "vpn-pw")));
        }
        start(
            [this](std::function<void()> onSuccess, std::function<void(std::exception_ptr)> onFailure) {
                profiles.installProfile(std::move(onSuccess), std::move(onFailure));
            },
            std::move(helperAnswers));
    }
    static void press(VPNProfileViewController& screen) {
        QTest::mouseClick(screen.gotItButton(), Qt::LeftButton);
    }

    ProfileDriver ike;
    ProfileDriver ovpn;
    VPN vpn{unowned<VPNDriverProtocol>(ike), unowned<VPNDriverProtocol>(ovpn),
            std::shared_ptr<const VPNProtocolProvider>(std::shared_ptr<void>(), &settings), nullptr};
    UserServicesStorage services{database};
    UserServicesRepository servicesRepository{services};
    VPNProfileManager profiles{vpn, users, credentials, servicesRepository, nullptr, nullptr, nullptr};
};

TEST_F(PermissionScreensTest, ASavedProfileEndsOnboarding) {
    VPNProfileViewController& screen = startOnProfile();
    EXPECT_EQ(window().contentView()->width(), 770);
    EXPECT_FALSE(window().isNavigationEnabled());
    press(screen);
    ASSERT_EQ(ike.installs.size(), 1u);
    EXPECT_EQ(ike.installs[0].config->serverIp, "127.0.0.1");
    EXPECT_EQ(ike.installs[0].config->credentials->username(), "vpn-ada");
    EXPECT_EQ(finishRecorder->finishes, 0);
    ike.installs[0].onSuccess();
    EXPECT_EQ(finishRecorder->finishes, 1);
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(window().currentScreen().has_value());
}

// With the helper in place nothing asks for an administrator's password, so no notice announces
// one: the profile is saved at once and onboarding ends; only a failure shows the screen.
TEST_F(PermissionScreensTest, WithTheHelperInPlaceTheProfileIsSavedWithoutTheNotice) {
    startSignedIn(true, [] { return true; });
    EXPECT_FALSE(window().currentScreen().has_value()) << "no screen while the profile is saved";
    ASSERT_EQ(ike.installs.size(), 1u);
    ike.installs[0].onSuccess();
    QCoreApplication::processEvents();
    EXPECT_EQ(finishRecorder->finishes, 1);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(PermissionScreensTest, WithTheHelperInPlaceAFailedSaveShowsTheScreen) {
    startSignedIn(true, [] { return true; });
    ASSERT_EQ(ike.installs.size(), 1u);
    ike.installs[0].onFailure(std::make_exception_ptr(std::runtime_error("charon refused")));
    QCoreApplication::processEvents();
    EXPECT_EQ(current(), Case::vpnProfile);
    EXPECT_EQ(finishRecorder->finishes, 0);
}

TEST_F(PermissionScreensTest, WithoutVPNCredentialsTheInstallFailsAtOnce) {
    VPNProfileViewController& screen = startOnProfile(false);
    window().move(3, 3);
    window().close();
    ASSERT_FALSE(window().isVisible());
    press(screen);  // from the window's last state; the failure brings it back
    EXPECT_TRUE(ike.installs.empty());
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(current(), Case::vpnProfile);
    EXPECT_EQ(finishRecorder->finishes, 0);
}

TEST_F(PermissionScreensTest, ARefusedProfileBringsTheWindowForwardAndEachPressInstallsAgain) {
    VPNProfileViewController& screen = startOnProfile();
    press(screen);
    press(screen);
    ASSERT_EQ(ike.installs.size(), 2u) << "two presses, two installations";
    window().move(3, 3);
    ike.installs[0].onFailure(std::make_exception_ptr(std::runtime_error("denied")));
    EXPECT_TRUE(window().isVisible());
    EXPECT_NE(window().pos(), QPoint(3, 3)) << "centred again";
    EXPECT_EQ(current(), Case::vpnProfile);
    EXPECT_TRUE(screen.gotItButton()->isEnabled());
    EXPECT_EQ(finishRecorder->finishes, 0);

    ike.installs[1].onSuccess();  // the second one reports through the same callbacks
    EXPECT_EQ(finishRecorder->finishes, 1);
}

TEST_F(PermissionScreensTest, BodyTextsSetTheirBoldSpansInBold) {
    KeychainAccessViewController notice;
    VPNProfileViewController profile(nullptr);
    struct Row {
        PermissionViewController* screen;
        QString bold;
        const char* title;
    };
    for (const Row& row :
         {Row{&notice, "your keyring's password", "Your keyring will ask for its password"},
          Row{&profile, "an administrator's password", "You will be asked for an administrator's password"}}) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(row.screen->titleLabel()->plainText(), row.title);
        EXPECT_EQ(row.screen->gotItButton()->text(), "Got it");
        EXPECT_EQ(row.screen->warningLabel()->plainText(),
                  "If you deny access, you will be asked again at the next connection.");
        const AttributedText& body = row.screen->descriptionLabel()->attributedText();
        EXPECT_FALSE(body.text().contains("<bold>"));
        const int boldAt = body.text().indexOf(row.bold);
        ASSERT_GE(boldAt, 0);
        const TextAttributes bold = body.attributesAt(boldAt + 1);
        const TextAttributes normal = body.attributesAt(0);
        ASSERT_TRUE(bold.font && normal.font);
        EXPECT_EQ(*bold.font, *orbis::font(FontFace::textBold, 14));
        EXPECT_EQ(*normal.font, *orbis::font(FontFace::textLight, 14));
        EXPECT_EQ(bold.foregroundColor, Palette::white60());
        EXPECT_EQ(normal.foregroundColor, Palette::white60());
        ASSERT_TRUE(bold.paragraphStyle && normal.paragraphStyle);
        EXPECT_EQ(bold.paragraphStyle->lineHeight, 20.0);
        EXPECT_EQ(normal.paragraphStyle->lineHeight, 20.0);
        // The button ends on top of the others.
        EXPECT_EQ(row.screen->children().last(), row.screen->gotItButton());
    }
}

TEST_F(PermissionScreensTest, TheKeychainNoticeRunsItsCallbackOnlyWhenSet) {
    KeychainAccessViewController notice;
    QTest::mouseClick(notice.gotItButton(), Qt::LeftButton);  // nothing set: nothing happens
    int confirmed = 0;
    notice.onSuccess = [&] { ++confirmed; };
    QTest::mouseClick(notice.gotItButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, 1);
}

TEST_F(PermissionScreensTest, ThePermissionWindowShowsANewNoticeEachTime) {
    PermissionKeychainNotice notice;
    int confirmed = 0;
    notice.show([&] { ++confirmed; });
    ASSERT_NE(notice.windowController(), nullptr);
    QPointer<QWidget> first = notice.windowController()->window();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Talvion Orbis");
    EXPECT_EQ(first->palette().color(QPalette::Window), Palette::background());
    QTest::mouseClick(notice.viewController()->gotItButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, 1);

    // Closed from the title bar: hidden, nothing runs.
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(confirmed, 1);

    notice.show([&] { confirmed += 10; });
    EXPECT_NE(notice.windowController()->window(), first.data());
    notice.close();
    deletePostponed();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(notice.windowController(), nullptr);
}

// The VPN-profile screen in the onboarding window and the keychain notice in its own window show
// their texts whole, at the normal font and (the onboarding_large_font_tests run) at a system font
// one and a half times as large.
TEST_F(PermissionScreensTest, TextFitTheNoticesShowTheirTextsWhole) {
    startOnProfile();
    expectTextsFit(window(), "permission", "vpn-profile");

    PermissionKeychainNotice notice;
    notice.show([] {});
    ASSERT_NE(notice.windowController(), nullptr);
    QWidget& shown = *notice.windowController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    expectTextsFit(shown, "permission", "keychain");
}

// A system font made larger while the sign-in screen and the keychain notice are shown: their texts
// take the new size (the fonts of a notice made at that size), the notice's window grows, and no text
// is cut; made normal again, everything is as it was.
TEST_F(PermissionScreensTest, AFontChangedWhileShownResizesTheTextsAndTheirViews) {
    followApplicationFont();
    start();
    ASSERT_NE(screen<WelcomeViewController>(), nullptr);
    PermissionKeychainNotice notice;
    notice.show([] {});
    QWidget& shown = *notice.windowController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    const std::vector<std::string> before = shownFonts(shown);
    const QSize normalSize = shown.size();
    const QFont normal = QApplication::font();
    // (The font is the normal one again for the tests that follow, whatever happens here.)
    const std::shared_ptr<void> restore(nullptr, [normal](void*) { QApplication::setFont(normal); });

    QFont larger = normal;
    larger.setPointSizeF(normal.pointSizeF() * 1.5);
    QApplication::setFont(larger);
    EXPECT_TRUE(platform::testing::waitUntil([&] { return shown.height() > normalSize.height(); }));
    {
        PermissionKeychainNotice fresh;
        fresh.show([] {});
        EXPECT_EQ(shownFonts(shown), shownFonts(*fresh.windowController()->window()));
    }
    expectTextsFit(shown, "font-change", "keychain-larger");
    expectTextsFit(window(), "font-change", "organization-larger");

    QApplication::setFont(normal);
    // (Each layout asks its parent's again once it has settled: a few turns of the event loop.)
    EXPECT_TRUE(platform::testing::waitUntil([&] { return shown.size() == normalSize; }))
        << "back to " << normalSize.height() << " high, not " << shown.height();
    EXPECT_EQ(shownFonts(shown), before);
    expectTextsFit(shown, "font-change", "keychain-normal");
    expectTextsFit(window(), "font-change", "organization-normal");
}

}  // namespace
}  // namespace orbis
