/*
 * Reads the main group of a desktop entry into a map and converts its values between their written
 * and their usable form. Text passes through two layers: value() undoes the string escapes, and
 * splitExec() then undoes the quoting of the Exec line. Writing runs the other way round,
 * quoteExecArgument() first and escapeValue() on its result. The map keeps values raw, so
 * unescaping happens at each lookup. read() only loads a file of bounded size and leaves the rest
 * to parse().
 */
#include "loginitem/DesktopEntry.h"

#include <fstream>

namespace platform::loginitem {

namespace {
constexpr std::string_view kMainGroup = "[Desktop Entry]";

// A carriage return is dropped at the end only, so a header ending in "\r\n" still equals
// kMainGroup.
std::string_view trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && (isSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// One pass from left to right, consuming escapes in pairs: the three characters \\n become a
// backslash and an "n", not a line break. Replacing one kind of escape after another would get
// this wrong.
std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A lone backslash at the very end has no partner and is kept.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[i + 1]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += raw[i]; out += raw[i + 1]; break;  // not an escape: kept as written
        }
        ++i;
    }
    return out;
}

// A whole argument that is a field code the launcher fills in (or a deprecated one): dropped,
// since the login item and the application's copies are started without files or addresses.
bool isFieldCode(const std::string& argument) {
    static const std::string codes = "fFuUdDnNickvm";
    // Only a two-character argument matches, so "%f" goes while "--file=%f" stays as it is.
    return argument.size() == 2 && argument[0] == '%' && codes.find(argument[1]) != std::string::npos;
}
}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Without a further line break `end` is npos and substr() takes the rest, so a last line
        // that is not terminated is read too.
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (sawMainGroup && inMainGroup) break;  // the main group is over; other groups are not ours
            inMainGroup = line == kMainGroup;
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        // The first "=" divides the line, so "Exec=app --a=b" has the key "Exec" and the value
        // "app --a=b".
        if (equals == std::string_view::npos || equals == 0) continue;  // a broken line
        const std::string key(trim(line.substr(0, equals)));
        // Reached by a line such as "\r=x": trim() leaves a leading carriage return, but the key
        // cut out of it trims to nothing.
        if (key.empty()) continue;
        // Blanks are trimmed while the value is still escaped, which is why a leading "\s"
        // survives and a plain leading blank does not.
        entry.values_.try_emplace(key, std::string(trim(line.substr(equals + 1))));
    }
    // A main group without a single key still counts as an entry.
    if (!sawMainGroup) return std::nullopt;
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[8192];
    // The last, shorter block sets the stream's fail state although it delivered bytes; gcount()
    // keeps that block from being lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so at most one buffer beyond the limit is ever held. A file of
        // exactly the limit passes.
        if (text.size() > kMaximumFileSize) return std::nullopt;
    }
    return parse(text);
}

std::optional<std::string> DesktopEntry::value(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return unescape(it->second);
}

// An absent key compares unequal to "true", and so does "True".
bool DesktopEntry::isTrue(const std::string& key) const { return value(key) == "true"; }

// Expects a value whose string escapes are already undone, as value() returns it. Quoted and
// unquoted pieces add to the same `current` until a blank outside quotes ends the argument.
std::optional<std::vector<std::string>> DesktopEntry::splitExec(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from `current` being empty, so that "" in quotes yields an empty argument while a
    // run of blanks yields none.
    bool inArgument = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument && !isFieldCode(current)) arguments.push_back(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == '"') {
            bool closed = false;
            // Leaves `i` on the closing quote; the outer loop then steps past it, and text that
            // follows directly joins the same argument.
            for (++i; i < exec.size(); ++i) {
                const char q = exec[i];
                if (q == '"') {
                    closed = true;
                    break;
                }
                // Inside double quotes a backslash escapes just these four characters; before
                // another one it is ordinary text, so "e\nf" keeps both the backslash and the "n".
                if (q == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    current += exec[++i];
                } else if (q == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                    current += exec[++i];
                } else {
                    current += q;
                }
            }
            if (!closed) return std::nullopt;
        } else if (c == '\'') {
            const auto close = exec.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // Text in single quotes is copied literally, with backslashes and percent signs
            // untouched.
            current.append(exec.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current += exec[++i];
        } else {
            current += c;
        }
    }
    // The last argument has no blank after it to end it.
    if (inArgument && !isFieldCode(current)) arguments.push_back(current);
    // A returned list thus has at least one element, and callers may take front() without asking.
    if (arguments.empty()) return std::nullopt;
    return arguments;
}

std::string DesktopEntry::quoteExecArgument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        // For example a$b 5% becomes "a\$b 5%%", quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

// Apply this after quoteExecArgument(), never before: the backslash that quoting puts before "$"
// is itself doubled here, so the file holds \\$ and value() gives \$ back to splitExec().
std::string DesktopEntry::escapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ': out += i == 0 ? "\\s" : " "; break;  // a leading space would be trimmed away
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace platform::loginitem
