#pragma once

#include <optional>

#include <QColor>
#include <QFont>

#include "Common/Views/AttributedText.h"

namespace orbis {

// A style of the styling facility: each item applies only when set.
struct TextStyle {
    std::optional<QFont> font;
    std::optional<QColor> color;
    std::optional<double> kerning;
    std::optional<double> lineHeight;
    std::optional<TextAlignment> alignment;

    bool operator==(const TextStyle&) const = default;

    // This style laid over `below`: what this one sets wins.
    TextAttributes over(TextAttributes below) const;
};

// How a label draws its text; every field optional and settable.
struct LabelStyle {
    std::optional<QFont> font;
    std::optional<QColor> color;
    std::optional<double> alpha;          // replaces the alpha of `color` when both are set
    std::optional<double> letterSpacing;  // kerning in points
    std::optional<double> lineHeight;     // in points
    std::optional<TextAlignment> alignment;

    // The text style: `color` with its alpha replaced by `alpha` when set, no colour without `color`.
    TextStyle textStyle() const;
};

}  // namespace orbis
