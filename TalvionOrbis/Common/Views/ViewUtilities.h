#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QLayout;
class QWidget;

namespace orbis {

// Puts `subview` in front of its siblings (drawn on top); nothing when it is not a child of `view`.
void bringSubviewToFront(QWidget& view, QWidget& subview);

// Empties a layout: every item is taken out, and the widgets it held are removed from their parent
// and deleted (the layout's owner owns its arranged widgets). An empty layout is left as it is.
void removeAllArrangedSubviews(QLayout& layout);

// The top-left corner that centres a frame of `size` over `other`: (x + (w − width) × 0.5,
// y + (h − height) × 0.5). No screen bound is applied.
QPoint centeredOrigin(const QRect& other, const QSize& size);

// Moves the window `window` (its frame, size unchanged) to the centre of `other`'s frame.
void centerOver(QWidget& window, const QWidget& other);

}  // namespace orbis
