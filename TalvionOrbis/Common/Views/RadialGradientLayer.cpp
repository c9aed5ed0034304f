/*
 * Derives a gradient's stops, centre and radius from the colours and the bounds, then fills a disc
 * with it. The gradient and the disc use the same centre() and radius(), so the disc ends exactly
 * where the gradient does.
 */
#include "Common/Views/RadialGradientLayer.h"

#include <algorithm>

#include <QPainter>

namespace orbis {

std::vector<double> RadialGradientLayer::stops() const {
    std::vector<double> result;
    const auto n = colors.size();
    // Dividing by n keeps the last stop short of 1: three colours give 0, 1/3 and 2/3.
    for (std::size_t i = 0; i < n; ++i) result.push_back(static_cast<double>(i) / static_cast<double>(n));
    return result;
}

QPointF RadialGradientLayer::centre(const QSizeF& size) const {
    // 80 above the middle: our y axis points down.
    return {size.width() / 2, size.height() / 2 - kCentreLift};
}

double RadialGradientLayer::radius(const QSizeF& size) const {
    // Bounds of 400 × 300 give 325, with the centre at (200, 70).
    return std::min(size.width(), size.height()) + kRadiusGrowth;
}

std::optional<QRadialGradient> RadialGradientLayer::gradient(const QSizeF& size) const {
    if (colors.empty()) return std::nullopt;
    QRadialGradient result(centre(size), radius(size));
    const auto positions = stops();
    for (std::size_t i = 0; i < colors.size(); ++i) result.setColorAt(positions[i], colors[i]);
    result.setSpread(QGradient::PadSpread);
    return result;
}

void RadialGradientLayer::draw(QPainter& painter, const QSizeF& size) const {
    const auto fill = gradient(size);
    if (!fill) return;
    const double r = radius(size);
    // The caller's pen, brush and render hints come back with restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*fill);
    // Only the disc of the radius: the gradient does not extend beyond its end.
    painter.drawEllipse(centre(size), r, r);
    painter.restore();
}

}  // namespace orbis
