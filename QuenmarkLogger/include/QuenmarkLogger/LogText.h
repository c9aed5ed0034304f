#pragma once

#include <concepts>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace QuenmarkLogger {

// The textual description of a value handed to a log call: text as it is, numbers in decimal,
// booleans as "true"/"false", anything else through its stream operator.
template <typename T>
concept LogDescribable = std::convertible_to<const T&, std::string_view> || std::is_arithmetic_v<std::remove_cvref_t<T>> ||
                         requires(std::ostream& os, const T& value) { os << value; };

inline std::string logText(std::string&& text) { return std::move(text); }

template <LogDescribable T>
std::string logText(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::convertible_to<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<V, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<V>) {
        return std::to_string(value);
    } else {
        std::ostringstream out;
        out << value;
        return std::move(out).str();
    }
}

}  // namespace QuenmarkLogger
