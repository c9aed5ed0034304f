// The code input's decisions over the boxes' texts, without widgets: filtering, spreading, focus
// moves and the order of the delegate calls; Backspace and the commands; hostile pastes.
#include <chrono>

#include <gtest/gtest.h>

#include "Common/Views/TextInput/CodeInput/CodeInputModel.h"

namespace orbis {
namespace {

using Kind = CodeInputStep::Kind;
using Steps = std::vector<CodeInputStep>;

// The delegate calls carry no box, so one constant of each kind can serve all the tests. Only
// focus steps need a number and are made by focusOn.
const CodeInputStep kChange = CodeInputStep::call(Kind::didChange);
const CodeInputStep kSubmit = CodeInputStep::call(Kind::didSubmit);
const CodeInputStep kReject = CodeInputStep::call(Kind::didRejectInput);
CodeInputStep focusOn(int box) {
    return CodeInputStep::focus(box);
}

// Turns the steps into text, so comparing two lists also compares their order, and a failure
// prints something readable. {focusOn(5), kChange} becomes "focus 5; change; ", and no steps
// become an empty string.
std::string describe(const Steps& steps) {
    std::string text;
    for (const auto& step : steps) {
        switch (step.kind) {
            case Kind::focus: text += "focus " + std::to_string(step.box) + "; "; break;
            case Kind::didChange: text += "change; "; break;
            case Kind::didSubmit: text += "submit; "; break;
            case Kind::didRejectInput: text += "reject; "; break;
        }
    }
    return text;
}

// The texts of a screen with nothing typed: one empty string for each box.
QStringList empty(int count) {
    return QStringList(count, QString());
}

// One edit: `replacement` is entered in `box` while the boxes hold `before`, and the model answers
// with `after` and `steps`. When `editorProceeds` is false, the model has made the edit itself and
// the text field must not apply it again.
struct EditCase {
    const char* name;
    int lenght;
    CodeInputFormat format;
    bool autoreturn;
    bool uppercased;
    QStringList before;
    int box;
    QString replacement;
    QStringList after;
    Steps steps;
    bool editorProceeds = false;
};

TEST(CodeInputModel, EditsAreFilteredSpreadAndReportedInOrder) {
    const auto numeric = CodeInputFormat::numeric;
    const auto alphanumeric = CodeInputFormat::alphanumeric;
    // The mark is invisible, so it is built from its code point and stands out in the cases that
    // use it.
    const QString rlm = QString(QChar(0x200F));
    // One typed character reports the change and then moves on; a paste moves the focus first and
    // submits before the change. A paste ends at the box after the last one filled, but no further
    // than the last box: "1234" from box 0 ends on 4, "12 34" from box 2 on 5. With auto-return,
    // filling the last box submits even if others are empty, as "98" shows. The styled letter
    // takes two QChars and still counts as typed.
    const EditCase cases[] = {
        {"one digit moves on", 6, numeric, false, false, empty(6), 0, "1", {"1", "", "", "", "", ""},
         {kChange, focusOn(1)}},
        {"a letter is rejected", 6, numeric, false, false, empty(6), 0, "a", empty(6), {kReject}},
        {"a filled box is replaced", 6, numeric, false, false, {"1", "2", "3", "", "", ""}, 1, "7",
         {"1", "7", "3", "", "", ""}, {kChange, focusOn(2)}},
        {"a deletion goes to the editor", 6, numeric, false, false, {"1", "", "", "", "", ""}, 0, "",
         {"1", "", "", "", "", ""}, {}, true},
        {"the last box submits after the change with auto-return", 6, numeric, true, false,
         {"1", "2", "3", "4", "5", ""}, 5, "6", {"1", "2", "3", "4", "5", "6"}, {kChange, kSubmit}},
        {"the last box without auto-return only changes", 6, numeric, false, false, empty(6), 5, "6",
         {"", "", "", "", "", "6"}, {kChange}},
        {"a full paste ends on the last box", 6, numeric, false, false, empty(6), 0, "123456",
         {"1", "2", "3", "4", "5", "6"}, {focusOn(5), kChange}},
        {"disallowed characters are skipped", 6, numeric, false, false, empty(6), 2, "12 34",
         {"", "", "1", "2", "3", "4"}, {focusOn(5), kChange}},
        {"what does not fit is dropped", 6, numeric, false, false, empty(6), 3, "123456",
         {"", "", "", "1", "2", "3"}, {focusOn(5), kChange}},
        {"a short paste never submits", 6, numeric, true, false, empty(6), 0, "12345",
         {"1", "2", "3", "4", "5", ""}, {focusOn(5), kChange}},
        {"a paste into the last box is a paste", 6, numeric, true, false, empty(6), 5, "98",
         {"", "", "", "", "", "9"}, {focusOn(5), kSubmit, kChange}},
        {"a paste submits before the change", 10, alphanumeric, true, true, empty(10), 0, "ab12cd34ef",
         {"A", "B", "1", "2", "C", "D", "3", "4", "E", "F"}, {focusOn(9), kSubmit, kChange}},
        {"a letter whose capital is two letters is not taken", 4, alphanumeric, false, true, empty(4), 0,
         QString::fromUtf8("ß"), empty(4), {kReject}},
        {"an Arabic-Indic digit is not numeric", 6, numeric, false, false, empty(6), 0, QString::fromUtf8("٣"),
         empty(6), {kReject}},
        {"only ASCII letters and digits are alphanumeric", 3, alphanumeric, false, false, empty(3), 0,
         QString::fromUtf8("жa٣é1"), {"a", "1", ""}, {focusOn(2), kChange}},
        {"full-width forms fold to ASCII", 4, alphanumeric, false, true, empty(4), 0,
         QString::fromUtf8("ａＢ１２"), {"A", "B", "1", "2"}, {focusOn(3), kChange}},
        {"a styled letter beyond the basic plane folds to its plain form", 3, alphanumeric, false, false, empty(3), 1,
         QString::fromUtf8("\U0001D400"), {"", "A", ""}, {kChange, focusOn(2)}},
        {"emoji only are rejected", 6, alphanumeric, false, false, empty(6), 0,
         QString::fromUtf8("😀🎉👍🏽"), empty(6), {kReject}},
        {"control characters only are rejected", 6, numeric, false, false, empty(6), 0,
         QString::fromUtf8("\t\r\n\x01\x7f"), empty(6), {kReject}},
        {"a right-to-left mark among digits is dropped", 6, numeric, false, false, empty(6), 0,
         "12" + rlm + "34" + rlm, {"1", "2", "3", "4", "", ""}, {focusOn(4), kChange}},
        {"a right-to-left mark alone is rejected", 6, alphanumeric, false, false, empty(6), 0, rlm, empty(6),
         {kReject}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so the two switches set below can't carry over from one case
        // to the next.
        CodeInputModel model(c.lenght, c.format);
        model.isAutoreturnEnabled = c.autoreturn;
        model.isUppercased = c.uppercased;
        // The texts go in as an argument and come back in the decision, so the caller has to put
        // the returned texts into its boxes.
        const auto decision = model.shouldChangeCharacters(c.before, c.box, c.replacement);
        EXPECT_EQ(decision.texts, c.after);
        EXPECT_EQ(describe(decision.steps), describe(c.steps));
        EXPECT_EQ(decision.editorProceeds, c.editorProceeds);
    }
}

TEST(CodeInputModel, AHugePasteIsCutAtTheBoxesLeft) {
    CodeInputModel model(6, CodeInputFormat::numeric);
    QString huge;
    // Repeats the digits 0 to 9. Starting at box 1 there is room for five, so 0 to 4 are taken and
    // the rest is dropped without a rejection.
    for (int i = 0; i < 10000; ++i) huge.append(QChar(u'0' + i % 10));
    const auto decision = model.shouldChangeCharacters(empty(6), 1, huge);
    EXPECT_EQ(decision.texts, QStringList({"", "0", "1", "2", "3", "4"}));
    EXPECT_EQ(describe(decision.steps), describe({focusOn(5), kChange}));

    // A huge paste of nothing allowed is one rejection.
    const auto rejected = model.shouldChangeCharacters(empty(6), 0, QString(10000, QChar(u'x')));
    // Ten thousand refused characters must not become ten thousand delegate calls.
    EXPECT_EQ(describe(rejected.steps), describe({kReject}));
}

TEST(CodeInputModel, BackspaceEmptiesAndGoesBack) {
    struct Case {
        const char* name;
        QStringList before;
        int box;
        QStringList after;
        Steps steps;
    };
    // From box 3 the focus goes to box 2 in both of the first cases, but only an empty box 3 also
    // costs box 2 its character. In box 0 there is nowhere to go, so the change is reported alone,
    // even if nothing was there to delete. Box 6 is one past the last of six and gives no steps at
    // all.
    const Case cases[] = {
        {"filled box: emptied, the previous keeps its character", {"1", "2", "3", "4", "", ""}, 3,
         {"1", "2", "3", "", "", ""}, {focusOn(2), kChange}},
        {"empty box: the previous is emptied", {"1", "2", "3", "", "", ""}, 3, {"1", "2", "", "", "", ""},
         {focusOn(2), kChange}},
        {"empty first box: only the change", empty(6), 0, empty(6), {kChange}},
        {"filled first box", {"1", "", "", "", "", ""}, 0, empty(6), {kChange}},
        {"no such box", empty(6), 6, empty(6), {}},
    };
    // One model can serve all the cases, because the boxes' texts are passed in with each call.
    CodeInputModel model(6, CodeInputFormat::numeric);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = model.handleBackspace(c.before, c.box);
        EXPECT_EQ(decision.texts, c.after);
        EXPECT_EQ(describe(decision.steps), describe(c.steps));
        EXPECT_TRUE(decision.editorProceeds);  // the editor's own deletion runs on the emptied box
    }
}

TEST(CodeInputModel, ReturnSubmitsAndArrowsStopAtTheEnds) {
    CodeInputModel model(6, CodeInputFormat::numeric);
    const auto texts = QStringList{"1", "2", "", "", "", ""};
    // Return submits although four boxes are still empty and auto-return has not been switched on;
    // whether the code is complete is not checked here. The editor must not handle the key as
    // well.
    const auto submit = model.insertNewline(texts);
    EXPECT_EQ(describe(submit.steps), describe({kSubmit}));
    EXPECT_FALSE(submit.editorProceeds);
    EXPECT_EQ(submit.texts, texts);

    EXPECT_EQ(describe(model.moveLeft(texts, 0).steps), "");
    EXPECT_EQ(describe(model.moveLeft(texts, 3).steps), describe({focusOn(2)}));
    EXPECT_EQ(describe(model.moveRight(texts, 5).steps), "");
    EXPECT_EQ(describe(model.moveRight(texts, 3).steps), describe({focusOn(4)}));
    // Simply adding one to -1 would give box 0 and pull the focus into the input, so a negative
    // box must be ruled out first.
    EXPECT_EQ(describe(model.moveRight(texts, -1).steps), "");  // no box has the focus
    // Even when the focus moves, the editor still gets the arrow key, unlike Return.
    EXPECT_TRUE(model.moveLeft(texts, 3).editorProceeds);
}

TEST(CodeInputModel, NoBoxes) {
    CodeInputModel model(0, CodeInputFormat::numeric);
    // With no boxes, box 0 is itself out of range. The digit is allowed, so it is not rejected
    // either: there are no steps, and the editor may not insert it.
    const auto decision = model.shouldChangeCharacters({}, 0, "1");
    EXPECT_TRUE(decision.steps.empty());
    EXPECT_FALSE(decision.editorProceeds);
    // Return doesn't look at the boxes, so it gives its one step even when there are none.
    EXPECT_TRUE(model.insertNewline({}).steps.size() == 1);
}

}  // namespace
}  // namespace orbis
