/*
 * Builds a fixed-size button whose picture is a child view covering it completely.
 */
#include "Components/ConnectionStatus/DisconnectButton.h"

#include "Shared/API/AuthMethod.h"

namespace orbis {

DisconnectButton::DisconnectButton(QWidget* parent) : SecondaryButton(parent) {
    setFixedSize(26, 25);
    setCursor(Qt::PointingHandCursor);
    addIcon();
}

void DisconnectButton::addIcon() {
    auto* icon = new ImageLayerView(this);
    icon->setGeometry(0, 0, 26, 25);
    icon->setImage(imageNamed("DisconnectButtonImage"));
    // The icon covers the whole button and would otherwise take the clicks meant for it.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon_ = icon;
}

}  // namespace orbis
