#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orbis {

// Any one JSON value of a push event's attributes, kept with its kind: null, a Boolean, a signed
// or unsigned integer, a floating-point number, a text, an array or an object (nested to any
// depth, element order and member names kept).
//
// Numbers take the first kind that holds them exactly: an integral value that fits a signed 64-bit
// integer is an Int (7 and 7.0 alike), a larger positive one an unsigned integer, anything else a
// double.
struct AnyDecodable {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Array = std::vector<AnyDecodable>;
    using Object = std::map<std::string, AnyDecodable>;
    using Value = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;

    Value value;

    // Throws ObjectDecoder::DecodeError (cantDecode, "AnyDecodable value cannot be decoded") for
    // a value that is none of the JSON kinds (binary data, a discarded value).
    static AnyDecodable decode(const nlohmann::json& json);

    bool operator==(const AnyDecodable&) const = default;
};

}  // namespace orbis
