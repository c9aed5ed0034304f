#pragma once

#include <optional>
#include <vector>

#include "Common/Views/Dropdown/DropdownItem.h"
#include "Common/Views/Dropdown/DropdownItemType.h"

namespace orbis {

// A section of a dropdown's menu: a separator, a header (the first item's name, disabled) or the
// items themselves. A missing item list is as an empty one.
struct DropdownSection {
    DropdownItemType type = DropdownItemType::other;
    std::optional<std::vector<DropdownItem>> items;
};

}  // namespace orbis
