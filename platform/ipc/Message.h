#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::ipc {

// Deepest nesting of arrays and objects a message may have; deeper ones are refused before they
// are parsed.
inline constexpr std::size_t kMaxNestingDepth = 32;

// Wire error codes (numeric on the wire, see PROTOCOL.md). Values never change meaning.
enum class ErrorCode : int {
    malformedMessage = 1,  // the peer's message did not decode
    unknownSelector = 2,   // no entry for the selector in the receiver's interface
    badArguments = 3,      // missing, unknown or mistyped argument
    notPermitted = 4,      // the caller lacks the permission the entry needs
    failed = 5,            // the operation ran and failed; `domain`/`domainCode` say how
    connectionClosed = 6,  // local only: the connection ended before the reply came
    notOperator = 7,       // the helper admits only root and its operators: the caller's uid is neither
    busy = 8,              // the caller's earlier call is still pending; this one was not run
};

// Maps a wire integer onto ErrorCode; none for values outside the table.
std::optional<ErrorCode> errorCodeFromInt(std::int64_t value);

// The error a call is answered with. For `failed` the operation's own error travels in
// `domain`, `domainCode` and `message` (the platform error object of the interface).
struct RemoteError {
    ErrorCode code = ErrorCode::failed;
    std::string message;
    std::string domain;
    std::int64_t domainCode = 0;

    bool operator==(const RemoteError&) const = default;
};

class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One decoded message. A call with id 0 expects no reply; a reply carries the id of its call and
// either a result (`args`) or an error. A reply with id 0 and an error is a refusal notice: the
// listening end refused the connection and says why before it closes it (Listener::Verdict).
struct Message {
    enum class Type { call, reply };
    Type type = Type::call;
    std::uint64_t id = 0;
    std::string selector;  // calls only
    nlohmann::json args = nlohmann::json::object();
    std::optional<RemoteError> error;  // replies only
};

// Strict decoding: only the documented keys, with their types; throws ProtocolError otherwise.
Message decodeMessage(std::string_view payload);
std::string encodeMessage(const Message& message);

// Reads a call's arguments by name and type; each getter throws ArgumentError, and finish()
// throws when the object held keys nobody asked for. Lengths are in bytes.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ArgumentReader {
public:
    explicit ArgumentReader(const nlohmann::json& args);

    std::string string(const std::string& key, std::size_t maxLength = 4096);
    std::optional<std::string> optionalString(const std::string& key, std::size_t maxLength = 4096);
    std::vector<std::string> stringList(const std::string& key, std::size_t maxCount, std::size_t maxLength);
    std::int64_t integer(const std::string& key);
    // Throws when a key was present that no getter asked for.
    void finish() const;

private:
    const nlohmann::json& lookup(const std::string& key);
    const nlohmann::json& args_;
    std::vector<std::string> seen_;
};

}  // namespace platform::ipc
