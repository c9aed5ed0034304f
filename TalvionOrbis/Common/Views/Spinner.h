#pragma once

#include <optional>

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace orbis {

// Our spinning progress mark: twelve spokes round the centre, the leading one solid and the trail
// fading, drawn in the tint colour. The turning is a Qt animation that only moves the drawing.
class Spinner : public QWidget {
  public:
    static constexpr int kSize = 16;
    static constexpr int kSpokes = 12;

    explicit Spinner(QWidget* parent = nullptr);

    // Makes the spinner draw in `color`, taken as RGB. A colour without an RGB form (an invalid
    // colour) removes the tint: the spinner then draws in the palette's text colour.
    void setTintColor(const QColor& color);
    const std::optional<QColor>& tintColor() const { return tint_; }

    void startAnimation();
    void stopAnimation();
    // Started and not stopped; while the spinner is not on screen (hidden, never shown yet, or in a
    // view that is not shown) the animation is paused (no frames are drawn, so no timer wakes the
    // application), and it turns from its first show on.
    bool isAnimating() const { return animation_.state() != QAbstractAnimation::Stopped; }
    // Animating and on screen: frames are being drawn.
    bool isTurning() const { return animation_.state() == QAbstractAnimation::Running; }
    // The spoke drawn solid; moves while animating.
    int leadingSpoke() const { return leadingSpoke_; }

    QSize sizeHint() const override { return {kSize, kSize}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    std::optional<QColor> tint_;
    QVariantAnimation animation_;
    int leadingSpoke_ = 0;
};

}  // namespace orbis
