/*
 * Opens the preferences window through its coordinator and checks its tabs, keyboard use,
 * accessible names, retitling and closing. A test takes the window and its toolbar from the
 * coordinator, acts on a toolbar item, a key or the window, then reads back the selected
 * identifier and the type of the screen the window holds. Choosing a tab puts a new screen in the
 * window and leaves the old one to a deferred deletion, so tests that check its release must first
 * deliver those events themselves. The closing tests also count how often the delegate is told
 * that the coordinator finished.
 */
#include <QAction>
#include <QPointer>
#include <QTest>

#include "AccessibleNames.h"
#include "Common/Views/FocusRing.h"
#include "FocusOrder.h"
#include "Preferences/AutoConnect/AutoConnectViewController.h"
#include "Preferences/General/GeneralSettingsViewController.h"
#include "Preferences/PreferencesToolbar.h"
#include "Preferences/VPNProtocol/VPNProtocolViewController.h"
#include "PreferencesWindowFixture.h"

namespace orbis::testing {
namespace {

using PreferencesWindowOpeningTest = PreferencesWindowTest;

// Works by difference: each of the three endpoints has one request before the window opens and
// must have two afterwards, so opening adds exactly one fetch of each kind.
TEST_F(PreferencesWindowOpeningTest, OpensOnGeneralAndRefreshesTheThreeKindsOfDataAtOnce) {
    // The stored data is still valid: the managers' own start fetched once each.
    ASSERT_EQ(gets("/settings"), 1u);
    ASSERT_EQ(gets("/users/current/services"), 1u);
    ASSERT_EQ(gets("/users/current/2fa/configuration"), 1u);
    // This callback is registered before the window opens. The flag must still be false after the
    // refresh, so the answer to the new two-factor request may not reach whoever was registered
    // earlier.
    bool oldCallbackRan = false;
    twoFactorUpdates->setOnUpdateCallback([&](bool) { oldCallbackRan = true; });

    auto& preferences = open();
    settle();

    auto* window = preferences.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Preferences\u2026"));  // the key the menu item uses too
    // The screen is recognised by its type: the cast gives null for a screen of another class as
    // well as for no screen.
    EXPECT_NE(dynamic_cast<GeneralSettingsViewController*>(window->contentViewController()), nullptr);
    auto* toolbar = preferences.windowController()->toolbar();
    EXPECT_EQ(toolbar->selectedIdentifier(), "general");
    std::vector<QString> labels;
    for (const auto& id : toolbar->identifiers()) {
        auto* item = toolbar->item(id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_FALSE(item->icon().isNull()) << id;
        labels.push_back(item->text());
    }
    EXPECT_EQ(labels, (std::vector<QString>{"General", "Auto-connect", "VPN Protocol", "Account"}));

    EXPECT_EQ(gets("/settings"), 2u);
    EXPECT_EQ(gets("/users/current/services"), 2u);
    EXPECT_EQ(gets("/users/current/2fa/configuration"), 2u);
    EXPECT_FALSE(oldCallbackRan);

    // The events are looked up by content, so the test does not depend on which of the two is sent
    // first.
    const auto sent = events(2);
    EXPECT_EQ(sent.count({"Preferences", "Show Preferences", "<absent>"}), 1u);
    EXPECT_EQ(sent.count({"Preferences", "Open General preferences", "<absent>"}), 1u);
}

// Choosing the tab that is already selected is not a no-op: it must replace the screen with a
// fresh one of the same type.
TEST_F(PreferencesWindowOpeningTest, EveryChoiceOfATabBuildsANewScreenAndUnknownIdentifiersDoNothing) {
    auto& preferences = open();
    auto* window = preferences.window();
    auto* toolbar = preferences.windowController()->toolbar();

    toolbar->item("vpnProtocol")->trigger();
    // A QPointer turns null when its widget is destroyed, which lets the end of this screen be
    // checked below without touching a dangling pointer.
    QPointer<QWidget> first = window->contentViewController();
    EXPECT_NE(dynamic_cast<VPNProtocolViewController*>(first.data()), nullptr);
    EXPECT_EQ(toolbar->selectedIdentifier(), "vpnProtocol");
    toolbar->item("vpnProtocol")->trigger();
    QWidget* second = window->contentViewController();
    EXPECT_NE(dynamic_cast<VPNProtocolViewController*>(second), nullptr);
    EXPECT_NE(second, first.data());
    // Deferred deletions wait for the event loop, which this test does not run, so they are
    // delivered by hand. The two screens are compared before this, while the old one can still be
    // told apart by address.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());  // the previous screen is released

    toolbar->item("autoconnect")->trigger();
    EXPECT_NE(dynamic_cast<AutoConnectViewController*>(window->contentViewController()), nullptr);

    // "General" is the label of a tab whose identifier is "general", so the lookup must respect
    // case and must not accept labels.
    for (const std::string id : {"", "General", "settings"}) {
        EXPECT_EQ(toolbar->makeItem(id), nullptr) << id;
        EXPECT_EQ(toolbar->item(id), nullptr) << id;
        QWidget* before = window->contentViewController();
        // There is no item to trigger for these identifiers, so the toolbar's selection method is
        // called directly. The same screen object must stay in place, not merely one of the same
        // type.
        toolbar->selected(id);
        EXPECT_EQ(window->contentViewController(), before) << id;
    }
}

// Tabs without a mouse: Ctrl+Tab and Ctrl+Shift+Tab (as X11 reports it: Backtab with Shift) from
// wherever the focus is, wrapping at both ends; Tab reaches the toolbar, whose arrows move too.
TEST_F(PreferencesWindowOpeningTest, TheKeyboardSwitchesTabs) {
    auto& preferences = open();
    auto* window = preferences.window();
    auto* toolbar = preferences.windowController()->toolbar();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* selected;
    };
    // Starting from general, the sixth step wraps from account to general and the seventh wraps
    // back to account. Ctrl+PageDown and Ctrl+PageUp must move like Ctrl+Tab and Ctrl+Shift+Tab.
    // Each step starts from the tab the previous one reached, so reordering them changes the
    // expected results.
    const std::vector<Step> steps{
        {Qt::Key_Tab, Qt::ControlModifier, "autoconnect"},
        {Qt::Key_Tab, Qt::ControlModifier, "vpnProtocol"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "autoconnect"},
        {Qt::Key_PageDown, Qt::ControlModifier, "vpnProtocol"},
        {Qt::Key_Tab, Qt::ControlModifier, "account"},
        {Qt::Key_Tab, Qt::ControlModifier, "general"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "account"},
        {Qt::Key_PageUp, Qt::ControlModifier, "vpnProtocol"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.selected);
        // Looked up again for each key because a switch replaces the screen that may have held the
        // focus. With nothing focused the key goes to the window itself.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(focused, step.key, step.modifiers);
        EXPECT_EQ(toolbar->selectedIdentifier(), step.selected);
    }
    EXPECT_NE(dynamic_cast<VPNProtocolViewController*>(window->contentViewController()), nullptr);

    auto* button = toolbar->widgetForAction(toolbar->item("vpnProtocol"));
    ASSERT_NE(button, nullptr);
    // Qt::TabFocus lets the Tab key reach the button while a mouse click does not give it the
    // focus.
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Right);
    EXPECT_EQ(toolbar->selectedIdentifier(), "account");
    QWidget* account = toolbar->widgetForAction(toolbar->item("account"));
    EXPECT_TRUE(account->hasFocus());
    ASSERT_NE(account->findChild<FocusRing*>(), nullptr);
    EXPECT_TRUE(account->findChild<FocusRing*>()->isShown());
    // The focus moves with the selection, so each key goes to whichever button has it now. From
    // account, the first Left reaches vpnProtocol and the second autoconnect.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(toolbar->selectedIdentifier(), "autoconnect");
    EXPECT_NE(dynamic_cast<AutoConnectViewController*>(window->contentViewController()), nullptr);
}

// As the window opens, and after each switch of tab from the keyboard, the keyboard is on one of
// the window's controls, and Tab goes round them in reading order without leaving the window.
TEST_F(PreferencesWindowOpeningTest, EveryTabHasAControlInFocusAndTabFollowsReadingOrder) {
    auto& preferences = open();
    settle();
    auto* window = preferences.window();
    auto* toolbar = preferences.windowController()->toolbar();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (std::size_t tab = 0; tab < toolbar->identifiers().size(); ++tab) {
        // The first pass checks the window just as it opened. Later passes press Ctrl+Tab first,
        // so the tabs are visited in the toolbar's own order.
        if (tab > 0) {
            QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QTest::keyClick(focused, Qt::Key_Tab, Qt::ControlModifier);
            settle();
        }
        SCOPED_TRACE(toolbar->identifiers().at(tab));
        // Fatal on purpose: if the switch went elsewhere, the focus check below would examine the
        // wrong tab and report it under this name.
        ASSERT_EQ(toolbar->selectedIdentifier(), QString::fromStdString(toolbar->identifiers().at(tab)));
        EXPECT_EQ(focusOrderFault(*window), "");
    }
}

// A screen reader names every control of each tab, the toolbar's items included.
TEST_F(PreferencesWindowOpeningTest, EveryControlOfEveryTabHasAnAccessibleName) {
    auto& preferences = open();
    auto* window = preferences.window();
    auto* toolbar = preferences.windowController()->toolbar();
    for (const auto& id : toolbar->identifiers()) {
        toolbar->item(id)->trigger();
        settle();
        // Comparing with an empty list, instead of testing for emptiness, makes a failure print
        // the controls that lack a name.
        EXPECT_EQ(controlsWithoutName(*window), std::vector<std::string>{}) << id;
    }
}

TEST_F(PreferencesWindowOpeningTest, ALanguageChangeRetitlesRelabelsAndShowsGeneralAgain) {
    auto& preferences = open();
    auto* window = preferences.window();
    auto* toolbar = preferences.windowController()->toolbar();
    // The label and title are spoiled first. Without that the checks would pass on the texts set
    // at opening, even if the notification rewrote nothing.
    toolbar->item("account")->setText("stale");
    window->setWindowTitle("stale");
    toolbar->item("vpnProtocol")->trigger();

    // No events are processed between the post and the checks, so the window must be fully updated
    // by the time post returns.
    center.post(NotificationName::languageDidChange);

    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Preferences\u2026"));  // the key the menu item uses too
    EXPECT_EQ(toolbar->item("account")->text(), "Account");
    EXPECT_NE(dynamic_cast<GeneralSettingsViewController*>(window->contentViewController()), nullptr);
    EXPECT_EQ(toolbar->selectedIdentifier(), "vpnProtocol");  // the toolbar keeps its choice
}

TEST_F(PreferencesWindowOpeningTest, LogOutClosesTheWindowAndTheDelegateHearsItOnce) {
    auto& preferences = open();
    QPointer<PreferencesWindow> window = preferences.window();
    QPointer<QWidget> content = window->contentViewController();

    // After the log-out the window is closed and emptied but still exists. It is destroyed when
    // the coordinator goes, so the two QPointers become null at different points of this test.
    userSession->logout(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(finish->finishes, 1);
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->contentViewController(), nullptr);
    EXPECT_TRUE(content.isNull());

    // The application coordinator drops it; nothing is told twice.
    coordinator.reset();
    // The window's own deletion is deferred too, so it is still to be delivered after the
    // coordinator is gone. The finish count must stay at 1 through the teardown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(finish->finishes, 1);
}

TEST_F(PreferencesWindowOpeningTest, TheCloseButtonEndsTheCoordinatorOnce) {
    auto& preferences = open();
    // Closes by two routes, the window's own close and then the coordinator's closeWindow. The
    // second finds the work already done and must not tell the delegate again.
    preferences.window()->close();
    preferences.closeWindow();
    EXPECT_EQ(finish->finishes, 1);
}

}  // namespace
}  // namespace orbis::testing
