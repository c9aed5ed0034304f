/*
 * Draws a background image with the secondary button's title over it; the image is loaded at
 * construction, and its frame is also the smallest size hint.
 */
#include "Common/Views/Buttons/CheckButton.h"

#include <QPainter>

#include "Shared/API/AuthMethod.h"

namespace orbis {

CheckButton::CheckButton(QWidget* parent) : SecondaryButton(parent) {
    // Called during construction, so an override in a subclass does not run here.
    addBackground();
}

void CheckButton::addBackground() {
    if (const auto image = imageNamed("CheckButtonBackground")) background_ = *image;
    update();
}

QSize CheckButton::sizeHint() const {
    return SecondaryButton::sizeHint().expandedTo(kBackgroundFrame.size());
}

void CheckButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!background_.isNull()) painter.drawImage(kBackgroundFrame, background_);
    paintTitle(painter);
}

}  // namespace orbis
