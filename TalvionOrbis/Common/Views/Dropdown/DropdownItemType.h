#pragma once

namespace orbis {

// What a section of a dropdown's menu holds.
enum class DropdownItemType { separator, header, other };

}  // namespace orbis
