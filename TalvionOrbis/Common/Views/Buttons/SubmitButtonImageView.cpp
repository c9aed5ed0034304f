/*
 * Loads an image by name and stretches it over the whole widget, letting mouse events pass to the
 * widget beneath.
 */
#include "Common/Views/Buttons/SubmitButtonImageView.h"

#include <QPainter>

#include "Shared/API/AuthMethod.h"

namespace orbis {

SubmitButtonImageView::SubmitButtonImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SubmitButtonImageView::setImage(const QString& name) {
    name_ = name;
    // A name without an image clears the previous picture, and nothing is drawn.
    image_ = imageNamed(name.toStdString()).value_or(QImage());
    update();
}

void SubmitButtonImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}

}  // namespace orbis
