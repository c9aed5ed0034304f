/*
 * Converts between a point in time and the fixed 19-character text "yyyy-MM-dd HH:mm:ss", with no
 * time zone applied, so both directions mean UTC. Parsing checks the shape, then the calendar and
 * clock ranges, and finally clamps to what a Date can hold. Formatting drops fractions of a
 * second.
 */
#include "BackendClientKit/ApiDateFormatter.h"

#include <chrono>
#include <cstdio>

namespace BackendClientKit {

std::string ApiDateFormatter::format(Date date) {
    using namespace std::chrono;
    // floor rounds towards the past, which keeps the time of day non-negative before 1970: -1 s
    // falls on day -1 and prints 1969-12-31 23:59:59.
    auto seconds = floor<std::chrono::seconds>(date);
    auto days = floor<std::chrono::days>(seconds);
    year_month_day ymd{days};
    hh_mm_ss<std::chrono::seconds> time{seconds - days};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<Date> ApiDateFormatter::parse(std::string_view text) {
    using namespace std::chrono;
    // yyyy-MM-dd HH:mm:ss
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    year_month_day ymd{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                       day{static_cast<unsigned>(number(8, 2))}};
    int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // ok() knows month lengths and leap years: 2023-02-29 is refused, 2024-02-29 accepted. Second
    // 60 is refused too.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // Counted in whole seconds first: years from 0000 to 9999 fit, while a Date (nanoseconds in 64
    // bits) ends in 2262 and begins in 1677. A date past either end counts as that end.
    const sys_seconds value = sys_days{ymd} + hours{hour} + minutes{minute} + std::chrono::seconds{second};
    // Both limits are rounded inwards, so whatever passes the two tests converts to nanoseconds
    // without overflow: 2262-04-11 23:47:16 converts, 23:47:17 gives Date::max().
    constexpr auto latest = floor<std::chrono::seconds>(Date::max());
    constexpr auto earliest = ceil<std::chrono::seconds>(Date::min());
    if (value > latest) return Date::max();
    if (value < earliest) return Date::min();
    return time_point_cast<Date::duration>(value);
}

}  // namespace BackendClientKit
