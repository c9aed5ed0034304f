/*
 * Builds a setting from one JSON object: a missing identifier throws, while a value that has no
 * text form is simply left out.
 */
#include "Shared/API/OrganizationSetting.h"

#include "BackendClientKit/DecodingJson.h"

namespace orbis {

namespace decoding = BackendClientKit::decoding;
using BackendClientKit::DecodingError;
using BackendClientKit::Json;

namespace {

std::optional<std::string> valueText(const Json& object) {
    auto it = object.find("value");
    if (it == object.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) {
        try {
            return std::to_string(decoding::integerValue(*it));
        } catch (const DecodingError&) {
            return std::nullopt;  // a fraction, or too large for an integer
        }
    }
    return std::nullopt;
}

}  // namespace

OrganizationSetting decodeOrganizationSetting(const Json& value) {
    decoding::requireObject(value, "OrganizationSetting");
    auto identifier = value.find("identifier");
    // Checked by hand because the field itself is optional and could not report the absence.
    if (identifier == value.end() || !identifier->is_string()) {
        throw DecodingError("identifier: required text is missing");
    }
    OrganizationSetting setting;
    setting.identifier = identifier->get<std::string>();
    setting.type = decoding::text(value, "type");
    setting.group = decoding::text(value, "group");
    setting.description = decoding::text(value, "description");
    setting.value = valueText(value);
    return setting;
}

}  // namespace orbis
