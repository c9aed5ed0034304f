// The event monitor: presses outside a popup reach the handler while it monitors, and only then.
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/EventMonitor.h"

namespace orbis {
namespace {

class EventMonitorTest : public ::testing::Test {
  protected:
    EventMonitorTest() {
        // A popup grabs the mouse while open, so it also receives presses outside its own area;
        // the monitor relies on that.
        popup.setWindowFlags(Qt::Popup);
        // The size sets what counts as outside: x = -20 and x = 250 miss the 200-wide popup, while
        // (50, 50) is within it.
        popup.setGeometry(100, 100, 200, 150);
        inner = new QWidget(&popup);
        inner->setGeometry(10, 10, 50, 50);
    }
    // Hides the popup before the members go, so no open popup is left holding the mouse for the
    // next test.
    ~EventMonitorTest() override { popup.hide(); }

    // A press that the popup receives; outside its area when `position` is.
    void press(Qt::MouseButton button, QPoint position) {
        // Qt closes a popup on a press outside it, so a second press in the same test may need it
        // shown again.
        if (!popup.isVisible()) popup.show();
        QTest::mousePress(&popup, button, {}, position);
        QTest::mouseRelease(&popup, button, {}, position);
    }

    QWidget popup;
    QWidget* inner;
    std::vector<MonitoredEvent::Kind> seen;
    // Captures the fixture and appends to its list, so `seen` gives both the number and the order
    // of the reports.
    EventMonitor::Handler record = [this](const MonitoredEvent& event) { seen.push_back(event.kind); };
};

TEST_F(EventMonitorTest, ReportsMaskedPressesOutsideThePopupWhileMonitoring) {
    EventMonitor monitor(EventMask::leftMouseDown | EventMask::rightMouseDown, record);
    EXPECT_EQ(monitor.mask(), 10u);
    press(Qt::LeftButton, {-20, 40});
    EXPECT_TRUE(seen.empty());  // idle

    monitor.start();
    monitor.start();  // a second start keeps one monitor
    EXPECT_TRUE(monitor.isMonitoring());
    press(Qt::LeftButton, {-20, 40});
    press(Qt::RightButton, {250, 10});
    press(Qt::LeftButton, {50, 50});  // inside
    // A click on a child is also inside the popup, though its coordinates are relative to the
    // child.
    QTest::mouseClick(inner, Qt::LeftButton, {}, {5, 5});
    // Exactly two entries: the doubled start reports no press twice, and neither the press on the
    // popup nor the one on its child adds any.
    EXPECT_EQ(seen, (std::vector{MonitoredEvent::Kind::leftMouseDown, MonitoredEvent::Kind::rightMouseDown}));

    monitor.stop();
    EXPECT_FALSE(monitor.isMonitoring());
    press(Qt::LeftButton, {-20, 40});
    EXPECT_EQ(seen.size(), 2u);
    monitor.stop();  // idle: nothing
    EXPECT_FALSE(monitor.isMonitoring());
}

TEST_F(EventMonitorTest, TakesOnlyTheButtonsOfItsMaskAndOnlyFromPopups) {
    EventMonitor monitor(EventMask::rightMouseDown, record);
    monitor.start();
    press(Qt::LeftButton, {-20, 40});
    press(Qt::MiddleButton, {-20, 40});
    QWidget ordinary;
    ordinary.resize(50, 50);
    ordinary.show();
    // Right button and outside the widget, so it fits the mask; it goes unreported because the
    // widget is an ordinary window.
    QTest::mouseClick(&ordinary, Qt::RightButton, {}, {-5, -5});
    EXPECT_TRUE(seen.empty());
    press(Qt::RightButton, {-20, 40});
    EXPECT_EQ(seen, std::vector{MonitoredEvent::Kind::rightMouseDown});
}

TEST_F(EventMonitorTest, DestroyingARunningMonitorStopsIt) {
    bool called = false;
    {
        EventMonitor monitor(EventMask::leftMouseDown, [&](const MonitoredEvent&) { called = true; });
        monitor.start();
    }
    // This press would match the mask and lies outside, so only the monitor's end keeps the
    // handler from running.
    press(Qt::LeftButton, {-20, 40});
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace orbis
