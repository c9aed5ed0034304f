#pragma once

#include <optional>

#include <QImage>
#include <QString>

namespace orbis {

// An entry of a dropdown: its identifier becomes the menu item's tag (0 without one).
struct DropdownItem {
    std::optional<int> identifier;
    QString name;
    std::optional<QImage> image;
};

}  // namespace orbis
