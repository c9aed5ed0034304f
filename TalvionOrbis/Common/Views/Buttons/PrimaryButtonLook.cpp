/*
 * Maps a primary button's state to the name of its plate image and its title colour; pressing
 * changes only the image, and inWindow changes neither.
 */
#include "Common/Views/Buttons/PrimaryButtonLook.h"

namespace orbis {

QString PrimaryButtonLook::imageName() const {
    if (!enabled) return QStringLiteral("PrimaryButtonInactive");
    if (highlighted) return QStringLiteral("PrimaryButtonHighlighted");
    return QStringLiteral("PrimaryButtonActive");
}

const QColor& PrimaryButtonLook::titleColorFor() const {
    return enabled ? titleColor() : disabledTitleColor();
}

const QColor& PrimaryButtonLook::titleColor() {
    static const QColor color(Qt::white);
    return color;
}

const QColor& PrimaryButtonLook::disabledTitleColor() {
    // The lambda lets the alpha be set before the shared colour becomes const.
    static const QColor color = [] {
        QColor c(Qt::white);
        c.setAlphaF(0.16f);
        return c;
    }();
    return color;
}

}  // namespace orbis
