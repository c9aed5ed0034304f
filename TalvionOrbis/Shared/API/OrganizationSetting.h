#pragma once

#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"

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

// "identifier" is required text; "type", "group" and "description" are text when present; "value"
// becomes text: a Boolean "true"/"false", a text unchanged, an integer in decimal; anything else
// (absent, null, a fraction, a list, an object) gives no value and never fails the setting.
OrganizationSetting decodeOrganizationSetting(const BackendClientKit::Json& value);

}  // namespace orbis

template <>
struct BackendClientKit::JsonDecoding<orbis::OrganizationSetting> {
    static orbis::OrganizationSetting decode(const Json& value) { return orbis::decodeOrganizationSetting(value); }
};
