#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "QuenmarkLogger/ZarnLogMessage.h"

namespace QuenmarkLogger {

// Formats points in time by a date pattern of the usual letters, with POSIX (en_US_POSIX) digits
// and names, in the system's time zone:
//   yyyy year, yy two-digit year, MM / M month, dd / d day, HH / H hour 0-23, hh / h hour 1-12,
//   mm / m minute, ss / s second, S… fraction of a second (one digit per letter), a AM/PM,
//   Z / ZZ / ZZZ offset as +hhmm, ZZZZZ offset as +hh:mm, 'text' literal text ('' a quote).
// Other characters are copied. Formatting keeps no state, but one instance is meant for one thread:
// `dateFormatter(dateFormat)` hands out the calling thread's own instance for a pattern.
class DateFormatter {
public:
    explicit DateFormatter(std::string dateFormat);

    const std::string& dateFormat() const { return dateFormat_; }
    std::string string(Timestamp date) const;
    // Appends the text to `out`: no allocation beyond `out`'s own growth, and the calendar fields
    // are worked out (localtime_r, which locks the time zone) once per second of `date`.
    void append(Timestamp date, std::string& out) const;

    // The calling thread's formatter for `dateFormat`, made on first request and kept per thread.
    static const DateFormatter& dateFormatter(const std::string& dateFormat);

private:
    struct Field {
        char letter;  // 0 for literal text
        int count;
        std::string literal;
    };
    std::string dateFormat_;
    std::vector<Field> fields_;
    // The broken-down time of the last second formatted (one instance per thread, see above).
    mutable long long cachedSecond_ = 0;
    mutable bool cached_ = false;
    mutable std::tm cachedTm_{};
};

}  // namespace QuenmarkLogger
