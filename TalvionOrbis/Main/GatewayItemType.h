#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orbis {

// The kinds of rows of the gateway list; analytics labels print the case name.
enum class GatewayItemType { organization, shared, header };

constexpr std::string_view caseName(GatewayItemType type) {
    switch (type) {
        case GatewayItemType::organization:
            return "organization";
        case GatewayItemType::shared:
            return "shared";
        case GatewayItemType::header:
            return "header";
    }
    return "header";
}

// Tells which gateway list a server bundle is in (the gateways data provider implements it).
class GatewayTypeProvider {
  public:
    virtual ~GatewayTypeProvider() = default;
    // shared when the id is among the shared gateways, else organization when it is among the
    // organization's, else none.
    virtual std::optional<GatewayItemType> gatewayType(std::int64_t bundleId) const = 0;
    // Whether the id is among the organization's gateways (whatever the shared list holds).
    virtual bool isOrganizationGateway(std::int64_t bundleId) const = 0;
};

}  // namespace orbis
