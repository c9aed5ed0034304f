// On a real X server (Xvfb): with a two-factor window open over the preferences, bringing the
// preferences forward leaves the two-factor window on top, as the X server stacks them.
#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "2FA/Choose2FAMethod/Choose2FAMethodViewController.h"
#include "PreferencesWindowFixture.h"

namespace orbis::testing {
namespace {

using PreferencesOnX11Test = PreferencesWindowTest;

// The top-level window the X server shows at `point` (asked of the server, not of Qt's own list).
QWidget* topLevelAt(const QPoint& point) {
    QWidget* widget = QApplication::widgetAt(point);
    return widget ? widget->window() : nullptr;
}

TEST_F(PreferencesOnX11Test, BringingThePreferencesForwardLeavesTheTwoFactorWindowOnTop) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto& preferences = open();
    settle();
    auto* window = preferences.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The flow may end again while the fixture tears the windows down, after this body's frame is
    // gone: the count lives as long as the callback.
    auto completions = std::make_shared<int>(0);
    preferences.enableAnyTwoFactorMethod([completions] { ++*completions; });
    ASSERT_TRUE(platform::testing::waitUntil([&] {
        auto* twoFactor = preferences.twoFactorCoordinator();
        return twoFactor && twoFactor->window() && twoFactor->window()->isVisible();
    }));
    QWidget* twoFactorWindow = preferences.twoFactorCoordinator()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(twoFactorWindow));
    EXPECT_NE(dynamic_cast<Choose2FAMethodViewController*>(
                  preferences.twoFactorCoordinator()->window()->contentView()),
              nullptr);
    EXPECT_FALSE(window->isVisible());

    // Both are centred on the screen, so they overlap at its centre.
    const QPoint centre = window->screen()->availableGeometry().center();
    preferences.bringWindowToFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(window->frameGeometry().contains(centre));
    ASSERT_TRUE(twoFactorWindow->frameGeometry().contains(centre));
    EXPECT_TRUE(platform::testing::waitUntil([&] { return topLevelAt(centre) == twoFactorWindow; }))
        << "on top: " << (topLevelAt(centre) ? topLevelAt(centre)->metaObject()->className() : "nothing");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(*completions, 0);

    // Without a two-factor window the preferences themselves come to the top.
    preferences.twoFactorCoordinator()->window()->closeButtonPressed();
    EXPECT_EQ(*completions, 1);
    preferences.bringWindowToFront(nullptr);
    EXPECT_TRUE(platform::testing::waitUntil([&] { return topLevelAt(centre) == window; }));
}

}  // namespace
}  // namespace orbis::testing
