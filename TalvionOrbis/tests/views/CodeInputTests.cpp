// The code input driven through its boxes offscreen: typing, pastes by keyboard and context menu,
// input-method commits and drops all reach the same decision; Backspace, Return and the arrows; the
// mouse while input is disabled; the caret's move on the scheduler.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/TextInput/CodeInput/CodeInputDelegate.h"
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using namespace std::chrono_literals;

// Records the calls; change, submit and reject with the box that had the focus at the time.
struct CodeRecordingDelegate : CodeInputDelegate {
    // Holds only the entries that carry a focus index, such as "change 2", so tests can compare
    // decisions without the begin and end that any focus move adds.
    std::vector<std::string> calls;
    // Holds the calls in the order they came, begin and end included. An empty list shows that the
    // input reported nothing at all.
    std::vector<std::string> all;

    // Looks up the focused box at the moment of the call, which is how the tests tell whether a
    // report comes before or after the focus moves. With no box focused the entry ends in -1, as
    // in "change -1".
    void record(CodeInput& input, const char* name, bool withFocus) {
        std::string entry = name;
        if (withFocus) {
            int focused = -1;
            // The loop needs no early exit: the application has one focus widget, so at most one
            // box matches.
            for (std::size_t i = 0; i < input.textFields().size(); ++i)
                if (input.textFields()[i]->hasFocus()) focused = static_cast<int>(i);
            entry += " " + std::to_string(focused);
            calls.push_back(entry);
        }
        all.push_back(entry);
    }
    void codeInputDidBeginEditing(CodeInput& input) override { record(input, "begin", false); }
    void codeInputDidChange(CodeInput& input) override { record(input, "change", true); }
    void codeInputDidEndEditing(CodeInput& input) override { record(input, "end", false); }
    void codeInputDidSubmit(CodeInput& input) override { record(input, "submit", true); }
    void codeInputDidRejectInput(CodeInput& input) override { record(input, "reject", true); }
    void reset() {
        calls.clear();
        all.clear();
    }
};

using Calls = std::vector<std::string>;

// A window that counts the mouse presses that reach it.
class Page : public QWidget {
  public:
    // Stays at zero as long as the input takes the clicks itself.
    int presses = 0;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

class CodeInputTest : public ::testing::Test {
  protected:
    // May be called repeatedly within one test, as the table tests do. Assigning the new page
    // destroys the old one together with its input, so no pointer from box() may be kept across
    // calls.
    void make(int lenght, CodeInput::Format format = CodeInput::Format::numeric) {
        page_ = std::make_unique<Page>();
        // The page owns the input as its Qt parent. input_ only points at it and dangles once
        // page_ is reset.
        input_ = new CodeInput(lenght, format, page_.get(), scheduler_);
        input_->move(10, 10);
        input_->setDelegate(&delegate_);
        page_->resize(440, 60);
        page_->show();
        page_->activateWindow();
        // A widget reports hasFocus() only while its window is active, so each focus check in
        // these tests depends on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    }

    // A bad index throws from at(). That includes -1, which the cast turns into a huge number.
    CodeTextField* box(int index) const { return input_->textFields().at(static_cast<std::size_t>(index)); }

    // Returns -1 when the focus is outside the boxes.
    int focusedBox() const {
        for (int i = 0; i < input_->lenght(); ++i)
            if (box(i)->hasFocus()) return i;
        return -1;
    }

    QStringList texts() const {
        QStringList result;
        for (const auto* field : input_->textFields()) result.append(field->text());
        return result;
    }

    // Writes straight into the boxes from box 0 on. A list shorter than the input leaves the later
    // boxes as they were, and a longer one throws in box().
    void fill(const QStringList& texts) {
        for (int i = 0; i < texts.size(); ++i) box(i)->setText(texts[i]);
    }

    // Focuses the box and forgets what that reported.
    void focusBox(int index) {
        // The reset has to follow the focus change, because moving the focus itself records begin
        // and end. If the box already has the focus, only the reset takes effect.
        box(index)->setFocus();
        ASSERT_EQ(focusedBox(), index);
        delegate_.reset();
    }

    // Goes through the real clipboard and the key shortcut, so the field's own key handling is
    // exercised. It overwrites whatever the clipboard held.
    static void paste(CodeTextField& field, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    }

    // A drag that enters the box and drops there (the application delivers a drop only to the
    // widget that took the drag's entry).
    static void dropOn(CodeTextField& field, QDropEvent& drop) {
        // The entry event repeats the position, actions, data and modifiers of the drop, so both
        // describe the same drag.
        QDragEnterEvent enter(drop.position().toPoint(), drop.possibleActions(), drop.mimeData(), drop.buttons(),
                              drop.modifiers());
        QApplication::sendEvent(&field, &enter);
        // This also has to hold for the text "code", which the numeric boxes refuse later. Taking
        // the entry therefore does not mean the text will be accepted.
        ASSERT_TRUE(enter.isAccepted());
        QApplication::sendEvent(&field, &drop);
    }

    // Sends the text first as a composition, which is not yet part of the field's text, and then
    // as a commit, which replaces the composition. Committing "4" must give one "change 0", so the
    // composing step may not be reported.
    static void commit(CodeTextField& field, const QString& text) {
        QInputMethodEvent composing(text, {});
        QApplication::sendEvent(&field, &composing);
        QInputMethodEvent committed;
        committed.setCommitString(text);
        QApplication::sendEvent(&field, &committed);
    }

    // The scheduler and the delegate are declared before page_, so they are destroyed after it.
    // The input refers to both and must go first.
    platform::testing::ManualScheduler scheduler_;
    CodeRecordingDelegate delegate_;
    std::unique_ptr<Page> page_;
    CodeInput* input_ = nullptr;
};

enum class Route { typing, paste, inputMethod };

// Each row gets a new input, its starting texts and the focus, sends one text by one route, and
// then checks texts, focus, reports and code.
TEST_F(CodeInputTest, SixNumericBoxes) {
    struct Case {
        const char* name;
        QStringList before;
        int box;
        Route route;
        QString text;
        bool autoreturn;
        QStringList after;
        int focus;
        Calls calls;
    };
    // Null strings compare equal to the empty strings the boxes return, so this serves both as a
    // start and as an expectation.
    const QStringList none(6, QString());
    // Pasted characters that don't fit the format are dropped and the rest fill boxes from the
    // focused one. "12 34" in box 2 fills boxes 2 to 5, while "123456" in box 3 keeps only 1, 2
    // and 3. The focus ends at start plus kept characters, capped at the last box: 0 + 5 gives 5,
    // and 0 + 6 also gives 5. Five digits don't submit, since box 5 is still empty.
    const Case cases[] = {
        {"typing 1 in box 0", none, 0, Route::typing, "1", false, {"1", "", "", "", "", ""}, 1, {"change 0"}},
        {"typing a letter", none, 0, Route::typing, "a", false, none, 0, {"reject 0"}},
        {"typing 7 into a filled box", {"1", "2", "", "", "", ""}, 1, Route::typing, "7", false,
         {"1", "7", "", "", "", ""}, 2, {"change 1"}},
        {"pasting 123456 in box 0", none, 0, Route::paste, "123456", false, {"1", "2", "3", "4", "5", "6"}, 5,
         {"change 5"}},
        {"pasting 12 34 in box 2", none, 2, Route::paste, "12 34", false, {"", "", "1", "2", "3", "4"}, 5,
         {"change 5"}},
        {"pasting 123456 in box 3", none, 3, Route::paste, "123456", false, {"", "", "", "1", "2", "3"}, 5,
         {"change 5"}},
        {"pasting 12345 in box 0 with auto-return", none, 0, Route::paste, "12345", true,
         {"1", "2", "3", "4", "5", ""}, 5, {"change 5"}},
        {"pasting a letter", none, 0, Route::paste, "x", false, none, 0, {"reject 0"}},
        {"an input-method commit of an Arabic-Indic digit", none, 0, Route::inputMethod, QString::fromUtf8("٣"),
         false, none, 0, {"reject 0"}},
        {"an input-method commit of a digit", none, 0, Route::inputMethod, "4", false, {"4", "", "", "", "", ""},
         1, {"change 0"}},
        {"typing the sixth digit with auto-return", {"1", "2", "3", "4", "5", ""}, 5, Route::typing, "6", true,
         {"1", "2", "3", "4", "5", "6"}, 5, {"change 5", "submit 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(6);
        // Only the last row both has this on and fills the last box, so it is the only one that
        // expects a submit.
        input_->setAutoreturnEnabled(c.autoreturn);
        fill(c.before);
        focusBox(c.box);
        switch (c.route) {
            case Route::typing: QTest::keyClicks(box(c.box), c.text); break;
            case Route::paste: paste(*box(c.box), c.text); break;
            case Route::inputMethod: commit(*box(c.box), c.text); break;
        }
        EXPECT_EQ(texts(), c.after);
        EXPECT_EQ(focusedBox(), c.focus);
        EXPECT_EQ(delegate_.calls, c.calls);
        // The code is the boxes joined without marks for gaps: "1234" in boxes 2 to 5 reads the
        // same as in boxes 0 to 3.
        EXPECT_EQ(input_->code(), c.after.join(QString()));
    }
}

// The change must arrive while box 0 still has the focus. The end comes from box 0 losing it and
// the begin from box 1 gaining it.
TEST_F(CodeInputTest, TheFocusMovesAfterTheChangeIsReported) {
    make(6);
    focusBox(0);
    QTest::keyClicks(box(0), "1");
    EXPECT_EQ(delegate_.all, (Calls{"change 0", "end", "begin"}));
}

TEST_F(CodeInputTest, ContextMenuPasteAndDropsReachTheDecision) {
    make(6);
    focusBox(0);
    QGuiApplication::clipboard()->setText("98");
    // Carries both the local and the global point, since the menu is placed in screen coordinates.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(4, 4), box(0)->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(box(0), &menuEvent);
    // The send returns with the menu still open, so the popup can be picked up here instead of
    // from a timer.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* pasteAction = nullptr;
    // Finds the action by its object name, because its visible text depends on the language.
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) pasteAction = action;
    }
    ASSERT_NE(pasteAction, nullptr);
    EXPECT_TRUE(pasteAction->isEnabled());
    // As a click on the item does: the menu closes, then the action runs.
    menu->close();
    pasteAction->trigger();
    EXPECT_EQ(texts(), QStringList({"9", "8", "", "", "", ""}));
    // Two characters from box 0 move the focus to box 2 before the report, whereas typing reports
    // before moving.
    EXPECT_EQ(delegate_.calls, (Calls{"change 2"}));

    delegate_.reset();
    // The drop event keeps only a pointer to the data, so the data has to outlive the sends below.
    QMimeData digits;
    digits.setText("2468");
    // Offers both copy and move, which leaves the choice to the field.
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction | Qt::MoveAction, &digits, Qt::LeftButton, Qt::NoModifier);
    // The four digits fill boxes 2 to 5 exactly and leave 9 and 8 in front untouched.
    dropOn(*box(2), drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);  // never a move: the source keeps its text
    EXPECT_EQ(texts(), QStringList({"9", "8", "2", "4", "6", "8"}));
    EXPECT_EQ(delegate_.calls, (Calls{"change 5"}));

    delegate_.reset();
    QMimeData words;
    words.setText("code");
    QDropEvent rejected(QPointF(4, 4), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    dropOn(*box(0), rejected);
    EXPECT_EQ(input_->code(), "982468");
    // The index is the focused box, not the drop target: a refused drop on box 0 leaves the focus
    // in box 5, where the previous drop put it.
    EXPECT_EQ(delegate_.calls, (Calls{"reject 5"}));
}

// Covers both ways to complete a code with auto-return on, a paste of all ten characters and
// typing the last one.
TEST_F(CodeInputTest, TenUppercasedAlphanumericBoxesWithAutoreturn) {
    make(10, CodeInput::Format::alphanumeric);
    input_->setUppercased(true);
    input_->setAutoreturnEnabled(true);
    focusBox(0);
    paste(*box(0), "k3x9qw7mz2");
    EXPECT_EQ(input_->code(), "K3X9QW7MZ2");
    // A paste that fills the last box submits before it reports the change. Typing does it the
    // other way round, as the end of this test shows, so code that handles both callbacks can't
    // count on one order.
    EXPECT_EQ(delegate_.calls, (Calls{"submit 9", "change 9"}));

    input_->clear();
    fill({"a", "b", "c", "d", "e", "f", "g", "h", "i", ""});
    // The paste already left the focus in box 9, so what matters here is the reset, which drops
    // the paste's entries before the typing.
    focusBox(9);
    QTest::keyClicks(box(9), "j");
    EXPECT_EQ(box(9)->text(), "J");
    EXPECT_EQ(delegate_.calls, (Calls{"change 9", "submit 9"}));
}

// A filled box is emptied and the focus goes back one. An empty box empties its predecessor
// instead: from box 3, the 3 in box 2 goes and box 2 gets the focus.
TEST_F(CodeInputTest, BackspaceEmptiesAndGoesBack) {
    struct Case {
        const char* name;
        QStringList before;
        int box;
        QStringList after;
        int focus;
    };
    const Case cases[] = {
        {"in the filled box 3", {"1", "2", "3", "4", "", ""}, 3, {"1", "2", "3", "", "", ""}, 2},
        {"in the empty box 3", {"1", "2", "3", "", "", ""}, 3, {"1", "2", "", "", "", ""}, 2},
        {"in the empty box 0", {"", "", "", "", "", ""}, 0, {"", "", "", "", "", ""}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(6);
        fill(c.before);
        focusBox(c.box);
        QTest::keyClick(box(c.box), Qt::Key_Backspace);
        EXPECT_EQ(texts(), c.after);
        EXPECT_EQ(focusedBox(), c.focus);
        // The index is the box focused after the move, so both rows that start in box 3 expect
        // "change 2". Box 0 has nothing to delete or go back to, yet still reports "change 0".
        EXPECT_EQ(delegate_.calls, (Calls{"change " + std::to_string(c.focus)}));
    }
}

TEST_F(CodeInputTest, DeletionsAreReportedAndCannotBeUndone) {
    make(6);
    fill({"1", "2", "3", "", "", ""});
    focusBox(1);
    // Delete removes the character to the right of the caret, so the caret has to stand in front
    // of the 2.
    box(1)->setCursorPosition(0);
    QTest::keyClick(box(1), Qt::Key_Delete);
    EXPECT_EQ(texts(), QStringList({"1", "", "3", "", "", ""}));
    EXPECT_EQ(delegate_.calls, (Calls{"change 1"}));
    // A plain line edit would bring the 2 back here.
    QTest::keyClick(box(1), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box(1)->text(), "");
}

TEST_F(CodeInputTest, AssistiveTechnologyReadsButCannotSetTheText) {
    make(6);
    box(0)->setText("4");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box(0));
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value), "4");
    // Without this interface assistive tools have no call to insert or replace text in the box.
    EXPECT_EQ(accessible->editableTextInterface(), nullptr);
    // The other way in is to set the value directly, which has to be ignored.
    accessible->setText(QAccessible::Value, "abc");
    EXPECT_EQ(box(0)->text(), "4");
}

// Return on the main keys and Enter on the keypad are separate key codes, and both must submit.
// The input is only partly filled, so submitting by key doesn't wait for a complete code.
TEST_F(CodeInputTest, ReturnSubmitsAndArrowsStopAtTheEnds) {
    make(6);
    fill({"1", "2", "", "", "", ""});
    // Covers a filled box, the first empty one and the last.
    for (int index : {0, 2, 5}) {
        SCOPED_TRACE(index);
        focusBox(index);
        QTest::keyClick(box(index), Qt::Key_Return);
        QTest::keyClick(box(index), Qt::Key_Enter);
        EXPECT_EQ(delegate_.calls, (Calls{"submit " + std::to_string(index), "submit " + std::to_string(index)}));
        EXPECT_EQ(input_->code(), "12");
    }

    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    // Left in box 0 and Right in box 5 stay put instead of wrapping round. Elsewhere an arrow
    // moves by one box, empty or not.
    for (const auto& c : {Case{0, Qt::Key_Left, 0}, Case{3, Qt::Key_Left, 2}, Case{5, Qt::Key_Right, 5},
                          Case{3, Qt::Key_Right, 4}}) {
        SCOPED_TRACE(std::to_string(c.from) + (c.key == Qt::Key_Left ? " left" : " right"));
        focusBox(c.from);
        QTest::keyClick(box(c.from), c.key);
        EXPECT_EQ(focusedBox(), c.to);
        // Only begin and end may result from a move, and those go to the other list.
        EXPECT_TRUE(delegate_.calls.empty());
    }
}

TEST_F(CodeInputTest, MouseWhileEnabledAndDisabled) {
    make(6);
    fill({"1", "", "", "", "", ""});
    // A click between two boxes focuses the first empty box.
    QTest::mouseClick(input_, Qt::LeftButton, {}, QPoint(CodeInput::kDefaultHeight + 4, 16));
    // Box 0 holds the 1, which makes box 1 the first empty one.
    EXPECT_EQ(focusedBox(), 1);
    EXPECT_EQ(page_->presses, 0);

    focusBox(1);
    // Disabling must neither take the focus from box 1 nor report an end, as the checks after the
    // clicks confirm.
    input_->setInputEnabled(false);
    EXPECT_FALSE(input_->isInputEnabled());
    // Clicks fall through to what lies below; no box takes the focus.
    const QPoint onBox4 = box(4)->mapTo(page_.get(), QPoint(8, 8));
    QTest::mouseClick(page_.get(), Qt::LeftButton, {}, onBox4);
    const QPoint between = input_->mapTo(page_.get(), QPoint(CodeInput::kDefaultHeight + 4, 16));
    QTest::mouseClick(page_.get(), Qt::LeftButton, {}, between);
    EXPECT_EQ(page_->presses, 2);
    EXPECT_EQ(focusedBox(), 1);
    EXPECT_TRUE(delegate_.all.empty());
    // childAt passes over widgets that are transparent to the mouse, so null means that neither
    // the box nor the input around it is hit.
    EXPECT_EQ(page_->childAt(onBox4), nullptr);
}

TEST_F(CodeInputTest, SizeFocusAndClear) {
    make(6);
    // Leaves no widget focused, so that hasFocus() below starts out false.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    // Six boxes of 32 and five gaps of 8 give 232 by 32.
    EXPECT_EQ(input_->size(), QSize(6 * 32 + 5 * 8, 32));
    input_->resize(6 * 40 + 5 * 8, 40);
    // The boxes grow with the height while the gap stays 8. Box i starts at 48 * i, so the last
    // one spans 240 to 280, the full width.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(box(i)->geometry(), QRect(i * 48, 0, 40, 40));

    EXPECT_FALSE(input_->hasFocus());
    fill({"1", "2", "", "4", "", ""});
    // Goes to the first empty box even when a later one is filled: box 2 here, not box 4.
    input_->focus();
    EXPECT_EQ(focusedBox(), 2);
    EXPECT_TRUE(input_->hasFocus());
    fill({"1", "2", "3", "4", "5", "6"});
    // With no empty box left, the last one is chosen.
    input_->focus();
    EXPECT_EQ(focusedBox(), 5);
    delegate_.reset();
    // Clearing keeps the focus where it is and reports nothing, so a caller that needs to react
    // must do so itself.
    input_->clear();
    EXPECT_EQ(input_->code(), "");
    EXPECT_EQ(focusedBox(), 5);
    EXPECT_TRUE(delegate_.all.empty());
}

// With no box to go to, focus() has to leave the application's focus alone.
TEST_F(CodeInputTest, NoBoxes) {
    make(0);
    QWidget* before = QApplication::focusWidget();
    input_->focus();
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_EQ(input_->code(), "");
    EXPECT_FALSE(input_->hasFocus());
    // The width formula would give -8 for no boxes (no box, minus one gap), so zero needs its own
    // handling.
    EXPECT_EQ(input_->width(), 0);
}

TEST_F(CodeInputTest, TheCaretGoesToTheEndShortlyAfterTheFocus) {
    make(6);
    box(2)->setText("5");
    box(2)->setFocus();
    // Moves the caret to the front by hand, so that the delayed move to the end can be seen. It
    // comes at 25 ms: 24 ms leaves position 0 and one more gives 1, behind the 5.
    box(2)->setCursorPosition(0);
    scheduler_.advance(24ms);
    EXPECT_EQ(box(2)->cursorPosition(), 0);
    scheduler_.advance(1ms);
    EXPECT_EQ(box(2)->cursorPosition(), 1);

    // An input that goes before the delay leaves nothing behind.
    box(3)->setFocus();
    // Destroys the input while the move for box 3 is still due. Running the clock on would execute
    // a job left behind on a dead box.
    page_.reset();
    scheduler_.advance(1s);
    EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(CodeInputTest, HostilePastesNeitherStallNorCrash) {
    QString huge;
    // Every index divisible by 7 gives an x, the others the last digit of the index. The text
    // starts x123456x, so the first six digits kept are 123456.
    for (int i = 0; i < 10000; ++i) huge.append(i % 7 == 0 ? QChar(u'x') : QChar(u'0' + i % 10));
    const QString rlm = QString(QChar(0x200F));
    struct Case {
        const char* name;
        QString text;
        QString code;
        Calls calls;
    };
    // Unfit characters are skipped and not counted as places. The three digits among the marks
    // fill boxes 0 to 2 and move the focus to box 3. A paste with no digit in it is rejected and
    // leaves the focus in box 0.
    const Case cases[] = {
        {"ten thousand characters", huge, "123456", {"change 5"}},
        {"emoji only", QString::fromUtf8("😀🎉👍🏽"), "", {"reject 0"}},
        {"control characters only", QString::fromUtf8("\x01\x02\x1b\x7f"), "", {"reject 0"}},
        {"a right-to-left mark among digits", rlm + "12" + rlm + "3", "123", {"change 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(6);
        focusBox(0);
        paste(*box(0), c.text);
        EXPECT_EQ(input_->code(), c.code);
        EXPECT_EQ(delegate_.calls, c.calls);
    }
}

}  // namespace
}  // namespace orbis
