#pragma once

#include <optional>

#include <QString>

#include "Common/Views/Dropdown/DropdownItem.h"
#include "Common/Views/Dropdown/DropdownItemType.h"

namespace orbis {

// One row of a dropdown's menu as the dropdown built it: a separator, a disabled header or an item
// that stands for `dropdownItem` and can be chosen.
struct DropdownMenuItem {
    DropdownItemType type = DropdownItemType::other;
    QString title;
    int tag = 0;
    bool enabled = true;
    std::optional<DropdownItem> dropdownItem;
};

}  // namespace orbis
