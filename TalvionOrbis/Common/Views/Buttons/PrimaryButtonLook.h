#pragma once

#include <QColor>
#include <QString>

namespace orbis {

// What a primary button shows for its state: the image of its plate and the colour of its title.
// Disabled wins over pressed.
struct PrimaryButtonLook {
    bool enabled = true;
    bool highlighted = false;
    // Placed in a shown window; a button elsewhere gets no image yet.
    bool inWindow = false;

    bool operator==(const PrimaryButtonLook&) const = default;

    // "PrimaryButtonInactive", "PrimaryButtonHighlighted" or "PrimaryButtonActive".
    QString imageName() const;
    const QColor& titleColorFor() const;

    static constexpr double kTitleSize = 13;
    // White; white at 0.16 (one shared constant each).
    static const QColor& titleColor();
    static const QColor& disabledTitleColor();
};

}  // namespace orbis
