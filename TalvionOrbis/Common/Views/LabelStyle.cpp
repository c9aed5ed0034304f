/*
 * Turns a label's optional settings into a text style and lays such a style over existing
 * attributes, so that an unset item leaves what was there.
 */
#include "Common/Views/LabelStyle.h"

namespace orbis {

TextAttributes TextStyle::over(TextAttributes below) const {
    if (font) below.font = *font;
    if (color) below.foregroundColor = *color;
    if (kerning) below.kerning = *kerning;
    if (lineHeight || alignment) {
        // Starts from the paragraph style below, so setting only the line height keeps its
        // alignment.
        ParagraphStyle paragraph = below.paragraphStyle.value_or(ParagraphStyle{});
        if (lineHeight) paragraph.lineHeight = *lineHeight;
        if (alignment) paragraph.alignment = *alignment;
        below.paragraphStyle = paragraph;
    }
    return below;
}

TextStyle LabelStyle::textStyle() const {
    TextStyle style;
    style.font = font;
    if (color) {
        QColor c = *color;
        if (alpha) c.setAlphaF(static_cast<float>(*alpha));
        style.color = c;
    }
    style.kerning = letterSpacing;
    style.lineHeight = lineHeight;
    style.alignment = alignment;
    return style;
}

}  // namespace orbis
