#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common/Views/LabelStyle.h"
#include "Common/Views/StyleGroup.h"

namespace orbis {

// The label styles of one text: `normal` for the whole of it, `otherStyles` for its marked spans.
struct LabelStyleGroup {
    std::optional<LabelStyle> normal;
    std::vector<std::pair<std::string, LabelStyle>> otherStyles;

    // A new style group from the fields as they are now: no base without `normal`, then the named
    // styles in order. Later changes to the fields reach only groups built afterwards.
    StyleGroup styleGroup() const;
};

}  // namespace orbis
