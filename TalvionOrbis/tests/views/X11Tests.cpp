// On a real X server (Xvfb) with trayer as the system tray: the status item's icon shows in a grab
// of the root window, and a click outside a popup (by xdotool) reaches the event monitor.
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/EventMonitor.h"
#include "Common/Views/Palette.h"
#include "Shared/API/AuthMethod.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// Runs xdotool with `arguments`; its standard output.
QString runXdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    EXPECT_TRUE(xdotool.waitForFinished(30000)) << xdotool.errorString().toStdString();
    EXPECT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    return QString::fromUtf8(xdotool.readAllStandardOutput());
}

// Pixels of the status item's green within `area` of `screen`.
int greenPixels(const QImage& screen, const QRect& area) {
    const QColor green = Palette::green();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!screen.rect().contains(x, y)) continue;
            const QColor pixel = screen.pixelColor(x, y);
            if (std::abs(pixel.red() - green.red()) < 24 && std::abs(pixel.green() - green.green()) < 24 &&
                std::abs(pixel.blue() - green.blue()) < 24)
                ++count;
        }
    }
    return count;
}

QImage rootWindow() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

TEST(StatusItem, ShowsItsIconInTheSystemTray) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(platform::testing::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 60s))
        << "no system tray appeared";
    const auto image = imageNamed("StatusBarConnectedImage");
    ASSERT_TRUE(image.has_value());
    QSystemTrayIcon icon(QIcon(QPixmap::fromImage(*image)));
    icon.show();
    // The tray embeds the icon, then it is drawn: wait until a grab of the root window shows it
    // where the tray says the icon is.
    QImage screen;
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] {
            screen = rootWindow();
            return greenPixels(screen, icon.geometry()) >= 40;
        },
        60s))
        << "the icon's area " << icon.geometry().x() << "," << icon.geometry().y() << " shows "
        << greenPixels(screen, icon.geometry()) << " green pixels";
    // trayer sits at the top right, and nothing else on the screen is the icon's green.
    EXPECT_LT(icon.geometry().bottom(), 40);
    EXPECT_GT(icon.geometry().left(), screen.width() / 2);
    EXPECT_EQ(greenPixels(screen, screen.rect()), greenPixels(screen, icon.geometry()));
}

TEST(EventMonitor, AClickOutsideThePopupReachesTheHandler) {
    QWidget popup(nullptr, Qt::Popup);
    popup.setGeometry(200, 200, 240, 160);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    std::vector<MonitoredEvent> seen;
    EventMonitor monitor(EventMask::leftMouseDown | EventMask::rightMouseDown,
                         [&](const MonitoredEvent& event) { seen.push_back(event); });
    monitor.start();

    runXdotool({"mousemove", "260", "260", "click", "1"});  // inside: not reported
    runXdotool({"mousemove", "700", "600", "click", "1"});
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !seen.empty(); }, 60s));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().kind, MonitoredEvent::Kind::leftMouseDown);
    EXPECT_EQ(seen.front().globalPosition, QPoint(700, 600));
}

TEST(EventMonitor, LosingActivationToAnotherClientReachesTheHandler) {
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(platform::testing::waitUntil(
        [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 60s));
    std::vector<MonitoredEvent::Kind> seen;
    EventMonitor monitor(EventMask::leftMouseDown | EventMask::rightMouseDown,
                         [&](const MonitoredEvent& event) { seen.push_back(event.kind); });
    monitor.start();

    // The keyboard focus goes to trayer's window: another client of the X server.
    const QStringList trayWindows =
        runXdotool({"search", "--onlyvisible", "--class", "trayer"}).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(trayWindows.isEmpty());
    runXdotool({"windowfocus", trayWindows.first()});
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !seen.empty(); }, 60s));
    EXPECT_EQ(seen, std::vector{MonitoredEvent::Kind::applicationDeactivated});
}

}  // namespace
}  // namespace orbis
