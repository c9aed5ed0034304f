#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "BackendClientKit/DecodingJson.h"

namespace orbis {

// JSON conversion with one typed error. Decoding goes through the type's own strict decoder:
// `T::decode(const nlohmann::json&)` when the type has one, else the backend library's decoding
// (models constructed from JSON, shared pointers and lists of them, and plain values).
class ObjectDecoder {
public:
    class DecodeError : public std::runtime_error {
    public:
        enum class Case { cantConvertToData, cantDecode, invalidJSON, empty };

        DecodeError(Case kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
        Case kind() const { return kind_; }

        static DecodeError cantConvertToData(const nlohmann::json& value);
        static DecodeError cantDecode(const std::string& underlying);
        static DecodeError invalidJSON();
        static DecodeError empty();

    private:
        Case kind_;
    };

    // Parses a text, top-level scalars included. None throws `empty`; a parse failure throws the
    // parser's own nlohmann::json::parse_error, unwrapped.
    static nlohmann::json jsonObject(const std::optional<std::string>& text);

    // Pretty-printed JSON of a value. None throws `empty`; a value that is not an array or object,
    // or holds a non-finite number or binary data, throws `invalidJSON`.
    static std::string jsonData(const std::optional<nlohmann::json>& value);

    // The platform's validity test for serialisable objects.
    static bool isValidJSONObject(const nlohmann::json& value);

    template <typename T>
    static T decodeObject(const std::optional<nlohmann::json>& value) {
        std::string data = jsonData(value);  // its errors pass through unchanged
        try {
            return decodeValue<T>(nlohmann::json::parse(data));
        } catch (const DecodeError&) {
            throw;
        } catch (const std::exception& e) {
            throw DecodeError::cantDecode(e.what());
        }
    }

    template <typename T>
    static T decodeObject(const std::optional<std::string>& text) {
        return decodeObject<T>(std::optional<nlohmann::json>(jsonObject(text)));
    }

private:
    template <typename T>
    static T decodeValue(const nlohmann::json& json) {
        if constexpr (requires { T::decode(json); }) {
            return T::decode(json);
        } else {
            return BackendClientKit::JsonDecoding<T>::decode(json);
        }
    }
};

}  // namespace orbis
