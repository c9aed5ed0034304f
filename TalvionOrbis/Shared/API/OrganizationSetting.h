#pragma once

#include <optional>
#include <string>

namespace orbis {

// One setting of the member's organization, as the backend lists it ("force_two_factor_auth",
// …); `value` is its value as text ("true"/"false" for a Boolean, decimal for an integer).
struct OrganizationSetting {
    std::optional<std::string> identifier;
    std::optional<std::string> type;
    std::optional<std::string> group;
    std::optional<std::string> description;
    std::optional<std::string> value;

    bool operator==(const OrganizationSetting&) const = default;
};

}  // namespace orbis
