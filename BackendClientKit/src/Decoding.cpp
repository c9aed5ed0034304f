/*
 * Reads typed values out of JSON and reports any mismatch as a DecodingError. The functions ending
 * in Value convert one JSON value strictly, while the ones named after a type look up a key first
 * and give nullopt when it is absent or null. parseJson() comes before all of them and turns raw
 * bytes into the value they work on.
 */
#include "BackendClientKit/Decoding.h"

#include <cmath>
#include <limits>

#include "BackendClientKit/ApiDateFormatter.h"
#include "BackendClientKit/DecodingJson.h"

namespace BackendClientKit {
namespace decoding {
namespace {

const char* typeName(const Json& value) {
    return value.type_name();
}

[[noreturn]] void mismatch(const char* expected, const Json& value) {
    throw DecodingError(std::string("type mismatch, expected ") + expected + ", found " + typeName(value));
}

// Absent and null are treated alike. The pointer leads into `object` and is valid only while that
// lives unchanged.
const Json* field(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Absence gives nullopt, but a present value of the wrong type throws, so callers can rely on
// nullopt never hiding a malformed field.
template <typename R, typename F>
std::optional<R> read(const Json& object, const char* key, F&& convert) {
    const Json* value = field(object, key);
    if (value == nullptr) return std::nullopt;
    return within(key, [&] { return std::optional<R>(convert(*value)); });
}

}  // namespace

// Needed before a lookup: find() on a value that is no object just finds nothing, so a wrong type
// would look like a missing field.
void requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) {
        throw DecodingError(std::string(what) + ": type mismatch, expected object, found " + typeName(value));
    }
}

std::int64_t integerValue(const Json& value) {
    // is_number_integer() is true for unsigned numbers as well, so they are excluded here and go
    // through the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodingError("number does not fit a signed 64-bit integer");
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
        constexpr double kLimit = 9223372036854775808.0;
        // 3.0 is accepted as 3, and 3.5 is refused. Infinity needs its own test because it equals
        // its own truncation.
        if (!std::isfinite(d) || std::trunc(d) != d) throw DecodingError("number is not integral");
        // Converting a double outside the range is undefined behaviour, so this comes before the
        // cast. -2^63 passes, 2^63 does not.
        if (d >= kLimit || d < -kLimit) throw DecodingError("number does not fit a signed 64-bit integer");
        return static_cast<std::int64_t>(d);
    }
    mismatch("integer", value);
}

// Integers are accepted too; above 2^53 the conversion to double may round them.
double numberValue(const Json& value) {
    if (!value.is_number()) mismatch("number", value);
    return value.get<double>();
}

// Strict: the numbers 0 and 1 and the text "true" are refused.
bool booleanValue(const Json& value) {
    if (!value.is_boolean()) mismatch("boolean", value);
    return value.get<bool>();
}

std::string textValue(const Json& value) {
    if (!value.is_string()) mismatch("string", value);
    return value.get<std::string>();
}

Date dateValue(const Json& value) {
    if (!value.is_string()) mismatch("date string", value);
    auto date = ApiDateFormatter::parse(value.get_ref<const std::string&>());
    if (!date) throw DecodingError("date \"" + value.get<std::string>() + "\" is not in the API date format");
    return *date;
}

std::optional<std::int64_t> integer(const Json& object, const char* key) {
    return read<std::int64_t>(object, key, integerValue);
}
std::optional<std::string> text(const Json& object, const char* key) {
    return read<std::string>(object, key, textValue);
}
std::optional<double> number(const Json& object, const char* key) {
    return read<double>(object, key, numberValue);
}
std::optional<bool> boolean(const Json& object, const char* key) {
    return read<bool>(object, key, booleanValue);
}
std::optional<Date> date(const Json& object, const char* key) {
    return read<Date>(object, key, dateValue);
}

}  // namespace decoding

Json parseJson(std::string_view bytes) {
    if (bytes.empty()) throw DecodingError("empty body");
    // With exceptions off, a syntax error gives a discarded value instead of the JSON library's
    // own exception, so callers have only DecodingError to handle.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw DecodingError("body is not JSON");
    return value;
}

}  // namespace BackendClientKit
