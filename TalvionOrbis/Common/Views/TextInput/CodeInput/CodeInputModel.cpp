/*
 * Works out what an edit, a Backspace or a command does to a row of code boxes, without touching a
 * widget. Each decision starts from a copy of the caller's texts and returns it with an ordered
 * list of steps, so the model keeps no text between calls. Replacement text passes through
 * allowedCharacters before it reaches a box.
 */
#include "Common/Views/TextInput/CodeInput/CodeInputModel.h"

#include <QChar>

namespace orbis {

namespace {

using Kind = CodeInputStep::Kind;

}  // namespace

// A negative length becomes 0, and then every box index fails the range checks below.
CodeInputModel::CodeInputModel(int lenght, CodeInputFormat format) : lenght_(lenght < 0 ? 0 : lenght), format_(format) {}

bool CodeInputModel::isAllowed(char32_t character, CodeInputFormat format) {
    const bool digit = character >= U'0' && character <= U'9';
    if (format == CodeInputFormat::numeric) return digit;
    return digit || (character >= U'a' && character <= U'z') || (character >= U'A' && character <= U'Z');
}

QStringList CodeInputModel::allowedCharacters(const QString& typed, CodeInputFormat format, int limit) {
    // Compatibility forms fold to what they look like: full-width "Ａ１" and "𝐀" are "A1" and "A".
    const QString text = format == CodeInputFormat::alphanumeric ? typed.normalized(QString::NormalizationForm_KC) : typed;
    QStringList kept;
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size && kept.size() < limit;) {
        char32_t character = units[i];
        qsizetype width = 1;
        // A pair is joined into one code point and kept whole by mid; a lone surrogate stays as it
        // is and fails isAllowed.
        if (QChar::isHighSurrogate(character) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            character = QChar::surrogateToUcs4(units[i], units[i + 1]);
            width = 2;
        }
        if (isAllowed(character, format)) kept.append(text.mid(i, width));
        i += width;
    }
    return kept;
}

CodeInputDecision CodeInputModel::shouldChangeCharacters(const QStringList& texts, int box,
                                                         const QString& replacement) const {
    CodeInputDecision decision{false, texts, {}};
    if (replacement.isEmpty()) {
        decision.editorProceeds = true;
        return decision;
    }
    if (box < 0 || box >= lenght_ || texts.size() != lenght_) return decision;

    // One more than the boxes left, so that a replacement of two or more characters is told from a
    // single one however few boxes remain.
    const int remaining = lenght_ - box;
    // In the last of six boxes remaining is 1 and the limit 2, so "12" still yields two characters
    // and takes the spreading branch, which fills box 5 with "1" and drops "2".
    QStringList kept = allowedCharacters(replacement, format_, remaining + 1);
    if (kept.isEmpty()) {
        decision.steps.push_back(CodeInputStep::call(Kind::didRejectInput));
        return decision;
    }
    // Filtering comes before toUpper, which would turn "ß" into "SS"; the second pass splits the
    // joined capitals back into one per entry.
    if (isUppercased) kept = allowedCharacters(kept.join(QString()).toUpper(), format_, remaining + 1);

    const int last = lenght_ - 1;
    if (kept.size() == 1) {
        decision.texts[box] = kept.front();
        decision.steps.push_back(CodeInputStep::call(Kind::didChange));
        if (box == last) {
            if (isAutoreturnEnabled) decision.steps.push_back(CodeInputStep::call(Kind::didSubmit));
        } else {
            decision.steps.push_back(CodeInputStep::focus(box + 1));
        }
        return decision;
    }

    // filled is the last box written. With six boxes, "1234" at box 2 runs it from 1 to 5 and ends
    // on the last box; "12" stops it at 3, and box 4 gets the focus.
    int filled = box - 1;
    for (const QString& character : kept) {
        if (filled == last) break;
        decision.texts[++filled] = character;
    }
    if (filled == last) {
        decision.steps.push_back(CodeInputStep::focus(last));
        if (isAutoreturnEnabled) decision.steps.push_back(CodeInputStep::call(Kind::didSubmit));
    } else {
        decision.steps.push_back(CodeInputStep::focus(filled + 1));
    }
    // Here didChange comes after the focus and submit steps, whereas a single character reports it
    // first.
    decision.steps.push_back(CodeInputStep::call(Kind::didChange));
    return decision;
}

// With "1", "2" and an empty third box, Backspace in the third clears the second and focuses it;
// had the third held "3", only the third would be cleared, with the same focus move. In an empty
// first box nothing is cleared, yet didChange is still called.
CodeInputDecision CodeInputModel::handleBackspace(const QStringList& texts, int box) const {
    CodeInputDecision decision{true, texts, {}};
    if (box < 0 || box >= lenght_ || texts.size() != lenght_) return decision;
    const int previous = box - 1;
    if (!texts[box].isEmpty()) {
        decision.texts[box].clear();
    } else if (previous >= 0) {
        decision.texts[previous].clear();
    }
    if (previous >= 0) decision.steps.push_back(CodeInputStep::focus(previous));
    decision.steps.push_back(CodeInputStep::call(Kind::didChange));
    return decision;
}

CodeInputDecision CodeInputModel::insertNewline(const QStringList& texts) const {
    return {false, texts, {CodeInputStep::call(Kind::didSubmit)}};
}

CodeInputDecision CodeInputModel::moveLeft(const QStringList& texts, int focused) const {
    CodeInputDecision decision{true, texts, {}};
    if (focused >= 1 && focused < lenght_) decision.steps.push_back(CodeInputStep::focus(focused - 1));
    return decision;
}

CodeInputDecision CodeInputModel::moveRight(const QStringList& texts, int focused) const {
    CodeInputDecision decision{true, texts, {}};
    if (focused >= 0 && focused < lenght_ - 1) decision.steps.push_back(CodeInputStep::focus(focused + 1));
    return decision;
}

}  // namespace orbis
