#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// Decodes a whole answer body into T (defined in BackendClientKit/DecodingJson.h, with the
// decoding templates that need the complete JSON type). Models and plain values may add
// specializations here.
template <typename T>
struct JsonDecoding;

namespace decoding {
std::int64_t integerValue(const Json& value);
double numberValue(const Json& value);
bool booleanValue(const Json& value);
std::string textValue(const Json& value);
Date dateValue(const Json& value);
}  // namespace decoding

}  // namespace BackendClientKit
