/*
 * Turns a date pattern into text: the constructor parses the pattern once into a list of literal
 * and letter fields, and append() walks that list for each timestamp. The broken-down local time
 * is kept between calls, so consecutive timestamps within one second share a single conversion.
 * That cache is written without a lock, even though append() is const, so an instance must not be
 * used by two threads at once; dateFormatter() keeps a separate set per thread.
 */
#include "QuenmarkLogger/DateFormatter.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <memory>
#include <unordered_map>

namespace QuenmarkLogger {
namespace {

// Pads with zeros up to `width` but never cuts: 7 at width 2 gives 07, while 2024 at width 1 stays
// 2024. The sign does not count towards the width.
void appendNumber(std::string& out, long value, int width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto length = static_cast<int>(end - digits);
    if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

// Works on the absolute value so that hours and minutes share one sign: -12600 seconds is 210
// minutes, written -0330 or -03:30.
void appendOffset(std::string& out, long gmtoffSeconds, bool colon) {
    out += gmtoffSeconds < 0 ? '-' : '+';
    long minutes = (gmtoffSeconds < 0 ? -gmtoffSeconds : gmtoffSeconds) / 60;
    appendNumber(out, minutes / 60, 2);
    if (colon) out += ':';
    appendNumber(out, minutes % 60, 2);
}

}  // namespace

DateFormatter::DateFormatter(std::string dateFormat) : dateFormat_(std::move(dateFormat)) {
    const std::string& p = dateFormat_;
    std::size_t i = 0;
    // Letter 0 marks a literal field. Adjacent literals are merged, so append() has fewer fields
    // to walk.
    auto appendLiteral = [this](const std::string& text) {
        if (!fields_.empty() && fields_.back().letter == 0) {
            fields_.back().literal += text;
        } else {
            fields_.push_back({0, 0, text});
        }
    };
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\'') {
            // 'literal text'; a doubled quote stands for one quote, inside or outside.
            if (i + 1 < p.size() && p[i + 1] == '\'') {
                appendLiteral("'");
                i += 2;
                continue;
            }
            std::string text;
            ++i;
            // A quote that is never closed takes the rest of the pattern as literal text.
            while (i < p.size()) {
                if (p[i] == '\'') {
                    if (i + 1 < p.size() && p[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += p[i++];
            }
            appendLiteral(text);
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // A run of one letter is one field and its length becomes the width: HHmm gives H with
            // 2, then m with 2.
            int count = 0;
            while (i < p.size() && p[i] == c) {
                ++count;
                ++i;
            }
            fields_.push_back({c, count, {}});
        } else {
            appendLiteral(std::string(1, c));
            ++i;
        }
    }
}

std::string DateFormatter::string(Timestamp date) const {
    std::string out;
    out.reserve(dateFormat_.size() + 8);
    append(date, out);
    return out;
}

void DateFormatter::append(Timestamp date, std::string& out) const {
    using namespace std::chrono;
    const auto sinceEpoch = date.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    // The cast truncates towards zero: -0.25 s becomes 0, is corrected to -1, and leaves
    // 750,000,000 ns, so the fraction is never negative.
    if (secs > sinceEpoch) secs -= seconds(1);  // floor for times before 1970
    const auto nanos = duration_cast<nanoseconds>(sinceEpoch - secs).count();
    if (!cached_ || cachedSecond_ != secs.count()) {
        const std::time_t t = static_cast<std::time_t>(secs.count());
        cachedTm_ = std::tm{};
        ::localtime_r(&t, &cachedTm_);
        cachedSecond_ = secs.count();
        cached_ = true;
    }
    const std::tm& tm = cachedTm_;

    for (const Field& f : fields_) {
        switch (f.letter) {
            case 0: out += f.literal; break;
            case 'y':
                if (f.count == 2) {
                    appendNumber(out, (tm.tm_year + 1900) % 100, 2);
                } else {
                    appendNumber(out, tm.tm_year + 1900, f.count);
                }
                break;
            // Months are numeric at any count: MMM in March gives 003, not a name.
            case 'M': appendNumber(out, tm.tm_mon + 1, f.count); break;
            case 'd': appendNumber(out, tm.tm_mday, f.count); break;
            case 'H': appendNumber(out, tm.tm_hour, f.count); break;
            // Twelve-hour clock: hours 0 and 12 both show 12, and 13 shows 1.
            case 'h': appendNumber(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, f.count); break;
            case 'm': appendNumber(out, tm.tm_min, f.count); break;
            case 's': appendNumber(out, tm.tm_sec, f.count); break;
            case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
            case 'S': {
                // Fractions are truncated, never rounded up into the next second.
                char digits[9];
                long long rest = nanos;
                // Filled from the right to keep leading zeros: 45,000,000 ns becomes 045000000, so
                // SSS shows 045.
                for (int i = 8; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
                if (f.count <= 9) {
                    out.append(digits, static_cast<std::size_t>(f.count));
                } else {
                    out.append(digits, 9);
                    out.append(static_cast<std::size_t>(f.count - 9), '0');
                }
                break;
            }
            case 'Z': appendOffset(out, tm.tm_gmtoff, f.count >= 5); break;
            default: out.append(static_cast<std::size_t>(f.count), f.letter); break;  // a letter this formatter does not know
        }
    }
}

// The reference stays valid until the calling thread ends, as nothing is evicted and the
// unique_ptr keeps each formatter in place when the map rehashes. It must not be handed to another
// thread.
const DateFormatter& DateFormatter::dateFormatter(const std::string& dateFormat) {
    thread_local std::unordered_map<std::string, std::unique_ptr<DateFormatter>> formatters;
    auto it = formatters.find(dateFormat);
    if (it == formatters.end()) it = formatters.emplace(dateFormat, std::make_unique<DateFormatter>(dateFormat)).first;
    return *it->second;
}

}  // namespace QuenmarkLogger
