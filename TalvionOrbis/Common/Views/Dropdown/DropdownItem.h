#pragma once

#include <optional>
#include <vector>

#include <QImage>
#include <QString>

namespace orbis {

// An entry of a dropdown: its identifier becomes the menu item's tag (0 without one).
struct DropdownItem {
    std::optional<int> identifier;
    QString name;
    std::optional<QImage> image;
};

enum class DropdownItemType { separator, header, other };

// A section of a dropdown's menu: a separator, a header (the first item's name, disabled) or the
// items themselves. A missing item list is as an empty one.
struct DropdownSection {
    DropdownItemType type = DropdownItemType::other;
    std::optional<std::vector<DropdownItem>> items;
};

}  // namespace orbis
