/*
 * Small helpers for stacking, emptying and centring widgets; they keep no state.
 */
#include "Common/Views/ViewUtilities.h"

#include <cmath>
#include <vector>

#include <QLayout>
#include <QPointer>
#include <QWidget>

namespace orbis {

void bringSubviewToFront(QWidget& view, QWidget& subview) {
    if (subview.parentWidget() != &view) return;
    subview.raise();
}

void removeAllArrangedSubviews(QLayout& layout) {
    std::vector<QPointer<QWidget>> removed;
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) removed.emplace_back(widget);
        // A nested layout is emptied first, because deleting its item deletes the layout but not
        // the widgets in it.
        if (QLayout* child = item->layout()) removeAllArrangedSubviews(*child);
        delete item;
    }
    for (const auto& widget : removed) {
        if (!widget) continue;
        widget->hide();
        widget->setParent(nullptr);
        // Deletion waits for the event loop, so a widget may cause its own removal from a signal
        // handler.
        widget->deleteLater();
    }
}

QPoint centeredOrigin(const QRect& other, const QSize& size) {
    const double x = other.x() + (other.width() - size.width()) * 0.5;
    const double y = other.y() + (other.height() - size.height()) * 0.5;
    // Halves round away from zero: a width of 200 over 301 at x 100 gives 150.5, so 151.
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

void centerOver(QWidget& window, const QWidget& other) {
    window.move(centeredOrigin(other.frameGeometry(), window.frameGeometry().size()));
}

}  // namespace orbis
