#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OvpnBridgeKit {

// The kind of one line from openvpn's management interface: the first of the markers ">STATE:",
// ">HOLD:", ">PASSWORD:", ">BYTECOUNT:" that the line contains anywhere (exact case).
enum class OvpnCommand : int { unknown = 0, hold = 1, state = 2, password = 3, byteCount = 4 };

OvpnCommand parseOvpnCommand(std::string_view line);

// ">STATE:<time>,<name>,<description>,<tunnel address>,<server address>,..." — the name is
// compared exactly; addresses keep only their leading digits and dots (an IPv6 field yields its
// leading digits only, possibly nothing). The marker itself is found ignoring case.
struct StateCommand {
    enum class State : int { unknown = 0, exiting = 1, reconnecting = 2, connected = 3 };
    std::string time;
    State state = State::unknown;
    std::string description;
    std::string localIp;
    std::string remoteIp;

    static std::optional<StateCommand> parse(std::string_view line);
};
const char* toString(StateCommand::State state);

// ">PASSWORD:..." — a credential request ("Need 'Auth' username/password") or a rejection
// ("Verification Failed: 'Auth'"); anything else builds nothing.
struct PasswordCommand {
    enum class PasswordState : int { waitingForAuthData = 0, authError = 1 };
    PasswordState state = PasswordState::waitingForAuthData;

    static std::optional<PasswordCommand> parse(std::string_view line);
};

// ">BYTECOUNT:<in>,<out>" up to the end of the line; a total that does not fit a signed 64-bit
// integer counts as 0.
struct ByteCountCommand {
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;

    static std::optional<ByteCountCommand> parse(std::string_view line);
};

// Backslashes doubled first, then every double quote preceded by a backslash.
std::string escapeSpecialCharsInAuthData(std::string_view data);
// True when the text can travel on one management line (no CR, LF or NUL).
bool isSafeAuthData(std::string_view data);
// "username 'Auth' \"<escaped>\"\r\n" and "password 'Auth' \"<escaped>\"\r\n".
std::string usernameLine(std::string_view username);
std::string passwordLine(std::string_view password);

}  // namespace OvpnBridgeKit
