// Alerts: buttons and their handlers, responses that reach the screen, the error alert's buttons,
// no window, and outside text shown as typed.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/AlertDialog.h"
#include "Shared/Localization.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

// A screen that takes the responses no button handler takes.
class RecordingScreen : public QWidget, public AlertButtonActionHandler {
  public:
    using QWidget::QWidget;
    // Both lists grow together, so entry i of each belongs to the same call. The text is read
    // here, while the alert still exists; once ended, it deletes itself.
    void handleAlert(AlertDialog& alert, int response) override {
        responses.push_back(response);
        messages.push_back(alert.messageText());
    }
    std::vector<int> responses;
    QStringList messages;
};

// An ended alert deletes itself once the event loop turns.
bool gone(const QPointer<AlertDialog>& alert) {
    // A deferred delete is delivered by the event loop, so each poll sends the pending ones by
    // hand. The QPointer then turns null by itself, which is the only sign looked at. It has to be
    // made while the alert is still alive.
    return platform::testing::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alert.isNull();
    });
}

class Alerts : public ::testing::Test {
  protected:
    // The window is shown before a test runs, because without a shown window showAlert returns
    // null. The window owns the screen as its child, and a test may still delete the screen early,
    // since Qt then takes it off the parent's list.
    Alerts() {
        window.resize(400, 300);
        screen = new RecordingScreen(&window);
        window.show();
    }

    static QStringList titles(const AlertDialog& alert) {
        QStringList result;
        for (auto* button : alert.buttons()) result << button->text();
        return result;
    }

    // Ends the alert with a click and waits until it has gone.
    static void press(AlertDialog* alert, int index) {
        // Taken before the click: afterwards the raw pointer may already dangle, while the
        // QPointer can still be asked.
        QPointer<AlertDialog> watched(alert);
        QTest::mouseClick(alert->buttons().at(index), Qt::LeftButton);
        EXPECT_TRUE(gone(watched));
    }

    QWidget window;
    RecordingScreen* screen;
};

TEST_F(Alerts, EachButtonRunsItsOwnHandler) {
    std::vector<int> ran;
    // Builds the same alert anew for each press, since a pressed alert is gone. The handlers hold
    // `ran` by reference, so it has to outlive both alerts.
    const auto make = [&] {
        return showAlert(screen, "Sign out?", "You will be disconnected.", AlertStyle::warning,
                         {{"Sign out", [&] { ran.push_back(0); }}, {"Later", nullptr}, {"Cancel", [&] {
                                                                                            ran.push_back(2);
                                                                                        }}});
    };
    AlertDialog* alert = make();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    // The parent is the window and not the screen that was passed in. That is why an alert can
    // outlive its screen, as AScreenThatIsGoneHearsNothing needs.
    EXPECT_EQ(alert->parentWidget(), &window);
    EXPECT_EQ(titles(*alert), QStringList({"Sign out", "Later", "Cancel"}));
    EXPECT_TRUE(alert->buttons().first()->isDefault());
    press(alert, 2);
    EXPECT_EQ(ran, std::vector<int>{2});

    press(make(), 1);  // a button without a handler only closes the alert
    EXPECT_EQ(ran, std::vector<int>{2});
    // Neither press reached the screen, not even the one on "Later", whose handler is null. A
    // button given to showAlert counts as handled with or without a closure.
    EXPECT_TRUE(screen->responses.empty());
}

TEST_F(Alerts, ResponsesFromNoButtonReachAScreenThatTakesThem) {
    int ran = 0;
    AlertDialog* alert =
        showAlert(screen, "Quit?", "", AlertStyle::informational, {{"Quit", [&] { ++ran; }}});
    ASSERT_NE(alert, nullptr);
    QPointer<AlertDialog> watched(alert);
    // Escape rejects a QDialog, so the alert ends with a code that stands for no button and goes
    // to the screen instead.
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(gone(watched));
    EXPECT_EQ(screen->responses, std::vector<int>{QDialog::Rejected});
    EXPECT_EQ(screen->messages, QStringList{"Quit?"});

    alert = showAlert(screen, "Quit?", "", AlertStyle::informational, {{"Quit", [&] { ++ran; }}});
    // The alert has one button, whose code is kFirstButtonResponse + 0, so + 1 matches none. It
    // must go to the screen unchanged and must not run the handler of the nearest button.
    alert->done(AlertDialog::kFirstButtonResponse + 1);  // one past the last button
    EXPECT_TRUE(platform::testing::waitUntil([&] { return screen->responses.size() == 2; }));
    EXPECT_EQ(screen->responses.back(), AlertDialog::kFirstButtonResponse + 1);
    EXPECT_EQ(ran, 0);
}

TEST_F(Alerts, AScreenThatIsGoneHearsNothing) {
    // An empty button list still gives a shown alert. The screen is deleted while the alert is
    // open, so the response to Escape comes when its receiver no longer exists; the alert must
    // still close and delete itself.
    AlertDialog* alert = showAlert(screen, "Gone", "", AlertStyle::critical, {});
    ASSERT_NE(alert, nullptr);
    delete screen;
    QPointer<AlertDialog> watched(alert);
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(gone(watched));
}

TEST_F(Alerts, PresentReturnsTheResponseWhenTheAlertCloses) {
    AlertDialog alert(&window, "Quit Talvion Orbis?", "The VPN will disconnect.", AlertStyle::warning);
    alert.addButton("Quit");
    QPushButton* cancel = alert.addButton("Cancel");
    // present() returns only when the alert closes, so the click has to be posted beforehand.
    // Called directly, it would fire before present() had started and leave nothing to end the
    // wait.
    QMetaObject::invokeMethod(cancel, &QPushButton::click, Qt::QueuedConnection);  // runs inside present()
    // "Cancel" was added second, hence index 1 and the code kFirstButtonResponse + 1. The alert
    // lives on the stack here, so it can still be asked after it has closed.
    EXPECT_EQ(alert.present(), AlertDialog::kFirstButtonResponse + 1);
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
}

TEST_F(Alerts, ErrorAlertAddsItsSecondButtonOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool second;
        std::optional<QString> title;
        QStringList expected;
    };
    // The first case shows that a title alone adds nothing: with the flag off, "Retry" is ignored.
    // With the flag on, a missing title becomes "Continue".
    const Case cases[] = {
        {"flag off, title given", false, QString("Retry"), {"Close"}},
        {"flag on, default title", true, std::nullopt, {"Close", "Continue"}},
        {"flag on, own title", true, QString("Retry"), {"Close", "Retry"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertDialog* alert = showErrorAlert(screen, "Failed", "Try again", c.second, c.title);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->alertStyle(), AlertStyle::critical);
        EXPECT_EQ(titles(*alert), c.expected);
        // Presses the last button. With one title that is index 0 and the code
        // kFirstButtonResponse, with two it is index 1 and the code one higher. Unlike the buttons
        // given to showAlert, these report to the screen.
        press(alert, static_cast<int>(c.expected.size()) - 1);
        EXPECT_EQ(screen->responses.back(), AlertDialog::kFirstButtonResponse + c.expected.size() - 1);
    }
}

TEST_F(Alerts, WithoutAShownWindowNothingIsShownAndNothingRuns) {
    // This window is never shown, so the view has a window but not a visible one; the null view
    // further down has none at all. Both must give null.
    QWidget hidden;
    auto* view = new RecordingScreen(&hidden);
    int ran = 0;
    EXPECT_EQ(showAlert(view, "m", "i", AlertStyle::warning, {{"OK", [&] { ++ran; }}}), nullptr);
    EXPECT_EQ(showErrorAlert(view, "m", "i"), nullptr);
    EXPECT_EQ(showAlert(nullptr, "m", "i", AlertStyle::warning, {{"OK", [&] { ++ran; }}}), nullptr);
    // Lets queued work run first. An alert or handler that was merely postponed would otherwise
    // slip past the checks below.
    platform::testing::drainMainQueue();
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(dynamic_cast<AlertDialog*>(top), nullptr);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(view->responses.empty());
}

TEST_F(Alerts, ShowTheirTextsAsTyped) {
    // The texts hold markup and a "%2", which would change if they were read as rich text or
    // passed through a placeholder substitution.
    AlertDialog* alert = showErrorAlert(screen, "<b>x</b>", "Network <i>Caf\u00e9</i> %2");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), "<b>x</b>");
    EXPECT_EQ(alert->informativeText(), QString::fromUtf8("Network <i>Caf\u00e9</i> %2"));
    // The stored strings alone don't prove what is drawn: a QLabel left on automatic format would
    // render the tags. Labels without text are passed over.
    for (auto* label : alert->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    press(alert, 0);
}

// The quit confirmation as the application builds it: a short main text over a long informative
// one. Sized from its text, the box shows the informative text in a few long lines and holds all of
// it, at the normal application font and at one half as large again.
TEST(MessageBoxFit, TheInformativeTextReadsInAFewLinesAndShowsWhole) {
    const auto text = [](const char* key) { return QString::fromStdString(localized(key)); };
    const QFont saved = QApplication::font();
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = saved;
        // Scaled from the saved font on each pass, so the factors don't multiply. It is set before
        // the box is built, so that the box and its labels start out with it.
        font.setPointSizeF(saved.pointSizeF() * scale);
        QApplication::setFont(font);
        QMessageBox box(QMessageBox::Warning, QString(), text("vpn_is_active"));
        box.setInformativeText(text("are_you_sure").arg(QStringLiteral("Talvion Orbis")));
        box.setTextFormat(Qt::PlainText);
        box.addButton(text("yes"), QMessageBox::AcceptRole);
        box.addButton(text("no"), QMessageBox::RejectRole);
        box.setCheckBox(new QCheckBox(text("disconnect_alert_on_quit_suppression")));
        // Comes after the texts, buttons and check box are in place and before the box is shown,
        // so the fitted size can account for all of them.
        fitMessageBoxToText(box);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

        // This is the object name Qt itself gives the label inside QMessageBox. It is no public
        // interface, so the null check below catches a Qt that names it differently.
        auto* information = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(information, nullptr);
        const QRect room = information->contentsRect();
        const QFontMetrics metrics(information->font());
        // Measures the wrapped text at the label's real width. The height of 10000 is just ample
        // room, so the result is the height the text needs and not the height it was given.
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, information->text());
        // The two limits pull against each other: a narrow box could hold all the text and still
        // break it into many lines. With a line spacing of 16, the text may take at most 48
        // pixels.
        EXPECT_LE(needed.height(), room.height());
        EXPECT_LE(needed.height(), 3 * metrics.lineSpacing()) << "box " << box.width() << " wide";
        // Walks from the label up to the box. geometry() is in the parent's coordinates, so each
        // view is compared with its direct parent; a label that is large enough but cut off by a
        // container in between fails here.
        for (const QWidget* view = information; view != &box; view = view->parentWidget())
            EXPECT_TRUE(view->parentWidget()->rect().contains(view->geometry()));
        EXPECT_TRUE(box.rect().contains(box.checkBox()->geometry()));
    }
    QApplication::setFont(saved);
}

}  // namespace
}  // namespace orbis
