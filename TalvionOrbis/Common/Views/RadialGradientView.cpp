/*
 * Paints the gradient layer at the widget's current size and schedules a repaint when the colours
 * are replaced.
 */
#include "Common/Views/RadialGradientView.h"

#include <QPainter>

namespace orbis {

RadialGradientView::RadialGradientView(QWidget* parent) : QWidget(parent) {
    // Clicks reach whatever lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RadialGradientView::setColors(std::vector<QColor> colors) {
    layer_.colors = std::move(colors);
    update();
}

void RadialGradientView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    layer_.draw(painter, size());
}

}  // namespace orbis
