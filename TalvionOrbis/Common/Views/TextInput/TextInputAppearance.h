#pragma once

#include <QColor>

class QWidget;

namespace orbis {

// What a screen says about the text in an input.
enum class InputState { valid, invalid };

struct BorderLook {
    double width = 0;
    QColor color;

    bool operator==(const BorderLook&) const = default;
};

// The look of the framed text input: its border for each state, its fixed colours and the insets of
// the field inside it.
struct TextInputAppearance {
    static constexpr double kCornerRadius = 4.0;
    static constexpr int kLeadingInset = 10;
    static constexpr int kTopInset = 6;
    static constexpr int kBottomInset = 6;
    static constexpr int kTrailingInset = 10;
    static constexpr int kTrailingInsetWithButton = 32;
    static constexpr double kFontSize = 13;

    // Invalid: red, width 1, whatever the focus; valid and focused: blue, width 1; valid and idle:
    // black at 0.2, width 0.5.
    static BorderLook border(InputState state, bool focused);
    static int trailingInset(bool showsButton);
    static const QColor& background();
    static const QColor& placeholderColor();
    // Fills the widget with the input background inside a rounded frame and strokes the border on it.
    static void paintFrame(QWidget& widget, const BorderLook& border);
};

}  // namespace orbis
