#pragma once

#include <vector>

#include <QWidget>

#include "Common/Views/RadialGradientLayer.h"

namespace orbis {

// A widget that draws a RadialGradientLayer over its whole area, again whenever its size changes.
class RadialGradientView : public QWidget {
  public:
    explicit RadialGradientView(QWidget* parent = nullptr);

    void setColors(std::vector<QColor> colors);
    const RadialGradientLayer& layer() const { return layer_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    RadialGradientLayer layer_;
};

}  // namespace orbis
