#pragma once

#include <optional>
#include <string_view>

#include "time/Scheduler.h"

namespace orbis {

// Reads the HTTP date of an "Expires" header: "E, dd MMM yyyy HH:mm:ss zzz" in the en_US_POSIX
// locale, the ISO 8601 calendar and GMT (for example "Tue, 15 Dec 2026 18:00:00 GMT"). The whole
// text must match; anything else gives none. One formatter for the process, made on first use;
// safe from any thread.
class ExpiresDateFormatter {
  public:
    // A date past what a time point holds reads as the latest time point (and one before it as
    // the earliest).
    static std::optional<platform::TimePoint> parse(std::string_view text);
    // Milliseconds since 1970 as a time point, clamped to the range a time point holds.
    static platform::TimePoint timePointFromMilliseconds(double milliseconds);
};

}  // namespace orbis
