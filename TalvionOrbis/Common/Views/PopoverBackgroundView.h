#pragma once

#include <QWidget>

namespace orbis {

// Fills its area with the palette's background colour, composited over what lies below.
class PopoverBackgroundView : public QWidget {
  public:
    explicit PopoverBackgroundView(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orbis
