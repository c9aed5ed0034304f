#include "Common/Views/ErrorView/ErrorView.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Common/Views/ErrorMessageView/ErrorMessageView.h"

namespace orbis {

ErrorView::ErrorView(QWidget* parent) : QWidget(parent), errorMessageView_(new ErrorMessageView) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 7, 16, 8);
    layout->addWidget(errorMessageView_);
}

const QColor& ErrorView::fillColor() {
    static const QColor color(254, 237, 239);
    return color;
}

const QColor& ErrorView::strokeColor() {
    static const QColor color(251, 184, 193);
    return color;
}

void ErrorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 1.0, 1.0);
    painter.fillPath(path, fillColor());
    painter.strokePath(path, QPen(strokeColor(), 1.0));
}

}  // namespace orbis
