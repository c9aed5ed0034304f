// The text input: submit, focus looks, the member's edits, trimming, insets, the placeholder and
// what the secure input lets out.
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextInput/SecureTextField.h"
#include "Common/Views/TextInput/SecureTextInput.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/TextInput/TextInputDelegate.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

// Drives a text input with simulated clicks and keys and checks what its delegate hears, what its
// border paints and which text it holds or lets out. The recording delegate counts the callbacks,
// while the fixture's build() puts the input, a second field and a default button into one dialog.
// build() then moves the focus to the second field and zeroes the counts, so a test starts with an
// unfocused input and no calls on record. The secure tests run on the same fixture and only swap
// the input given to build(). The inset and placeholder tests use windows of their own.
struct RecordingDelegate : TextInputDelegate {
    int began = 0, changed = 0, ended = 0, submitted = 0;
    QString lastChange;
    void textInputDidBeginEditing(TextInput&) override { ++began; }
    void textInputDidChange(TextInput& input) override {
        ++changed;
        // The text is read during the callback, so a test also learns that the field already holds
        // the new text when the change is reported.
        lastChange = input.textField()->text();
    }
    void textInputDidEndEditing(TextInput&) override { ++ended; }
    void textInputDidSubmit(TextInput&) override { ++submitted; }
    // A sum over the four callbacks lets a test state that nothing at all was reported, whichever
    // callback it would have been.
    int total() const { return began + changed + ended + submitted; }
    void reset() { began = changed = ended = submitted = 0; }
};

// A dialog with a default button, so a Return that escaped the field would press it.
class TextInputTest : public ::testing::Test {
  protected:
    // Takes the input by unique_ptr so that SetUp can choose plain or secure. The ASSERT inside
    // returns from build() alone, and it works here because build() returns void.
    void build(std::unique_ptr<TextInput> made) {
        auto* layout = new QVBoxLayout(&dialog);
        // The dialog becomes the parent through the layout and deletes the input. Without
        // release() the unique_ptr would delete it on return, while the layout and the tests still
        // used the pointer.
        input = made.release();
        layout->addWidget(input);
        other = new QLineEdit(&dialog);
        layout->addWidget(other);
        defaultButton = new QPushButton("OK", &dialog);
        // A QDialog clicks its default button on a Return that the focused field leaves unhandled,
        // so defaultPresses reveals a key that got through.
        defaultButton->setDefault(true);
        layout->addWidget(defaultButton);
        QObject::connect(defaultButton, &QPushButton::clicked, [this] { ++defaultPresses; });
        input->setDelegate(&delegate);
        dialog.resize(320, 160);
        dialog.show();
        dialog.activateWindow();
        // Focus changes, and with them the begin and end callbacks, need an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        other->setFocus();  // the dialog gave the first field the focus
        // Comes after the focus move, so that begin and end calls caused by showing the dialog do
        // not count in the tests.
        delegate.reset();
    }
    void SetUp() override { build(std::make_unique<TextInput>()); }

    // Samples the middle of the top pixel row, where the border is straight and the corners have
    // no influence.
    QColor borderPixel() {
        const QImage image = testing::grabImage(*input);
        return image.pixelColor(image.width() / 2, 0);
    }

    platform::testing::ManualScheduler scheduler;
    QDialog dialog;
    TextInput* input = nullptr;
    QLineEdit* other = nullptr;
    QPushButton* defaultButton = nullptr;
    int defaultPresses = 0;
    // Declared after the dialog, so it is destroyed before the dialog and the input in it. The
    // input must therefore cope with a delegate that goes first, which
    // ADelegateThatIsGoneIsNotCalled checks.
    RecordingDelegate delegate;
};

TEST_F(TextInputTest, ReturnSubmitsOnceInsertsNothingAndIsHandledWithoutADelegate) {
    QTest::mouseClick(input->textField(), Qt::LeftButton);
    QTest::keyClicks(input->textField(), "ab");
    QTest::keyClick(input->textField(), Qt::Key_Return);
    EXPECT_EQ(delegate.submitted, 1);
    EXPECT_EQ(input->textField()->text(), "ab");
    EXPECT_EQ(defaultPresses, 0);
    EXPECT_EQ(delegate.ended, 0);  // Return does not end editing

    // With nobody to tell, the key must still be consumed, or the dialog would press OK. Key_Enter
    // is the keypad's key, which a dialog treats like Return.
    input->setDelegate(nullptr);
    QTest::keyClick(input->textField(), Qt::Key_Enter);
    EXPECT_EQ(delegate.submitted, 1);
    EXPECT_EQ(defaultPresses, 0);
    EXPECT_EQ(input->textField()->text(), "ab");
}

TEST_F(TextInputTest, AClickTurnsTheBorderBlueBeforeTypingAndLeavingTurnsItBack) {
    // The idle border is a faint half-point dark line: neither blue nor red, darker than the dialog.
    auto idleBorder = [&] {
        const QColor pixel = borderPixel();
        EXPECT_FALSE(testing::near(pixel, QColor(42, 133, 255), 40));
        EXPECT_FALSE(testing::near(pixel, Palette::red(), 40));
        EXPECT_LT(pixel.lightness(), dialog.palette().color(QPalette::Window).lightness());
    };
    EXPECT_FALSE(input->isFocused());
    idleBorder();

    QTest::mouseClick(input->textField(), Qt::LeftButton);
    // Editing begins with the focus, before a single key is typed.
    EXPECT_EQ(delegate.began, 1);
    EXPECT_TRUE(input->isFocused());
    EXPECT_EQ(input->border(), (BorderLook{1.0, QColor(42, 133, 255)}));
    EXPECT_TRUE(testing::near(borderPixel(), QColor(42, 133, 255)));

    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(delegate.ended, 1);
    EXPECT_FALSE(input->isFocused());
    EXPECT_DOUBLE_EQ(input->border().width, 0.5);
    idleBorder();

    // Invalid stays red with the focus; the state is the screen's, never reset by the input.
    input->setCurrentState(InputState::invalid);
    input->updateAppearance();
    QTest::mouseClick(input->textField(), Qt::LeftButton);
    EXPECT_TRUE(input->isFocused());
    EXPECT_TRUE(testing::near(borderPixel(), Palette::red()));
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(input->currentState(), InputState::invalid);
    // Two visits to the field, one in the normal and one in the invalid state, give two begins and
    // two ends.
    EXPECT_EQ(delegate.began, 2);
    EXPECT_EQ(delegate.ended, 2);
}

TEST_F(TextInputTest, OnlyTheMembersEditsAreReportedAndTrimmingReportsNothing) {
    QTest::mouseClick(input->textField(), Qt::LeftButton);
    QTest::keyClicks(input->textField(), "abc");
    // One report per key: three for "abc", and the Backspace below makes the fourth.
    EXPECT_EQ(delegate.changed, 3);
    EXPECT_EQ(delegate.lastChange, "abc");
    QTest::keyClick(input->textField(), Qt::Key_Backspace);
    EXPECT_EQ(delegate.changed, 4);

    // Stands at 5 here: one begin and four changes. Neither setText() nor trimWhitespace() may
    // raise it, since only edits made by typing count.
    const int before = delegate.total();
    input->textField()->setText("  abc \n");
    input->trimWhitespace();
    EXPECT_EQ(input->textField()->text(), "abc");
    EXPECT_EQ(delegate.total(), before);
}

TEST_F(TextInputTest, ADelegateThatIsGoneIsNotCalled) {
    auto gone = std::make_unique<RecordingDelegate>();
    input->setDelegate(gone.get());
    // Destroys the delegate while the input is still set to it. The click, the key and the Return
    // below would each call into freed memory if the input kept a bare pointer.
    gone.reset();
    EXPECT_EQ(input->delegate(), nullptr);
    QTest::mouseClick(input->textField(), Qt::LeftButton);
    QTest::keyClicks(input->textField(), "x");
    QTest::keyClick(input->textField(), Qt::Key_Return);
    EXPECT_EQ(input->textField()->text(), "x");
}

// The constructor's flag reserves room at the right edge: 32 with the button, 10 without. The
// other three insets are the same in both cases.
TEST(TextInputInsets, TheFieldEndsTenOrThirtyTwoBeforeTheEdge) {
    for (const bool showsButton : {false, true}) {
        SCOPED_TRACE(showsButton);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* input = new TextInput(showsButton);
        layout->addWidget(input);
        window.resize(300, 80);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QRect field = input->textField()->geometry();
        EXPECT_EQ(field.left(), 10);
        // Uses left + width because QRect::right() is one less than that, which would make the gap
        // look one pixel too large.
        EXPECT_EQ(input->width() - (field.left() + field.width()), showsButton ? 32 : 10);
        EXPECT_EQ(field.top(), 6);
        EXPECT_EQ(input->height() - (field.top() + field.height()), 6);
    }
}

TEST(TextFieldPlaceholder, ShowsInWhiteAtThirtyPercentAndClearingRemovesIt) {
    TextField field;
    field.resize(200, 24);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.clearFocus();  // no caret in the picture
    field.setPlaceholder("name@example.com");
    ASSERT_TRUE(field.attributedPlaceholder().has_value());
    const auto attributes = field.attributedPlaceholder()->attributesAt(0);
    ASSERT_TRUE(attributes.foregroundColor.has_value());
    EXPECT_EQ(attributes.foregroundColor->rgb(), QColor(Qt::white).rgb());
    // The tolerance just admits an alpha rounded to 8 bits: 77/255 is 0.30196, off by 0.00196.
    EXPECT_NEAR(attributes.foregroundColor->alphaF(), 0.3, 0.002);

    // The brightest pixel drawn is white at 0.3 over the field's background.
    auto brightest = [&] {
        // Works because the text is lighter than the field: antialiased edges lie between the two
        // colours, so the maximum is a fully covered pixel.
        const QImage image = testing::grabImage(field);
        QColor best = image.pixelColor(0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).lightness() > best.lightness()) best = image.pixelColor(x, y);
        return best;
    };
    // Over the background 26, 30, 37 this comes to about 95, 98, 102; for red, 26 + 0.3 * (255 -
    // 26) = 94.7.
    EXPECT_TRUE(testing::near(brightest(), testing::over(Qt::white, 0.3, Palette::inputBackground()), 10));

    field.setPlaceholder(QString());
    EXPECT_FALSE(field.attributedPlaceholder().has_value());
    EXPECT_TRUE(field.placeholderText().isEmpty());
    EXPECT_TRUE(testing::near(brightest(), Palette::inputBackground(), 2));
}

// Replaces the base SetUp without calling it, so the dialog holds one input, the secure one.
class SecureTextInputTest : public TextInputTest {
  protected:
    void SetUp() override { build(std::make_unique<SecureTextInput>()); }
};

TEST_F(SecureTextInputTest, EchoesBulletsAndLetsNoTextOut) {
    auto* field = input->textField();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "hunter2");
    EXPECT_EQ(field->text(), "hunter2");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field->displayText().contains("hunter2"));
    EXPECT_EQ(delegate.changed, 7);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(delegate.submitted, 1);

    QClipboard* clipboard = QApplication::clipboard();
    // A known value tells an untouched clipboard from one that was overwritten, even with an empty
    // text.
    clipboard->setText("sentinel");
    field->selectAll();
    QTest::keySequence(field, QKeySequence::Copy);
    EXPECT_EQ(clipboard->text(), "sentinel");
    QTest::keySequence(field, QKeySequence::Cut);
    EXPECT_EQ(clipboard->text(), "sentinel");
    // Cut must not delete either: the text is still whole after the key.
    EXPECT_EQ(field->text(), "hunter2");

    // A drag from the selection selects instead of carrying the text out.
    other->setAcceptDrops(true);
    // Asks for dragging on purpose; the field has to refuse, as the dragEnabled() check after the
    // release shows.
    field->setDragEnabled(true);
    field->selectAll();
    const QPoint start(4, field->height() / 2);
    QTest::mousePress(field, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 6; ++step) {
        // Built by hand so that each move reports the left button as held. The steps go down to 60
        // pixels, out of the field.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, step * 10)),
                         field->mapToGlobal(QPointF(start + QPoint(0, step * 10))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(field, &move);
    }
    QTest::mouseRelease(field, Qt::LeftButton, {}, start + QPoint(0, 60));
    EXPECT_FALSE(field->dragEnabled());
    EXPECT_TRUE(other->text().isEmpty());
    EXPECT_EQ(clipboard->text(), "sentinel");

    // Input methods and assistive technology see no text.
    EXPECT_TRUE(field->inputMethodQuery(Qt::ImSurroundingText).toString().isEmpty());
    EXPECT_TRUE(field->inputMethodQuery(Qt::ImCurrentSelection).toString().isEmpty());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->text(QAccessible::Value).isEmpty());
    // Without a text interface there is no second way to read the characters, while the state
    // still announces a password field.
    EXPECT_EQ(accessible->textInterface(), nullptr);
    EXPECT_TRUE(accessible->state().passwordEdit);
}

TEST_F(TextInputTest, APlainFieldCopiesItsText) {
    // The contrast to the secure input: the same keys do copy here.
    QApplication::clipboard()->setText("sentinel");
    QTest::mouseClick(input->textField(), Qt::LeftButton);
    QTest::keyClicks(input->textField(), "visible");
    input->textField()->selectAll();
    QTest::keySequence(input->textField(), QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "visible");
}

TEST_F(TextInputTest, MarkupMarksAndLongTextStayPlain) {
    // The second literal is in pieces because a hex escape swallows the hex digits after it:
    // "\x8F" joined to "abc" would be one escape.
    const QString texts[] = {
        QStringLiteral("<b>bold</b> &amp; <img src=x>"),
        QString::fromUtf8("\xE2\x80\x8F" "abc" "\xE2\x80\x8E\xE2\x80\xAE" "def"),
        QString(10000, QChar('w')),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        input->textField()->setText(text);
        input->textField()->setPlaceholder(text);
        // Paints at once, so each text really passes through drawing before it is compared.
        input->repaint();
        EXPECT_EQ(input->textField()->text(), text);
        EXPECT_EQ(input->textField()->attributedPlaceholder()->text(), text);
    }
}

}  // namespace
}  // namespace orbis
