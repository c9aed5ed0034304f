/*
 * Flattens the organization's gateway rows and then the shared ones into dropdown sections with at
 * most one entry each. A header row yields two sections and a gateway row one, so one header with
 * two gateways gives five sections, counting the leading "-".
 */
#include "Preferences/AutoConnect/AutoConnectDataProvider.h"

#include "Main/GatewaysDataProvider.h"

namespace orbis {

std::vector<DropdownSection> AutoConnectDataProvider::items() const {
    std::vector<DropdownSection> sections;
    sections.push_back({DropdownItemType::other, std::vector<DropdownItem>{{std::nullopt, "-", std::nullopt}}});
    auto rows = gatewaysDataProvider_.organizationSection();
    const auto shared = gatewaysDataProvider_.sharedSection();
    rows.insert(rows.end(), shared.begin(), shared.end());
    for (const auto& row : rows) {
        if (!row) continue;
        const auto name = QString::fromStdString(row->name());
        if (row->type() == GatewayItemType::header) {
            sections.push_back({DropdownItemType::separator, std::nullopt});
            sections.push_back({DropdownItemType::header, std::vector<DropdownItem>{{std::nullopt, name, std::nullopt}}});
            continue;
        }
        // Stays empty when the row has no bundle or the bundle has no id; such an entry carries no
        // identifier, just like "-".
        std::optional<int> identifier;
        if (const auto bundle = row->serverBundle(); bundle && bundle->id) identifier = static_cast<int>(*bundle->id);
        sections.push_back({DropdownItemType::other, std::vector<DropdownItem>{{identifier, name, std::nullopt}}});
    }
    return sections;
}

}  // namespace orbis
