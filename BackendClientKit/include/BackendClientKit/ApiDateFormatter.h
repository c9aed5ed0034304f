#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

// The backend's date format: "yyyy-MM-dd HH:mm:ss" in GMT, 24-hour clock, no fraction, no zone.
// (The hour is the 24-hour hour: a 12-hour hour without an AM/PM field cannot tell 03:30 from
// 15:30, and afternoon dates would not read at all.)
class ApiDateFormatter {
  public:
    // Whole seconds; the fraction is dropped (rounded towards the past).
    static std::string format(Date date);
    // Exactly 19 characters in the pattern with valid calendar values; anything else gives none.
    // A date past the last a Date holds (in 2262) reads as Date::max(), one before the first (in
    // 1677) as Date::min().
    static std::optional<Date> parse(std::string_view text);
};

}  // namespace BackendClientKit
