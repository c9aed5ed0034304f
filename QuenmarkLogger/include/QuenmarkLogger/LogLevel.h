#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace QuenmarkLogger {

// The severity of one message: one bit each. Other raw values can be formed with a cast and are
// handled by every function below (a flag with several bits, or none of the five).
enum class LogFlag : std::size_t {
    error = 1,
    warning = 2,
    info = 4,
    debug = 8,
    verbose = 16,
};

// A threshold: the set bits are the flags that pass. Seven values have a name; any other value is
// valid too and is reported by its number (see description()).
class LogLevel {
public:
    using RawValue = std::size_t;

    constexpr LogLevel() = default;
    constexpr explicit LogLevel(RawValue rawValue) : rawValue_(rawValue) {}

    static const LogLevel off;      // 0
    static const LogLevel error;    // 1
    static const LogLevel warning;  // 3
    static const LogLevel info;     // 7
    static const LogLevel debug;    // 15
    static const LogLevel verbose;  // 31
    static const LogLevel all;      // every bit set

    // The smallest level that lets `flag` pass, decided by the lowest of the five flag bits that is
    // set; a value with none of them set gives `all`.
    static constexpr LogLevel ceilLogFlag(LogFlag flag);

    constexpr RawValue rawValue() const { return rawValue_; }
    constexpr bool allows(LogFlag flag) const { return (rawValue_ & static_cast<RawValue>(flag)) != 0; }

    // "Off", "Error", "Warning", "Info", "Debug", "Verbose", "All"; none for any other value.
    std::optional<std::string_view> name() const;
    // The name; a value without one is described as "Custom (<value>)" instead of ending the process.
    std::string description() const;

    // The file and console levels of every bundle that has no configuration of its own. Setting a
    // value different from the current one writes one Info line through the library's own logger.
    static LogLevel defaultFileZarnLogLevel();
    static void setDefaultFileZarnLogLevel(LogLevel level);
    static LogLevel defaultConsoleZarnLogLevel();
    static void setDefaultConsoleZarnLogLevel(LogLevel level);

    friend constexpr bool operator==(LogLevel a, LogLevel b) { return a.rawValue_ == b.rawValue_; }

private:
    RawValue rawValue_ = 0;
};

inline constexpr LogLevel LogLevel::off{0};
inline constexpr LogLevel LogLevel::error{1};
inline constexpr LogLevel LogLevel::warning{3};
inline constexpr LogLevel LogLevel::info{7};
inline constexpr LogLevel LogLevel::debug{15};
inline constexpr LogLevel LogLevel::verbose{31};
inline constexpr LogLevel LogLevel::all{~LogLevel::RawValue{0}};

constexpr LogLevel LogLevel::ceilLogFlag(LogFlag flag) {
    const auto raw = static_cast<RawValue>(flag);
    if (raw & 1) return error;
    if (raw & 2) return warning;
    if (raw & 4) return info;
    if (raw & 8) return debug;
    if (raw & 16) return verbose;
    return all;
}

}  // namespace QuenmarkLogger
