#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>

class QTextDocument;

namespace orbis {

// How a paragraph's lines break when they do not fit.
enum class LineBreakMode {
    byWordWrapping,  // at word boundaries; a word longer than the line breaks anywhere
    byCharWrapping,
    byClipping,
    byTruncatingHead,
    byTruncatingMiddle,
    byTruncatingTail,
};

enum class TextAlignment { natural, left, center, right, justified };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::natural;
    std::optional<double> firstLineHeadIndent;
    // The tallest a line may be; none means no limit.
    std::optional<double> maximumLineHeight;
    // A fixed line height (from a label style's `lineHeight`); none keeps the font's own.
    std::optional<double> lineHeight;
    LineBreakMode lineBreakMode = LineBreakMode::byWordWrapping;

    bool operator==(const ParagraphStyle&) const = default;
};

// The attributes of a stretch of text; each one only when set.
struct TextAttributes {
    std::optional<QFont> font;
    std::optional<QColor> foregroundColor;
    std::optional<QColor> backgroundColor;
    std::optional<double> kerning;  // extra space between letters, in points
    std::optional<ParagraphStyle> paragraphStyle;

    bool operator==(const TextAttributes&) const = default;
};

struct AttributedRun {
    int start = 0;
    int length = 0;
    TextAttributes attributes;

    bool operator==(const AttributedRun&) const = default;
};

// A text with attributes over ranges of it. The text is always shown as it stands: nothing in it is
// read as markup.
class AttributedText {
  public:
    AttributedText() = default;
    explicit AttributedText(QString text) : text_(std::move(text)) {}

    const QString& text() const { return text_; }
    // The runs in text order; they do not overlap. A text without runs has no attributes.
    const std::vector<AttributedRun>& runs() const { return runs_; }
    // The attributes at a position; empty outside every run.
    TextAttributes attributesAt(int position) const;

    // Appends text with the given attributes (no run for an empty piece).
    void append(const QString& piece, const TextAttributes& attributes);

    // The paragraph style of the first run that has one.
    std::optional<ParagraphStyle> paragraphStyle() const;

    // Lays the text into `document`, replacing what it held; characters are inserted as text.
    void fill(QTextDocument& document) const;

  private:
    QString text_;
    std::vector<AttributedRun> runs_;
};

// Attributed text over the whole of `text`, built in this order: a font (when given) with the
// paragraph's maximum line height from its metrics and `lineBreakMode`; `color` as the foreground
// (none for an invalid colour: the text is drawn in its label's palette colour) and the clear
// colour as the background; `alignment`, and the first-line indent only when given.
// Without a font neither the line height nor the line-break mode is set. An empty text has no
// attributes at all.
AttributedText attributed(const QString& text, const QColor& color, const std::optional<QFont>& font,
                          TextAlignment alignment, std::optional<double> firstLineHeadIndent,
                          LineBreakMode lineBreakMode);

}  // namespace orbis
