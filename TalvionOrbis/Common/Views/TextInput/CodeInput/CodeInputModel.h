#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "Common/Views/TextInput/CodeInput/CodeInputFormat.h"

namespace orbis {

// One thing the input does after a decision, in order: give a box the focus, or call the delegate.
struct CodeInputStep {
    enum class Kind { focus, didChange, didSubmit, didRejectInput };
    Kind kind;
    int box = -1;  // the box for `focus`

    static CodeInputStep focus(int box) { return {Kind::focus, box}; }
    static CodeInputStep call(Kind kind) { return {kind, -1}; }
    bool operator==(const CodeInputStep&) const = default;
};

// What an edit, a Backspace or a command does to the boxes. `texts` are the boxes' texts after it;
// the input sets them first, then runs `steps` in order. `editorProceeds`: the box's editor still
// applies the edit, or runs the command's default action, itself.
struct CodeInputDecision {
    bool editorProceeds = false;
    QStringList texts;
    std::vector<CodeInputStep> steps;
};

// The rules of a row of one-character code boxes, over the boxes' texts alone:
//  - an edit's replacement text is filtered to the format's characters; nothing left is rejected;
//    an empty replacement (a deletion) goes through unchanged;
//  - one character replaces the edited box's content and moves on to the next box (or, in the
//    last box, submits with auto-return);
//  - several characters spread over the edited box and the boxes after it, one per box, the rest
//    dropped; a code that reaches the last box submits with auto-return and keeps the focus there,
//    otherwise the box after the last one filled takes the focus;
//  - Backspace empties the box, or the previous one when the box is empty, and goes back one box;
//  - Return submits; Left and Right move between boxes and stop at the ends.
// The input applies every accepted character itself, so the editor never inserts text.
class CodeInputModel {
  public:
    CodeInputModel(int lenght, CodeInputFormat format);

    int lenght() const { return lenght_; }
    CodeInputFormat format() const { return format_; }
    bool isAutoreturnEnabled = false;
    bool isUppercased = false;

    // `texts` holds one text per box; `box` is the edited box.
    CodeInputDecision shouldChangeCharacters(const QStringList& texts, int box, const QString& replacement) const;
    CodeInputDecision handleBackspace(const QStringList& texts, int box) const;
    CodeInputDecision insertNewline(const QStringList& texts) const;
    // `focused`: the box whose editor has the focus (none: -1).
    CodeInputDecision moveLeft(const QStringList& texts, int focused) const;
    CodeInputDecision moveRight(const QStringList& texts, int focused) const;

    // The characters of `text` that `format` allows, in order, at most `limit` of them (a
    // character is one code point; for `alphanumeric`, counted after NFKC folding).
    static QStringList allowedCharacters(const QString& text, CodeInputFormat format, int limit);
    static bool isAllowed(char32_t character, CodeInputFormat format);

  private:
    int lenght_;
    CodeInputFormat format_;
};

}  // namespace orbis
