/*
 * Keeps a string with its formatting runs and renders it into a QTextDocument. append() adds text
 * and a run together, which leaves the runs in ascending order without overlap; fill() relies on
 * that as it walks them once from left to right. It first inserts the characters with their
 * formats, then applies the paragraph style to the whole document. attributed() is the shortcut
 * for a text with a single run.
 */
#include "Common/Views/AttributedText.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"

namespace orbis {

namespace {

Qt::Alignment qtAlignment(TextAlignment alignment) {
    switch (alignment) {
        case TextAlignment::left:
            return Qt::AlignLeft;
        case TextAlignment::center:
            return Qt::AlignHCenter;
        case TextAlignment::right:
            return Qt::AlignRight;
        case TextAlignment::justified:
            return Qt::AlignJustify;
        case TextAlignment::natural:
            break;
    }
    return Qt::AlignLeading;
}

QTextOption::WrapMode wrapMode(LineBreakMode mode) {
    switch (mode) {
        case LineBreakMode::byWordWrapping:
            return QTextOption::WrapAtWordBoundaryOrAnywhere;
        case LineBreakMode::byCharWrapping:
            return QTextOption::WrapAnywhere;
        case LineBreakMode::byClipping:
        case LineBreakMode::byTruncatingHead:
        case LineBreakMode::byTruncatingMiddle:
        case LineBreakMode::byTruncatingTail:
            break;
    }
    // Clipping and the truncating modes stay on one line, apart from breaks in the text itself.
    return QTextOption::NoWrap;
}

QTextCharFormat charFormat(const TextAttributes& attributes) {
    QTextCharFormat format;
    // Takes over only the properties set explicitly on the font; the rest come from the document's
    // default font.
    if (attributes.font) format.setFont(*attributes.font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    if (attributes.foregroundColor) format.setForeground(*attributes.foregroundColor);
    if (attributes.backgroundColor) format.setBackground(*attributes.backgroundColor);
    if (attributes.kerning) {
        // Kerning is an amount added in pixels, not Qt's default percentage of the glyph width.
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(*attributes.kerning);
    }
    return format;
}

}  // namespace

TextAttributes AttributedText::attributesAt(int position) const {
    for (const auto& run : runs_) {
        // The end is exclusive: start 3 and length 4 cover positions 3 to 6.
        if (position >= run.start && position < run.start + run.length) return run.attributes;
    }
    return {};
}

void AttributedText::append(const QString& piece, const TextAttributes& attributes) {
    if (piece.isEmpty()) return;
    // The start is the length before `piece` is added: "ab" then "cde" gives runs (0, 2) and (2,
    // 3).
    runs_.push_back(
        AttributedRun{static_cast<int>(text_.size()), static_cast<int>(piece.size()), attributes});
    text_ += piece;
}

std::optional<ParagraphStyle> AttributedText::paragraphStyle() const {
    // The first run with a style decides for the whole text, so styles on later runs have no
    // effect.
    for (const auto& run : runs_) {
        if (run.attributes.paragraphStyle) return run.attributes.paragraphStyle;
    }
    return std::nullopt;
}

void AttributedText::fill(QTextDocument& document) const {
    document.clear();
    QTextCursor cursor(&document);
    int position = 0;
    for (const auto& run : runs_) {
        // Text outside the runs gets an explicit empty format, since inserting without one would
        // carry on the previous run's format.
        if (run.start > position)
            cursor.insertText(text_.mid(position, run.start - position), QTextCharFormat());
        cursor.insertText(text_.mid(run.start, run.length), charFormat(run.attributes));
        position = run.start + run.length;
    }
    if (position < text_.size()) cursor.insertText(text_.mid(position), QTextCharFormat());

    const auto paragraph = paragraphStyle();
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(wrapMode(paragraph ? paragraph->lineBreakMode : LineBreakMode::byWordWrapping));
    if (paragraph) option.setAlignment(qtAlignment(paragraph->alignment));
    document.setDefaultTextOption(option);
    if (!paragraph) return;

    QTextBlockFormat block;
    block.setAlignment(qtAlignment(paragraph->alignment));
    if (paragraph->firstLineHeadIndent) block.setTextIndent(*paragraph->firstLineHeadIndent);
    // The maximum line height is never below the natural height of the font it came from, so the
    // layout's own line height already keeps to it; a fixed line height replaces the natural one
    // and grows with the texts (textScale).
    if (paragraph->lineHeight)
        block.setLineHeight(*paragraph->lineHeight * textScale(), QTextBlockFormat::FixedHeight);
    // A newline in the text starts a new block, so everything is selected to give each block the
    // same format; merging changes only the properties set in `block`.
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(block);
}

AttributedText attributed(const QString& text, const QColor& color, const std::optional<QFont>& font,
                          TextAlignment alignment, std::optional<double> firstLineHeadIndent,
                          LineBreakMode lineBreakMode) {
    AttributedText result;
    // Empty text carries no style at all, as append() would add no run.
    if (text.isEmpty()) return result;
    TextAttributes attributes;
    ParagraphStyle paragraph;
    if (font) {
        attributes.font = *font;
        paragraph.maximumLineHeight = maximumLineHeight(FontMetrics::of(*font));
        paragraph.lineBreakMode = lineBreakMode;
    }
    // An invalid colour sets no foreground, leaving the choice to whoever draws the document.
    if (color.isValid()) attributes.foregroundColor = color;
    attributes.backgroundColor = Palette::clear();
    paragraph.alignment = alignment;
    paragraph.firstLineHeadIndent = firstLineHeadIndent;
    attributes.paragraphStyle = paragraph;
    result.append(text, attributes);
    return result;
}

}  // namespace orbis
