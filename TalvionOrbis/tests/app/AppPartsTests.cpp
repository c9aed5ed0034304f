// The assembled application's parts that need no services: where the popover goes, the status
// item's images, menu and clicks, and the crash reporter (a death test: the child dies of the
// signal, the parent reads the report it left).
#include <QAction>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include "../support/AppTestDoubles.h"
#include "Common/Views/Spinner.h"
#include "Core/AppState.h"
#include "Core/AppStateManager.h"
#include "Core/NotificationNames.h"
#include "Main/Popover.h"
#include "Main/StatusBarHelper.h"
#include "Shared/API/AuthMethod.h"
#include "diagnostics/CrashReporter.h"
#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

struct PositionCase {
    const char* name;
    QRect anchor;
    QPoint expected;
};

class PopoverPosition : public ::testing::TestWithParam<PositionCase> {};

// A 320x420 popover on a 1280x1000 work area starting at (0, 24).
TEST_P(PopoverPosition, SitsBelowTheIconInsideTheScreen) {
    const auto& c = GetParam();
    EXPECT_EQ(Popover::position(c.anchor, QSize(320, 420), QRect(0, 24, 1280, 1000)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, PopoverPosition,
    ::testing::Values(PositionCase{"centredBelow", QRect(600, 0, 24, 24), QPoint(451, 24)},
                      PositionCase{"keptInsideOnTheRight", QRect(1256, 0, 24, 24), QPoint(960, 24)},
                      PositionCase{"keptInsideOnTheLeft", QRect(0, 0, 24, 24), QPoint(0, 24)},
                      PositionCase{"aboveATrayAtTheFoot", QRect(600, 1000, 24, 24), QPoint(451, 580)},
                      PositionCase{"noGeometryTopRight", QRect(), QPoint(960, 24)}),
    [](const auto& info) { return std::string(info.param.name); });

// A tray that gives no geometry (a StatusNotifier tray): the popover opens at the pointer, which
// clicked the tray icon, above it when the panel is at the foot of the screen.
TEST(Popover, WithoutTrayGeometryItOpensAtThePointer) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    Popover popover(false);
    auto* content = new QWidget;
    content->setFixedSize(200, 150);
    popover.setContentViewController(content);
    for (const QPoint pointer : {QPoint(area.left() + 300, area.bottom() - 5), QPoint(area.left() + 300, area.top() + 5)}) {
        SCOPED_TRACE(pointer.y());
        QCursor::setPos(screen, pointer);
        ASSERT_EQ(QCursor::pos(screen), pointer);
        popover.showRelativeTo(QRect());
        EXPECT_EQ(popover.pos(), Popover::position(QRect(pointer, QSize(1, 1)), popover.size(), area));
        EXPECT_NE(popover.pos(), Popover::position(QRect(), popover.size(), area)) << "not the top-right corner";
        popover.performClose();
    }
}

// The mode follows the tray: an open window is not taken from the member when a tray comes, it
// becomes the popover once closed; a shown popover becomes a window at once when the tray goes.
TEST(Popover, TheModeChangesWhenTheTrayComesOrGoesWithoutHidingWhatIsShown) {
    Popover popover(true);
    auto* content = new QWidget;
    content->setFixedSize(200, 150);
    popover.setContentViewController(content);
    popover.showRelativeTo(QRect());
    popover.setWindowed(false);
    EXPECT_TRUE(popover.isVisible());
    EXPECT_TRUE(popover.isWindowed());
    EXPECT_EQ(popover.windowType(), Qt::Window);
    // Shown again while open: still the member's window.
    popover.showRelativeTo(QRect());
    EXPECT_EQ(popover.windowType(), Qt::Window);
    popover.close();
    popover.showRelativeTo(QRect());
    EXPECT_TRUE(popover.isVisible());
    EXPECT_FALSE(popover.isWindowed());
    EXPECT_EQ(popover.windowType(), Qt::Popup);

    popover.setWindowed(true);
    EXPECT_TRUE(popover.isVisible());
    EXPECT_TRUE(popover.isWindowed());
    EXPECT_EQ(popover.windowType(), Qt::Window);
    popover.performClose();
    // A hidden popover changes at once, both ways.
    popover.setWindowed(false);
    EXPECT_FALSE(popover.isWindowed());
    popover.setWindowed(true);
    EXPECT_TRUE(popover.isWindowed());
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(popover.contentViewController(), content);
}

class StatusBarHelperTest : public ::testing::Test {
  protected:
    void post(std::optional<AppState> state) {
        platform::UserInfo info;
        if (state) info[NotificationUserInfoKey::currentAppState] = *state;
        center.post(NotificationName::appStateDidChange, nullptr, info);
    }
    platform::NotificationCenter center;
    testing::SettableAppState states;
    int quits = 0;
    StatusBarHelper helper{states, [this] { ++quits; }, center};
};

TEST_F(StatusBarHelperTest, TheImageFollowsTheStateAndOnlyConnectedShowsConnected) {
    // Starts disconnected whatever the state.
    EXPECT_EQ(helper.imageName(), StatusBarHelper::kDisconnectedImage);
    EXPECT_FALSE(helper.statusBarItem()->icon().isNull());
    post(AppState::connected(nullptr, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(helper.imageName(), StatusBarHelper::kConnectedImage);
    post(std::nullopt);  // no state: unchanged
    EXPECT_EQ(helper.imageName(), StatusBarHelper::kConnectedImage);
    platform::UserInfo foreign{{NotificationUserInfoKey::currentAppState, std::string("connected")}};
    center.post(NotificationName::appStateDidChange, nullptr, foreign);
    EXPECT_EQ(helper.imageName(), StatusBarHelper::kConnectedImage);
    for (const auto& state : {AppState::connecting(nullptr, std::nullopt, std::nullopt),
                              AppState::disconnecting(nullptr, std::nullopt, std::nullopt), AppState::inactive(),
                              AppState::disconnected(nullptr, std::nullopt, std::nullopt)}) {
        post(AppState::connected(nullptr, std::nullopt, std::nullopt, std::nullopt));
        post(state);
        EXPECT_EQ(helper.imageName(), StatusBarHelper::kDisconnectedImage) << state.description();
    }
}

TEST_F(StatusBarHelperTest, TheTooltipNamesTheStateAndTheGateway) {
    EXPECT_EQ(helper.statusBarItem()->toolTip().toStdString(), "Talvion Orbis — Not connected");
    const auto gateway = std::make_shared<BackendClientKit::ServerBundle>(
        7, std::string("de-fra"), std::string("Frankfurt"), std::nullopt, std::nullopt, std::nullopt);
    const auto unnamed = std::make_shared<BackendClientKit::ServerBundle>(8, std::string("nl-ams"), std::nullopt,
                                                                          std::nullopt, std::nullopt, std::nullopt);
    const struct {
        AppState state;
        const char* tip;
    } cases[] = {
        {AppState::connecting(gateway, std::nullopt, std::nullopt), "Talvion Orbis — Connecting to Frankfurt"},
        {AppState::connected(gateway, std::nullopt, std::nullopt, std::nullopt),
         "Talvion Orbis — Connected to Frankfurt"},
        {AppState::connected(unnamed, std::nullopt, std::nullopt, std::nullopt), "Talvion Orbis — Connected"},
        {AppState::connecting(nullptr, std::nullopt, std::nullopt), "Talvion Orbis — Connecting"},
        {AppState::disconnecting(nullptr, std::nullopt, std::nullopt), "Talvion Orbis — Disconnecting"},
        {AppState::disconnected(gateway, std::nullopt, std::nullopt), "Talvion Orbis — Not connected"},
        {AppState::inactive(), "Talvion Orbis — Account inactive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description());
        post(c.state);
        EXPECT_EQ(helper.statusBarItem()->toolTip().toStdString(), c.tip);
        post(std::nullopt);  // no state: unchanged
        EXPECT_EQ(helper.statusBarItem()->toolTip().toStdString(), c.tip);
    }
}

// WCAG's relative luminance of an opaque colour.
double luminance(QColor colour) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Each status image, laid on a light and on a dark panel, keeps a good part of its shape at the
// contrast WCAG asks of graphics (3:1) against the panel.
TEST(StatusBarImages, ReadOnLightAndDarkPanels) {
    for (const char* name : {StatusBarHelper::kDisconnectedImage, StatusBarHelper::kConnectedImage}) {
        const auto image = imageNamed(name);
        ASSERT_TRUE(image) << name;
        const QImage icon = image->convertToFormat(QImage::Format_ARGB32);
        for (const QColor panel : {QColor(240, 240, 240), QColor(255, 255, 255), QColor(32, 32, 32), QColor(0, 0, 0)}) {
            SCOPED_TRACE(std::string(name) + " on " + panel.name().toStdString());
            int shape = 0;
            int readable = 0;
            for (int y = 0; y < icon.height(); ++y) {
                for (int x = 0; x < icon.width(); ++x) {
                    const QColor pixel = icon.pixelColor(x, y);
                    if (pixel.alphaF() < 0.5) continue;
                    ++shape;
                    const double a = pixel.alphaF();
                    const QColor shown = QColor::fromRgbF(
                        static_cast<float>(a * pixel.redF() + (1 - a) * panel.redF()),
                        static_cast<float>(a * pixel.greenF() + (1 - a) * panel.greenF()),
                        static_cast<float>(a * pixel.blueF() + (1 - a) * panel.blueF()));
                    if (contrast(shown, panel) >= 3.0) ++readable;
                }
            }
            ASSERT_GT(shape, 0);
            EXPECT_GE(readable * 4, shape) << readable << " of " << shape << " pixels stand out";
        }
    }
}

TEST_F(StatusBarHelperTest, ARightClickOnlyOffersQuitAndALeftClickToggles) {
    std::vector<const QObject*> toggles;
    helper.toggleStatusBarButton(QSystemTrayIcon::Trigger);  // nothing bound: nothing happens
    helper.onToggleStatusBarButton = [&](const QObject* sender) { toggles.push_back(sender); };
    helper.toggleStatusBarButton(QSystemTrayIcon::Context);
    EXPECT_TRUE(toggles.empty());
    helper.toggleStatusBarButton(QSystemTrayIcon::Trigger);
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0], helper.statusBarItem());

    EXPECT_EQ(helper.statusBarItem()->contextMenu(), helper.quitMenu());
    const auto actions = helper.quitMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "Quit");
    actions[0]->trigger();
    EXPECT_EQ(quits, 1);
}

// A spinner left running in a hidden view (the gateways' loading view behind a closed popover)
// must not wake the application for its frames.
TEST(SpinnerIdle, AHiddenSpinnerDrawsNoFramesAndResumesWhenShown) {
    QWidget window;
    auto* spinner = new Spinner(&window);
    window.show();
    spinner->startAnimation();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return spinner->leadingSpoke() != 0; }));
    window.hide();
    const int spoke = spinner->leadingSpoke();
    EXPECT_TRUE(spinner->isAnimating());
    QElapsedTimer elapsed;
    elapsed.start();
    // Longer than a full turn (1 s): a running animation would have moved the spoke.
    platform::testing::waitUntil([&] { return elapsed.elapsed() > 1200; }, std::chrono::seconds(5));
    EXPECT_EQ(spinner->leadingSpoke(), spoke);
    window.show();
    EXPECT_TRUE(platform::testing::waitUntil([&] { return spinner->leadingSpoke() != spoke; }));
    spinner->stopAnimation();
    EXPECT_FALSE(spinner->isAnimating());
}

TEST(CrashReporter, WritesTheBacktraceIntoTheLogFolderAndOnStandardErrorAndDiesOfTheSignal) {
    platform::testing::TemporaryDirectory folder("crash");
    const auto logs = folder.path() / "Logs";
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                platform::diagnostics::installCrashReporter(logs);
                ::raise(signal);
            },
            ::testing::KilledBySignal(signal), "Fatal signal " + std::to_string(signal) + " .*Backtrace:");
        std::vector<std::filesystem::path> reports;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) reports.push_back(entry.path());
        ASSERT_EQ(reports.size(), 1u);
        const auto text = platform::paths::readFile(reports[0]).value_or("");
        EXPECT_NE(text.find("Fatal signal " + std::to_string(signal)), std::string::npos) << text;
        EXPECT_NE(text.find("Backtrace:"), std::string::npos);
        // Frames, one a line, from the handler down to the test.
        const auto frames = text.substr(text.find("Backtrace:"));
        EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 4) << text;
        EXPECT_EQ(std::filesystem::status(reports[0]).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::remove(reports[0]);
    }
}

}  // namespace
}  // namespace orbis
