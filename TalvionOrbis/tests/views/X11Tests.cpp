// On a real X server (Xvfb) with trayer as the system tray: the status item's icon shows in a grab
// of the root window, a click outside a popup (by xdotool) reaches the event monitor, and a middle
// click pastes the primary selection into a code input through its decision; the phone input's
// country list takes real pointer and keyboard input and closes on a click outside.
#include <QClipboard>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/EventMonitor.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/TextInput/CodeInput/CodeInputDelegate.h"
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"
#include "Common/Views/Palette.h"
#include "Common/Views/Picker/CountrySearch.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/Views/CountryCodeButton.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/ListPickerView.h"
#include "Common/Views/Picker/Views/PhoneInput.h"
#include "Common/Views/TextInput/TextField.h"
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

struct CountingDelegate : CodeInputDelegate {
    int changes = 0;
    int rejections = 0;
    void codeInputDidBeginEditing(CodeInput&) override {}
    void codeInputDidChange(CodeInput&) override { ++changes; }
    void codeInputDidEndEditing(CodeInput&) override {}
    void codeInputDidSubmit(CodeInput&) override {}
    void codeInputDidRejectInput(CodeInput&) override { ++rejections; }
};

TEST(CodeInput, AMiddleClickPastesThePrimarySelectionThroughTheDecision) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard->supportsSelection());
    QWidget window;
    window.setGeometry(100, 300, 300, 60);
    auto* input = new CodeInput(6, CodeInput::Format::numeric, &window);
    input->move(10, 10);
    CountingDelegate delegate;
    input->setDelegate(&delegate);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // What a drag of the left button over text selects: the X server's PRIMARY selection.
    clipboard->setText("5 7", QClipboard::Selection);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return clipboard->text(QClipboard::Selection) == "5 7"; }, 60s));
    const QPoint onBox1 = input->textFields()[1]->mapToGlobal(QPoint(16, 16));
    runXdotool({"mousemove", QString::number(onBox1.x()), QString::number(onBox1.y()), "click", "2"});
    ASSERT_TRUE(platform::testing::waitUntil([&] { return delegate.changes > 0; }, 60s));
    EXPECT_EQ(input->code(), "57");
    EXPECT_EQ(input->textFields()[1]->text(), "5");
    EXPECT_EQ(input->textFields()[2]->text(), "7");
    EXPECT_TRUE(input->textFields()[3]->hasFocus());
    EXPECT_EQ(delegate.changes, 1);

    // A selection with nothing allowed is rejected and leaves the boxes as they are.
    clipboard->setText("n/a", QClipboard::Selection);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return clipboard->text(QClipboard::Selection) == "n/a"; }, 60s));
    const QPoint onBox4 = input->textFields()[4]->mapToGlobal(QPoint(16, 16));
    runXdotool({"mousemove", QString::number(onBox4.x()), QString::number(onBox4.y()), "click", "2"});
    ASSERT_TRUE(platform::testing::waitUntil([&] { return delegate.rejections > 0; }, 60s));
    EXPECT_EQ(input->code(), "57");
    EXPECT_EQ(delegate.rejections, 1);
}

TEST(PhoneInput, TheCountryListTakesRealInputAndClosesOnAClickOutside) {
    const auto countries = loadPhoneNumberCountries("en-US");
    CountrySearch search({"+"});
    QWidget window;
    window.setGeometry(100, 300, 320, 260);
    auto* input = new PhoneInput(countries, std::make_shared<PhoneNumberFormatter>(), search, 15, QString("DE"), &window);
    input->setGeometry(10, 10, 300, 34);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto click = [](const QPoint& global) {
        runXdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
    };
    auto open = [&] {
        click(input->countryCodeButton()->mapToGlobal(QPoint(8, input->countryCodeButton()->height() / 2)));
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return input->countryCodePicker() && input->countryCodePicker()->isVisible(); }, 60s));
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return input->countryCodePicker()->pickerView()->textField()->hasFocus(); }, 60s));
    };

    open();
    EXPECT_EQ(input->model().arrowImage(), std::string("DropupArrow"));
    runXdotool({"type", "--delay", "20", "united k"});
    ListPickerView* list = input->countryCodePicker()->pickerView();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return list->textField()->text() == "united k"; }, 60s));
    ASSERT_EQ(list->model().filteredListItems().size(), 1u);
    runXdotool({"key", "Down", "Return"});
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !input->countryCodePicker()->isVisible(); }, 60s));
    EXPECT_EQ(input->countryCodeButton()->title(), QString("+44"));
    EXPECT_EQ(input->model().arrowImage(), std::string("DropdownArrow"));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return input->textField()->hasFocus(); }, 60s));
    runXdotool({"type", "--delay", "20", "20 7946"});
    ASSERT_TRUE(platform::testing::waitUntil([&] { return input->textField()->text() == "207946"; }, 60s));

    open();
    // A click in the window below the list: the list closes, the arrow points down, the caret
    // goes back to the end of the digits.
    click(window.mapToGlobal(QPoint(300, 250)));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !input->countryCodePicker()->isVisible(); }, 60s));
    EXPECT_EQ(input->model().arrowImage(), std::string("DropdownArrow"));
    EXPECT_EQ(input->countryCodeButton()->title(), QString("+44"));
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return input->textField()->hasFocus() && input->textField()->cursorPosition() == 6; }, 60s));
    EXPECT_TRUE(input->isFocused());
}

}  // namespace
}  // namespace orbis
