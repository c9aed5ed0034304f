#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace BackendClientKit {

using Json = nlohmann::json;
using Date = std::chrono::system_clock::time_point;

// Raised by every decoding constructor of the backend models. Decoding is strict and all or
// nothing: a value of the wrong JSON type anywhere fails the whole value, and no partial model is
// ever built. The message names the key path that failed ("technologies[0].ips[1]: ...").
class DecodingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Strict field readers shared by the models. A missing key or a JSON null gives an empty value;
// a present value of another type throws DecodingError.
namespace decoding {

// The value must be a JSON object, else DecodingError ("type mismatch").
void requireObject(const Json& value, std::string_view what);

// A JSON number with an integral value that fits a signed 64-bit integer: 12 and 12.0 give 12;
// 12.5, "12", true and 2^63 fail.
std::optional<std::int64_t> integer(const Json& object, const char* key);
std::optional<std::string> text(const Json& object, const char* key);
// Any JSON number.
std::optional<double> number(const Json& object, const char* key);
// JSON true or false only (1 and "true" fail).
std::optional<bool> boolean(const Json& object, const char* key);
// A JSON string in the backend's date format (ApiDateFormatter).
std::optional<Date> date(const Json& object, const char* key);

// Runs `decode` and prefixes a DecodingError with `context` so that the failing path is visible.
template <typename F>
auto within(const std::string& context, F&& decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const DecodingError& error) {
        throw DecodingError(context + (error.what()[0] == '[' ? "" : ".") + error.what());
    }
}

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

// Equality of optional nested models and lists: both empty, or both present and equal element by
// element (an empty list differs from an absent one).
template <typename M>
bool samePointee(const std::shared_ptr<M>& a, const std::shared_ptr<M>& b) {
    if (!a || !b) return !a && !b;
    return a == b || *a == *b;
}

template <typename M>
bool sameList(const std::optional<std::vector<std::shared_ptr<M>>>& a,
              const std::optional<std::vector<std::shared_ptr<M>>>& b) {
    if (!a || !b) return !a && !b;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (!samePointee((*a)[i], (*b)[i])) return false;
    }
    return true;
}

}  // namespace decoding

// Parses bytes as JSON; DecodingError when they are empty or not JSON.
Json parseJson(std::string_view bytes);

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

namespace decoding {
std::int64_t integerValue(const Json& value);
double numberValue(const Json& value);
bool booleanValue(const Json& value);
std::string textValue(const Json& value);
Date dateValue(const Json& value);
}  // namespace decoding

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
