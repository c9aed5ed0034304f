/*
 * Builds a style group by converting the normal label style and each named one, keeping their
 * order.
 */
#include "Common/Views/LabelStyleGroup.h"

namespace orbis {

StyleGroup LabelStyleGroup::styleGroup() const {
    StyleGroup group;
    if (normal) group.base = normal->textStyle();
    for (const auto& [name, style] : otherStyles) group.styles.emplace_back(name, style.textStyle());
    return group;
}

}  // namespace orbis
