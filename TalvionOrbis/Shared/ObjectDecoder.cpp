/*
 * Checks values before writing them as JSON text and gives the failures typed errors. jsonData
 * refuses an absent value first, then an unsuitable one, and only then serialises, so each failure
 * keeps its own case.
 */
#include "Shared/ObjectDecoder.h"

#include <cmath>

namespace orbis {

ObjectDecoder::DecodeError ObjectDecoder::DecodeError::cantConvertToData(const nlohmann::json& value) {
    std::string description;
    // dump() throws on strings that are not valid UTF-8, often the very reason for this error, so
    // the message falls back to a placeholder.
    try {
        description = value.dump();
    } catch (const std::exception&) {
        description = "<unprintable value>";
    }
    return DecodeError(Case::cantConvertToData, "Can't convert to data: " + description);
}

ObjectDecoder::DecodeError ObjectDecoder::DecodeError::cantDecode(const std::string& underlying) {
    return DecodeError(Case::cantDecode, "Can't decode string to object: " + underlying);
}

ObjectDecoder::DecodeError ObjectDecoder::DecodeError::invalidJSON() {
    return DecodeError(Case::invalidJSON, "Invalid JSON format");
}

ObjectDecoder::DecodeError ObjectDecoder::DecodeError::empty() { return DecodeError(Case::empty, "Empty object"); }

nlohmann::json ObjectDecoder::jsonObject(const std::optional<std::string>& text) {
    if (!text) throw DecodeError::empty();
    return nlohmann::json::parse(*text);
}

namespace {

// Recurses into containers, so one bad leaf refuses the whole value: [1, {"a": NaN}] fails at the
// NaN. Without this test dump() would write a non-finite number as null.
bool serialisable(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            return false;
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            for (const auto& element : value) {
                if (!serialisable(element)) return false;
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

bool ObjectDecoder::isValidJSONObject(const nlohmann::json& value) {
    // The top level must be a container: a bare 5 passes serialisable() but is refused here.
    return (value.is_array() || value.is_object()) && serialisable(value);
}

std::string ObjectDecoder::jsonData(const std::optional<nlohmann::json>& value) {
    if (!value) throw DecodeError::empty();
    if (!isValidJSONObject(*value)) throw DecodeError::invalidJSON();
    try {
        // Indents by two spaces; string encoding is not checked beforehand, so it can still throw
        // here.
        return value->dump(2);
    } catch (const std::exception&) {
        throw DecodeError::cantConvertToData(*value);
    }
}

}  // namespace orbis
