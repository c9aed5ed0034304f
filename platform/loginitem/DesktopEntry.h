#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::loginitem {

// The main group ("[Desktop Entry]") of a desktop entry file, read the way desktop sessions read
// them: comments and blank lines skipped, a line that is neither a group header nor "key=value"
// skipped too (one bad line does not hide the rest), the first occurrence of a key kept.
class DesktopEntry {
public:
    // Files beyond this size are not desktop entries anyone wrote by hand or by a tool.
    static constexpr std::size_t kMaximumFileSize = 1u << 20;

    // None when the text has no "[Desktop Entry]" group.
    static std::optional<DesktopEntry> parse(std::string_view text);
    // None when the file is missing, unreadable, larger than kMaximumFileSize or has no main group.
    static std::optional<DesktopEntry> read(const std::filesystem::path& file);

    // A string value with its escapes (\s \n \t \r \\) undone; none when the key is absent.
    std::optional<std::string> value(const std::string& key) const;
    // True exactly when the value is "true".
    bool isTrue(const std::string& key) const;

    // The Exec value split into arguments: double-quoted arguments with \" \` \$ \\ inside them,
    // "%%" as "%", standalone field codes (%f, %U, …) dropped. None when a quote is left open or
    // nothing remains.
    static std::optional<std::vector<std::string>> splitExec(std::string_view exec);

    // One argument for an Exec value, always quoted, so that splitExec() gives it back unchanged.
    static std::string quoteExecArgument(std::string_view argument);
    // A string value as it is written into the file (the inverse of the escapes value() undoes).
    static std::string escapeValue(std::string_view value);

private:
    std::map<std::string, std::string> values_;  // raw, still escaped
};

}  // namespace platform::loginitem
