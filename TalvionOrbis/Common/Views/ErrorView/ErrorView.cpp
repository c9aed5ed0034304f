#include "Common/Views/ErrorView/ErrorView.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "Common/Views/ErrorMessageView/ErrorMessageView.h"

namespace orbis {

namespace {

const QMargins kMessageInsets(16, 7, 16, 8);

}  // namespace

// No layout: a layout asks its items' heights at its own width, while a banner of a fixed width
// (the screens' column) wraps its message at that width.
ErrorView::ErrorView(QWidget* parent) : QWidget(parent), errorMessageView_(new ErrorMessageView(this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize ErrorView::sizeHint() const {
    const int sides = kMessageInsets.left() + kMessageInsets.right();
    const int width =
        std::clamp(errorMessageView_->sizeHint().width() + sides, minimumWidth(), maximumWidth());
    return {width, heightForWidth(width)};
}

QSize ErrorView::minimumSizeHint() const {
    return {kMessageInsets.left() + kMessageInsets.right(), heightForWidth(sizeHint().width())};
}

int ErrorView::heightForWidth(int width) const {
    const int inner = std::min(width, maximumWidth()) - kMessageInsets.left() - kMessageInsets.right();
    return errorMessageView_->heightForWidth(std::max(inner, 1)) + kMessageInsets.top() +
           kMessageInsets.bottom();
}

bool ErrorView::event(QEvent* event) {
    // A new message: the layout that holds the banner asks its size again.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(event);
}

void ErrorView::resizeEvent(QResizeEvent*) {
    errorMessageView_->setGeometry(rect().marginsRemoved(kMessageInsets));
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
