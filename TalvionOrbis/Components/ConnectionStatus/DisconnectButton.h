#pragma once

#include "Common/Views/Buttons/SecondaryButton.h"
#include "Common/Views/ImageLayerView.h"

namespace orbis {

// The status panel's disconnect button: a secondary button carrying "DisconnectButtonImage" in a
// 26 × 25 icon view.
class DisconnectButton : public SecondaryButton {
  public:
    explicit DisconnectButton(QWidget* parent = nullptr);
    QWidget* iconView() const { return icon_; }
    QSize sizeHint() const override { return {26, 25}; }

  private:
    void addIcon();
    QWidget* icon_ = nullptr;
};

}  // namespace orbis
