/*
 * Turns an input's state and focus into a border look and draws that look as a rounded frame.
 * border() gives the width and colour, and paintFrame() takes them and draws straight onto the
 * widget, so it belongs in that widget's paint event.
 */
#include "Common/Views/TextInput/TextInputAppearance.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "Common/Views/Palette.h"

namespace orbis {

BorderLook TextInputAppearance::border(InputState state, bool focused) {
    static const QColor focusBlue(42, 133, 255);
    if (state == InputState::invalid) return {1.0, Palette::red()};
    if (focused) return {1.0, focusBlue};
    return {0.5, Palette::black20()};
}

int TextInputAppearance::trailingInset(bool showsButton) {
    return showsButton ? kTrailingInsetWithButton : kTrailingInset;
}

const QColor& TextInputAppearance::background() {
    return Palette::inputBackground();
}

const QColor& TextInputAppearance::placeholderColor() {
    return Palette::white30();
}

void TextInputAppearance::paintFrame(QWidget& widget, const BorderLook& border) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke lies half on each side of its path, so the path moves in by half the width to keep
    // the outer half inside the widget. At width 1, a 200 wide widget gets a path from 0.5 to
    // 199.5.
    const double inset = border.width / 2;
    const QRectF frame = QRectF(widget.rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    painter.fillPath(path, background());
    QPen pen(border.color);
    pen.setWidthF(border.width);
    painter.strokePath(path, pen);
}

}  // namespace orbis
