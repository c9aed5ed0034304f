#pragma once

// A minimal binary property-list ("bplist00") codec for flat dictionaries of integers and texts:
// the form in which token stores keep Tokens. Reading is bounds-checked throughout and refuses
// anything it does not understand; values of unknown keys are skipped without being parsed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace BackendClientKit::plist {

// monostate: an object of another kind (a real, a date, an array, …), kept only as a type.
using Value = std::variant<std::monostate, std::int64_t, std::string>;
using Dictionary = std::map<std::string, Value>;

std::vector<std::uint8_t> encode(const Dictionary& dictionary);
// The top-level dictionary (values other than integers and texts as monostate). None when the data is not a
// binary property list with a dictionary at the top.
std::optional<Dictionary> decode(const std::vector<std::uint8_t>& data);

}  // namespace BackendClientKit::plist
