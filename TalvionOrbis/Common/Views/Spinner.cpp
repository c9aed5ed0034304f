/*
 * Turns a looping animation into the index of a leading spoke and paints the spokes fading behind
 * it. Starting and stopping decide whether the spinner counts as animating; show and hide events
 * only resume or pause it, so a hidden spinner remembers that it was started.
 */
#include "Common/Views/Spinner.h"

#include <QPainter>
#include <QPainterPath>

namespace orbis {

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_.setStartValue(0);
    animation_.setEndValue(kSpokes);
    animation_.setDuration(1000);
    animation_.setLoopCount(-1);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The end value 12 wraps to spoke 0, where the next loop begins.
        const int spoke = value.toInt() % kSpokes;
        // The animation ticks more often than the spoke changes; only a change needs a repaint.
        if (spoke == leadingSpoke_) return;
        leadingSpoke_ = spoke;
        update();
    });
}

void Spinner::setTintColor(const QColor& color) {
    if (color.isValid())
        tint_ = color.toRgb();
    else
        tint_.reset();
    update();
}

void Spinner::startAnimation() {
    if (isAnimating()) return;
    animation_.start();
    // A spinner that is not on screen yet gets no hide event to pause it: it waits for its show.
    if (!isVisible()) animation_.pause();
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (animation_.state() == QAbstractAnimation::Paused) animation_.resume();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (animation_.state() == QAbstractAnimation::Running) animation_.pause();
}

void Spinner::stopAnimation() {
    animation_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = tint_.value_or(palette().color(QPalette::WindowText));
    const qreal outer = kSize / 2.0 - 0.5;
    const qreal inner = outer * 0.45;
    const qreal thickness = 1.8;
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is solid; each one behind it is fainter.
        const int behind = (leadingSpoke_ - i + kSpokes) % kSpokes;
        QColor color = base;
        // With spoke 0 leading, spoke 11 is one behind and nearly solid, while spoke 1 is eleven
        // behind and keeps a quarter of the alpha.
        color.setAlphaF(base.alphaF() * (1.0f - 0.75f * static_cast<float>(behind) / (kSpokes - 1)));
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        QPainterPath spoke;
        // Drawn upwards from the translated origin, from 3.375 to 7.5 away, so the rotation alone
        // puts each spoke in its place.
        spoke.addRoundedRect(QRectF(-thickness / 2, -outer, thickness, outer - inner), thickness / 2,
                             thickness / 2);
        painter.fillPath(spoke, color);
        painter.restore();
    }
}

}  // namespace orbis
