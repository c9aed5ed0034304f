#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QuenmarkLogger/ZarnLogMessage.h"

namespace QuenmarkLogger {

// The parts of a message a line shows, as views (what the log writer has in hand: it formats
// straight from its queue's records, without building messages).
struct ZarnLogLine {
    std::string_view text;
    LogLevel level = LogLevel::info;
    std::string_view file;
    std::optional<std::string_view> function;
    unsigned line = 0;
    Timestamp timestamp;
    std::uint64_t threadID = 0;
    std::string_view threadName;
    std::string_view queueLabel;
    std::optional<std::string_view> bundleName;  // as shownBundleName() gives it
};

// Turns a message into the text of one log line (without the line end). Parts, in this order and
// joined by single blanks: date, [bundle] (not for the main bundle), [level], queue ("[main]" on the
// main queue, else the label bare), [file:line], function, ">", text.
class ZarnLogFormatter {
public:
    // Which parts a line shows; one bit per part.
    struct Options {
        std::uint8_t rawValue = 0;

        static const Options date;
        static const Options bundle;
        static const Options level;
        static const Options threadName;
        static const Options fileName;
        static const Options lineNumber;
        static const Options functionName;
        static const Options file;     // date, bundle, level, threadName: what the log file shows
        static const Options console;  // all seven

        constexpr bool contains(Options other) const { return (rawValue & other.rawValue) == other.rawValue; }
        friend constexpr Options operator|(Options a, Options b) {
            return Options{static_cast<std::uint8_t>(a.rawValue | b.rawValue)};
        }
        friend constexpr bool operator==(Options a, Options b) { return a.rawValue == b.rawValue; }
    };

    static constexpr const char* kDefaultDateFormat = "yyyy-MM-dd HH:mm:ss.SSS Z";

    explicit ZarnLogFormatter(Options outputOptions, std::string dateFormat = kDefaultDateFormat);

    Options outputOptions() const { return outputOptions_; }
    const std::string& dateFormat() const { return dateFormat_; }

    std::string format(const ZarnLogMessage& message) const;
    // Appends the line's text to `out` (no allocation beyond `out`'s own growth).
    void append(const ZarnLogLine& line, std::string& out) const;

private:
    Options outputOptions_;
    std::string dateFormat_;
};

inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::date{1};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::bundle{2};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::level{4};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::threadName{8};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::fileName{16};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::lineNumber{32};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::functionName{64};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::file{15};
inline constexpr ZarnLogFormatter::Options ZarnLogFormatter::Options::console{127};

}  // namespace QuenmarkLogger
