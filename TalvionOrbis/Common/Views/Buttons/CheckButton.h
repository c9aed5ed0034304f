#pragma once

#include <QImage>

#include "Common/Views/Buttons/SecondaryButton.h"

namespace orbis {

// A secondary button on a plate: the image "CheckButtonBackground" at (0, 0, 120, 28), drawn under
// the title.
class CheckButton : public SecondaryButton {
  public:
    static constexpr QRect kBackgroundFrame{0, 0, 120, 28};

    explicit CheckButton(QWidget* parent = nullptr);

    bool hasBackground() const { return !background_.isNull(); }
    QSize sizeHint() const override;

  protected:
    virtual void addBackground();
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage background_;
};

}  // namespace orbis
