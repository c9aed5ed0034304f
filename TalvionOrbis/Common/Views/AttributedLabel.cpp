#include "Common/Views/AttributedLabel.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>

namespace orbis {

AttributedLabel::AttributedLabel(QWidget* parent) : QWidget(parent) {
    document_.setDocumentMargin(0);
    document_.setDefaultFont(font());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AttributedLabel::setAttributedText(const AttributedText& text) {
    text_ = text;
    text_.fill(document_);
    relayout();
}

void AttributedLabel::relayout() {
    document_.setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

QSize AttributedLabel::sizeHint() const {
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(font());
    text_.fill(probe);
    const QSizeF ideal = probe.size();
    return {static_cast<int>(std::ceil(ideal.width())), static_cast<int>(std::ceil(ideal.height()))};
}

// As narrow as a layout likes; the layout asks heightForWidth() for the height at the width it gives.
QSize AttributedLabel::minimumSizeHint() const {
    return {0, heightForWidth(std::max(sizeHint().width(), 1))};
}

int AttributedLabel::heightForWidth(int width) const {
    const qreal saved = document_.textWidth();
    document_.setTextWidth(width);
    const int height = static_cast<int>(std::ceil(document_.size().height()));
    document_.setTextWidth(saved);
    return height;
}

void AttributedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    document_.documentLayout()->draw(&painter, context);
}

void AttributedLabel::resizeEvent(QResizeEvent*) {
    document_.setTextWidth(width());
}

void AttributedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        document_.setDefaultFont(font());
        relayout();
    }
    QWidget::changeEvent(event);
}

}  // namespace orbis
