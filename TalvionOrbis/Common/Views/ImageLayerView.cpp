/*
 * Paints one optional image over the widget's whole area: setImage() stores it and asks for a
 * repaint, and paintEvent() scales it smoothly, or draws nothing for a missing or null image.
 */
#include "Common/Views/ImageLayerView.h"

#include <QPainter>

namespace orbis {

ImageLayerView::ImageLayerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageLayerView::setImage(std::optional<QImage> image) {
    image_ = std::move(image);
    update();
}

void ImageLayerView::paintEvent(QPaintEvent*) {
    if (!image_ || image_->isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), *image_);
}

}  // namespace orbis
