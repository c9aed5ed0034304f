#include "Core/DataUpdateManagers/ExpiresDateFormatter.h"

#include <chrono>
#include <memory>
#include <mutex>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace orbis {
namespace {

struct Formatter {
    std::mutex mutex;  // an ICU formatter is not safe for concurrent use
    std::unique_ptr<icu::SimpleDateFormat> format;
};

Formatter& formatter() {
    static Formatter* instance = [] {
        auto* f = new Formatter();  // lives for the process
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale("en_US_POSIX");
        auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("E, dd MMM yyyy HH:mm:ss zzz"),
                                                              locale, status);
        if (U_FAILURE(status)) return f;
        // The ISO 8601 calendar: Gregorian, weeks from Monday, the first week holding 4 days.
        auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), locale, status);
        if (U_FAILURE(status)) return f;
        calendar->setFirstDayOfWeek(UCAL_MONDAY);
        calendar->setMinimalDaysInFirstWeek(4);
        format->adoptCalendar(calendar.release());
        format->setTimeZone(*icu::TimeZone::getGMT());
        format->setLenient(false);
        f->format = std::move(format);
        return f;
    }();
    return *instance;
}

}  // namespace

std::optional<platform::TimePoint> ExpiresDateFormatter::parse(std::string_view text) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto& f = formatter();
    std::lock_guard lock(f.mutex);
    if (!f.format) return std::nullopt;
    icu::ParsePosition position(0);
    const UDate milliseconds = f.format->parse(unicode, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
    return timePointFromMilliseconds(milliseconds);
}

platform::TimePoint ExpiresDateFormatter::timePointFromMilliseconds(double milliseconds) {
    // A time point counts nanoseconds in 64 bits (about 1678 to 2262); converting a date outside
    // that range is undefined. Servers write "never" as a date in 9999, for example.
    // The last second at either end counts as the end, so that no rounding of the double can
    // carry a value past it.
    using Milliseconds = std::chrono::duration<double, std::milli>;
    constexpr auto latest = platform::TimePoint::max();
    constexpr auto earliest = platform::TimePoint::min();
    if (!(milliseconds < Milliseconds(latest.time_since_epoch()).count() - 1000)) return latest;
    if (!(milliseconds > Milliseconds(earliest.time_since_epoch()).count() + 1000)) return earliest;
    return platform::TimePoint(std::chrono::duration_cast<platform::Duration>(Milliseconds(milliseconds)));
}

}  // namespace orbis
