/*
 * Converts a parsed JSON value into a tree of variants, recursing through arrays and objects and
 * bringing numbers to a common kind so that equal integers compare equal.
 */
#include "MQTT/AnyDecodable.h"

#include <cmath>
#include <limits>

#include "Shared/ObjectDecoder.h"

namespace orbis {

namespace {

// An integral double that a signed 64-bit integer holds exactly.
bool holdsInt64(double number) {
    // The lower bound, -2^63, is itself representable, but 2^63 is one past the maximum and so
    // excluded; converting an out-of-range double would be undefined.
    return std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
           number < 9223372036854775808.0;
}

}  // namespace

AnyDecodable AnyDecodable::decode(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
        case Type::null:
            return {Null{}};
        case Type::boolean:
            return {json.get<bool>()};
        case Type::number_integer:
            return {json.get<std::int64_t>()};
        // The parser stores non-negative integers as unsigned, so a plain 7 arrives here and
        // becomes signed; 9223372036854775808 is one too large and stays unsigned.
        case Type::number_unsigned: {
            const auto number = json.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return {static_cast<std::int64_t>(number)};
            }
            return {number};
        }
        case Type::number_float: {
            const double number = json.get<double>();
            // 7.0 becomes the integer 7, while 7.5 stays a double.
            if (holdsInt64(number)) return {static_cast<std::int64_t>(number)};
            return {number};
        }
        case Type::string:
            return {json.get<std::string>()};
        case Type::array: {
            Array elements;
            elements.reserve(json.size());
            // An element that throws abandons the whole decode; no partial array is returned.
            for (const auto& element : json) elements.push_back(decode(element));
            return {std::move(elements)};
        }
        case Type::object: {
            Object members;
            for (const auto& [key, member] : json.items()) members.emplace(key, decode(member));
            return {std::move(members)};
        }
        case Type::binary:
        case Type::discarded:
            break;
    }
    throw ObjectDecoder::DecodeError::cantDecode("AnyDecodable value cannot be decoded");
}

}  // namespace orbis
