/*
 * Turns lines from openvpn's management interface into typed commands and builds the lines that
 * answer its request for a name and password. parseOvpnCommand tells the kind of a line, and the
 * parse function of that kind then takes the fields out, or gives nullopt when the message is
 * incomplete. The functions work on their arguments alone and share no state.
 */
#include "OvpnBridgeKit/ManagementCommands.h"

#include <cctype>
#include <limits>
#include <vector>

namespace OvpnBridgeKit {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every position where `marker` starts, comparing without regard to ASCII case.
std::vector<std::size_t> findAllIgnoringCase(std::string_view text, std::string_view marker) {
    std::vector<std::size_t> out;
    if (text.size() < marker.size()) return out;
    for (std::size_t i = 0; i + marker.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < marker.size() && same; ++k) {
            same = std::tolower(static_cast<unsigned char>(text[i + k])) ==
                   std::tolower(static_cast<unsigned char>(marker[k]));
        }
        if (same) out.push_back(i);
    }
    return out;
}

// Returns the longest run of accepted characters from pos and leaves pos just behind it. The run
// may be empty and pos may reach the end, so callers check both before reading s[pos].
std::string_view spanWhile(std::string_view s, std::size_t& pos, bool (*accept)(char)) {
    std::size_t start = pos;
    while (pos < s.size() && accept(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

std::int64_t toInt64OrZero(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits) {
        const int d = c - '0';
        // Checked before multiplying, since signed overflow is undefined. For d = 8 the bound is
        // 922337203685477579, so a value of 922337203685477580 gives 0 instead of passing the
        // maximum by one.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return 0;
        value = value * 10 + d;
    }
    return value;
}

}  // namespace

OvpnCommand parseOvpnCommand(std::string_view line) {
    if (line.find(">STATE:") != std::string_view::npos) return OvpnCommand::state;
    if (line.find(">HOLD:") != std::string_view::npos) return OvpnCommand::hold;
    if (line.find(">PASSWORD:") != std::string_view::npos) return OvpnCommand::password;
    if (line.find(">BYTECOUNT:") != std::string_view::npos) return OvpnCommand::byteCount;
    return OvpnCommand::unknown;
}

std::optional<StateCommand> StateCommand::parse(std::string_view line) {
    static constexpr std::string_view marker = ">STATE:";
    for (std::size_t start : findAllIgnoringCase(line, marker)) {
        std::size_t pos = start + marker.size();
        StateCommand c;
        c.time = std::string(spanWhile(line, pos, isDigit));
        // A marker without the expected fields behind it is passed over, and the next one in the
        // line gets its turn.
        if (pos >= line.size() || line[pos] != ',') continue;
        ++pos;
        auto name = spanWhile(line, pos, [](char ch) { return ch != ','; });
        if (name.empty() || pos >= line.size()) continue;
        ++pos;
        c.description = std::string(spanWhile(line, pos, [](char ch) { return ch != ','; }));
        if (pos >= line.size()) continue;
        ++pos;
        auto ipChar = [](char ch) { return isDigit(ch) || ch == '.'; };
        c.localIp = std::string(spanWhile(line, pos, ipChar));
        if (pos >= line.size() || line[pos] != ',') continue;
        ++pos;
        c.remoteIp = std::string(spanWhile(line, pos, ipChar));
        if (name == "EXITING") {
            c.state = State::exiting;
        } else if (name == "RECONNECTING") {
            c.state = State::reconnecting;
        } else if (name == "CONNECTED") {
            c.state = State::connected;
        }
        return c;
    }
    return std::nullopt;
}

const char* toString(StateCommand::State state) {
    switch (state) {
        case StateCommand::State::exiting: return "exiting";
        case StateCommand::State::reconnecting: return "reconnecting";
        case StateCommand::State::connected: return "connected";
        case StateCommand::State::unknown: break;
    }
    return "unknown";
}

std::optional<PasswordCommand> PasswordCommand::parse(std::string_view line) {
    static constexpr std::string_view marker = ">PASSWORD:";
    auto starts = findAllIgnoringCase(line, marker);
    // At least one character must follow the marker.
    if (starts.empty() || starts.front() + marker.size() >= line.size()) return std::nullopt;
    std::string_view match = line.substr(starts.front());
    if (match.find("Verification Failed: 'Auth'") != std::string_view::npos) {
        return PasswordCommand{PasswordState::authError};
    }
    if (match.find("Need 'Auth' username/password") != std::string_view::npos) {
        return PasswordCommand{PasswordState::waitingForAuthData};
    }
    return std::nullopt;
}

std::optional<ByteCountCommand> ByteCountCommand::parse(std::string_view line) {
    static constexpr std::string_view marker = ">BYTECOUNT:";
    for (std::size_t start : findAllIgnoringCase(line, marker)) {
        std::size_t pos = start + marker.size();
        auto in = spanWhile(line, pos, isDigit);
        if (in.empty() || pos >= line.size() || line[pos] != ',') continue;
        ++pos;
        auto out = spanWhile(line, pos, isDigit);
        // The second number must reach the end of the line, so a line still carrying its CR or LF
        // is refused.
        if (out.empty() || pos != line.size()) continue;
        return ByteCountCommand{toInt64OrZero(in), toInt64OrZero(out)};
    }
    return std::nullopt;
}

// The value a"b\c becomes a\"b\\c, so a quote inside it cannot end the quoted argument early.
std::string escapeSpecialCharsInAuthData(std::string_view data) {
    std::string out;
    for (char c : data) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The escaping leaves CR, LF and NUL as they are, and a line break would start a second management
// command, so this check belongs before usernameLine and passwordLine. The length 3 keeps the NUL
// in the set.
bool isSafeAuthData(std::string_view data) {
    return data.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string usernameLine(std::string_view username) {
    return "username 'Auth' \"" + escapeSpecialCharsInAuthData(username) + "\"\r\n";
}

std::string passwordLine(std::string_view password) {
    return "password 'Auth' \"" + escapeSpecialCharsInAuthData(password) + "\"\r\n";
}

}  // namespace OvpnBridgeKit
