#pragma once

// The decoding templates that need the complete JSON type: nested models and lists of models, and
// the decoding of whole answer bodies. Included by the files that decode; headers that only name
// the JSON type include BackendClientKit/Decoding.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

namespace decoding {

// A nested model: a JSON object decoded with M's decoding constructor.
template <typename M>
std::shared_ptr<M> model(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return within(key, [&] { return std::make_shared<M>(*it); });
}

// A list of models: a JSON array whose every element is an object that decodes as M (a null
// element fails the list); an empty array gives an empty list, a missing key or null no list.
template <typename M, typename ElementDecoder>
std::optional<std::vector<std::shared_ptr<M>>> list(const Json& object, const char* key,
                                                    ElementDecoder&& decodeElement) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw DecodingError(std::string(key) + ": type mismatch, expected an array");
    std::vector<std::shared_ptr<M>> result;
    result.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
        result.push_back(within(std::string(key) + "[" + std::to_string(i) + "]",
                                [&] { return decodeElement((*it)[i]); }));
    }
    return result;
}

template <typename M>
std::optional<std::vector<std::shared_ptr<M>>> list(const Json& object, const char* key) {
    return list<M>(object, key, [](const Json& element) { return std::make_shared<M>(element); });
}

}  // namespace decoding

// Decodes a whole answer body into T. T is a model (decoded by its constructor from Json), a
// std::shared_ptr of a model, a std::vector of any of these (the body is a JSON array), or one of
// the plain values std::int64_t, double, bool, std::string, Date (strict as the field readers).
template <typename T>
struct JsonDecoding {
    static T decode(const Json& value) {
        static_assert(std::is_constructible_v<T, const Json&>, "T cannot be decoded from JSON");
        return T(value);
    }
};

template <typename M>
struct JsonDecoding<std::shared_ptr<M>> {
    static std::shared_ptr<M> decode(const Json& value) {
        if constexpr (std::is_constructible_v<M, const Json&>) {
            return std::make_shared<M>(value);
        } else {
            return std::make_shared<M>(JsonDecoding<M>::decode(value));
        }
    }
};

template <typename E>
struct JsonDecoding<std::vector<E>> {
    static std::vector<E> decode(const Json& value) {
        if (!value.is_array()) throw DecodingError("type mismatch, expected an array");
        std::vector<E> result;
        result.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            result.push_back(decoding::within("[" + std::to_string(i) + "]",
                                              [&] { return JsonDecoding<E>::decode(value[i]); }));
        }
        return result;
    }
};

template <>
struct JsonDecoding<std::int64_t> {
    static std::int64_t decode(const Json& value) { return decoding::integerValue(value); }
};
template <>
struct JsonDecoding<double> {
    static double decode(const Json& value) { return decoding::numberValue(value); }
};
template <>
struct JsonDecoding<bool> {
    static bool decode(const Json& value) { return decoding::booleanValue(value); }
};
template <>
struct JsonDecoding<std::string> {
    static std::string decode(const Json& value) { return decoding::textValue(value); }
};
template <>
struct JsonDecoding<Date> {
    static Date decode(const Json& value) { return decoding::dateValue(value); }
};

// Parses and decodes in one step; DecodingError on any failure.
template <typename T>
T decodeJson(std::string_view bytes) {
    return JsonDecoding<T>::decode(parseJson(bytes));
}

}  // namespace BackendClientKit
