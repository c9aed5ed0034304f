#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRadialGradient>
#include <QSizeF>

class QPainter;

namespace orbis {

// The soft radial glow behind the welcome and sign-in screens. With n colours the stops lie at
// i / n (two colours: 0 and 0.5) and the last colour holds out to the radius; the centre sits 80
// points above the middle of the bounds and the radius is min(width, height) + 25. Nothing is
// drawn beyond the radius, and nothing at all without colours.
class RadialGradientLayer {
  public:
    static constexpr double kCentreLift = 80;
    static constexpr double kRadiusGrowth = 25;

    std::vector<QColor> colors;

    // The stop positions for the current colours.
    std::vector<double> stops() const;
    // The gradient for bounds of `size` (y down); none without colours.
    std::optional<QRadialGradient> gradient(const QSizeF& size) const;
    QPointF centre(const QSizeF& size) const;
    double radius(const QSizeF& size) const;

    void draw(QPainter& painter, const QSizeF& size) const;
};

}  // namespace orbis
