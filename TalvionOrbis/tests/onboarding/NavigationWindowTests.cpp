// The navigation window on screen (offscreen): content sizes, the controls, centring, the close
// button, its data sources and delegates, and screens that leave the history.
#include <memory>

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

#include "Common/Views/Buttons/NavigationControls.h"
#include "Common/Views/ViewUtilities.h"
#include "Onboarding/NavigationWindow.h"
#include "OnboardingTestSupport.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using Case = Screen::Case;

Screen recoveryCodes() {
    return Screen::ShowRecoveryCodes{
        TwoFactorAuthMethod::Method::totp, TwoFactorRecoveryCodesList({TwoFactorRecoveryCode("c-1")}), {}};
}

class NavigationWindowTest : public ::testing::Test {
  protected:
    NavigationWindowTest() { window->dataSources.add(screens); }
    // The window goes first and the postponed deletions run after it, so no screen of this test
    // survives into the next one.
    ~NavigationWindowTest() override {
        window.reset();
        deletePostponed();
    }

    FakeScreen* content() const { return dynamic_cast<FakeScreen*>(window->contentView()); }
    void pressCloseButton() {
        // A new event starts out accepted, so finding it refused afterwards proves that the
        // window's own handler did so. Hiding the window is then the handler's decision.
        QCloseEvent event;
        QCoreApplication::sendEvent(window.get(), &event);
        EXPECT_FALSE(event.isAccepted()) << "Qt must never close the window by itself";
    }

    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>(std::set<Case>{});
    std::unique_ptr<NavigationWindow> window = std::make_unique<NavigationWindow>();
};

TEST_F(NavigationWindowTest, ContentSizesFollowTheScreen) {
    struct Row {
        Screen screen;
        QSize content;
    };
    // The stand-in screens ask for 200 points of height of their own.
    const std::vector<Row> rows{
        {Screen::welcome(), {500, 350}},
        {Screen::ShowAlert{{"Title", "Subtitle"}, {"OK", {}}, std::nullopt}, {500, 200}},
        {Screen::vpnProfile(), {770, 200}},
        {Screen::accountLogin(), {500, 350}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(name(row.screen.kind()));
        window->show(row.screen);
        ASSERT_NE(content(), nullptr);
        EXPECT_EQ(content()->kind, row.screen.kind());
        EXPECT_EQ(content()->size(), row.content);
        EXPECT_EQ(content()->minimumSize(), row.content) << "pinned";
        EXPECT_EQ(content()->maximumSize(), row.content);
        EXPECT_EQ(content()->pos(), QPoint(0, NavigationWindow::kToolbarHeight));
        // The toolbar's height is added to the content, so welcome needs 350 plus the toolbar.
        EXPECT_EQ(window->size(), row.content + QSize(0, NavigationWindow::kToolbarHeight));
        EXPECT_TRUE(content()->isVisible());
        EXPECT_TRUE(content()->autoFillBackground());
        EXPECT_EQ(content()->palette().color(QPalette::Window), QColor(36, 42, 51));
    }
    EXPECT_EQ(window->windowTitle(), "Talvion Orbis");
}

TEST_F(NavigationWindowTest, ControlsShowOnlyWhereTheScreenAllowsAndHistoryExists) {
    auto& controls = window->navigationControls();
    EXPECT_EQ(controls.size(), QSize(40, 18));
    window->show(Screen::welcome());
    EXPECT_FALSE(controls.isVisible());
    window->show(Screen::accountLogin());
    EXPECT_TRUE(controls.isVisible());
    EXPECT_TRUE(controls.backButton()->isEnabled());
    EXPECT_FALSE(controls.forwardButton()->isEnabled());

    // The buttons drive the window.
    controls.backButton()->click();
    EXPECT_EQ(window->currentScreen()->screen.kind(), Case::welcome);
    EXPECT_FALSE(controls.isVisible()) << "never on welcome";
    // Widgets are stored in the order they were made, so the first is welcome's. Its one reset
    // comes from the step back.
    EXPECT_EQ(dynamic_cast<FakeScreen*>(screens->made[0])->resets, 1);
    // The controls are hidden on welcome, so this step goes through the window itself.
    window->goForward();
    EXPECT_TRUE(controls.isVisible());
    // There is history to go back to here, but the profile screen does not allow navigation.
    window->show(Screen::vpnProfile());
    EXPECT_FALSE(controls.isVisible());
}

TEST_F(NavigationWindowTest, OnlyTheFirstScreenIsCentred) {
    window->show(Screen::welcome());
    ASSERT_TRUE(window->isVisible());
    const QRect available = window->screen()->availableGeometry();
    // Uses the frame's size, so a title bar or border counts towards the centre.
    EXPECT_EQ(window->pos(), centeredOrigin(available, window->frameGeometry().size()));

    // A spot that centring would not choose, so staying there proves that the window was not
    // moved.
    window->move(3, 4);
    window->show(Screen::vpnProfile());  // wider, still not re-centred
    EXPECT_EQ(window->pos(), QPoint(3, 4));
    window->goBack();
    EXPECT_EQ(window->pos(), QPoint(3, 4));

    // Leaves no current screen, which makes the next show count as a first one.
    window->reset();
    EXPECT_EQ(window->contentView(), nullptr);
    window->show(Screen::accountLogin());
    EXPECT_EQ(window->pos(), centeredOrigin(available, window->frameGeometry().size()));
}

// The screen decides what happens next, so the window stays open and the delegates hear nothing.
TEST_F(NavigationWindowTest, TheCloseButtonOnTheRecoveryCodesOnlyTellsTheScreen) {
    auto delegate = std::make_shared<RecordingWindowDelegate>();
    window->navigationDelegates.add(delegate);
    window->show(recoveryCodes());
    pressCloseButton();
    EXPECT_EQ(content()->closeRequests, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(delegate->closes.empty());
}

TEST_F(NavigationWindowTest, TheCloseButtonElsewhereClosesAndDelegatesHearTrueNewestFirst) {
    // Pairs of a delegate's number and whether the close button caused the close.
    std::vector<std::pair<int, bool>> log;
    auto first = std::make_shared<RecordingWindowDelegate>(&log, 1);
    auto second = std::make_shared<RecordingWindowDelegate>(&log, 2);
    auto gone = std::make_shared<RecordingWindowDelegate>(&log, 3);
    window->navigationDelegates.add(first);
    window->navigationDelegates.add(gone);
    window->navigationDelegates.add(second);
    // Released after it was added, so the window holds a dead entry between two live ones and has
    // to step over it.
    gone.reset();

    window->show(Screen::accountLogin());
    pressCloseButton();
    EXPECT_FALSE(window->isVisible());
    // Delegates are told in reverse order of registration, 2 before 1, the opposite of how data
    // sources are ranked.
    EXPECT_EQ(log, (std::vector<std::pair<int, bool>>{{2, true}, {1, true}}));
    EXPECT_EQ(window->navigationDelegates.weakDelegates.size(), 2u) << "the gone delegate is pruned";
    EXPECT_EQ(window->currentScreen()->screen.kind(), Case::accountLogin) << "closing keeps the history";

    // The window's own close after a reset is no button action.
    log.clear();
    window->show(Screen::welcome());
    EXPECT_TRUE(window->isVisible()) << "a closed window comes back";
    window->reset();
    window->close();
    EXPECT_EQ(log, (std::vector<std::pair<int, bool>>{{2, false}, {1, false}}));

    // With no screen the button does nothing.
    log.clear();
    // Qualified because the window's own show() takes a screen, and this step needs the window
    // visible without one.
    window->QWidget::show();
    pressCloseButton();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(log.empty());
}

TEST_F(NavigationWindowTest, TheEarliestDataSourceWinsAndGoneOnesArePruned) {
    auto later = std::make_shared<FakeScreens>(std::set<Case>{});
    auto gone = std::make_shared<FakeScreens>(std::set<Case>{});
    // Sits between the two live sources, so pruning it must not disturb their order.
    window->dataSources.add(gone);
    window->dataSources.add(later);
    gone.reset();

    window->show(Screen::welcome());
    ASSERT_EQ(screens->made.size(), 1u);
    EXPECT_EQ(window->contentView(), screens->made[0]);
    ASSERT_EQ(later->asked.size(), 1u) << "every live source is asked";
    // Taken before the deletions run, so the pointer can show when the unused widget goes.
    QPointer<QWidget> unused = later->made.at(0);
    deletePostponed();
    EXPECT_TRUE(unused.isNull()) << "the answer not used is deleted";
    EXPECT_EQ(window->dataSources.weakDelegates.size(), 2u);

    // A source that does not answer leaves the screen to the next one.
    screens->ignored = {Case::accountLogin};
    window->show(Screen::accountLogin());
    // The second widget this source made; the first was its unused answer for welcome.
    EXPECT_EQ(window->contentView(), later->made.at(1));
}

TEST_F(NavigationWindowTest, ScreensLeavingTheHistoryAreDeletedLater) {
    window->show(Screen::welcome());
    QPointer<QWidget> welcome = window->contentView();
    window->show(Screen::accountLogin());
    window->show(Screen::VerifyCode{});
    QPointer<QWidget> code = window->contentView();
    QPointer<QWidget> account = screens->made[1];
    window->goBack();
    EXPECT_EQ(window->contentView(), account.data());
    // The dropped screen is hidden at once but still exists. This has to be checked before the
    // deletions run, as the pointer is null afterwards.
    EXPECT_FALSE(code->isVisible());
    deletePostponed();
    EXPECT_TRUE(code.isNull());
    EXPECT_FALSE(account.isNull());

    window->reset();
    deletePostponed();
    // The reset releases the current account login as well as welcome, which was still in the back
    // stack.
    EXPECT_TRUE(account.isNull());
    EXPECT_TRUE(welcome.isNull());
}

TEST_F(NavigationWindowTest, AScreenNobodyAnswersIsKeptWithoutContent) {
    screens->ignored = {Case::googleLogin};
    window->show(Screen::welcome());
    window->show(Screen::googleLogin(true));
    EXPECT_EQ(window->contentView(), nullptr);
    EXPECT_TRUE(window->isVisible());
    // The width comes from the screen's description, so it holds even without a content widget.
    EXPECT_EQ(window->width(), 500);
    window->show(Screen::accountLogin());
    window->goBack();
    EXPECT_EQ(window->currentScreen()->screen.kind(), Case::googleLogin);
    EXPECT_EQ(window->contentView(), nullptr);
    // The controls depend on the screen's kind and the history, not on whether there is content.
    EXPECT_TRUE(window->navigationControls().isVisible());
    window->goBack();
    EXPECT_EQ(content()->kind, Case::welcome);
}

TEST_F(NavigationWindowTest, PopToLastLoginScreenShowsItAgain) {
    window->show(Screen::welcome());
    window->show(Screen::accountLogin());
    auto* account = content();
    window->show(Screen::VerifyCode{});
    window->show(Screen::ShowAlert{{"Title", "Subtitle"}, {"OK", {}}, std::nullopt});
    window->popToLastLoginScreen();
    EXPECT_EQ(content(), account);
    EXPECT_EQ(account->resets, 1);
    // The alert had shrunk the content to its own height, so the return must pin 350 again.
    EXPECT_EQ(window->size(), QSize(500, 350 + NavigationWindow::kToolbarHeight));
}

}  // namespace
}  // namespace orbis
