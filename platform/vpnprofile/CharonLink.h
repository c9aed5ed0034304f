#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform::vpnprofile {

// The application's one IKEv2 connection, as typed values. Every charon message about it is built
// from these by buildLoadConn() and friends; nothing a caller sends reaches charon as raw text.
struct ConnectionSettings {
    std::string serverAddress;                    // must parse as an IPv4 or IPv6 address
    std::string remoteIdentifier;                 // the gateway's IKE identity
    std::optional<std::string> localIdentifier;   // our IKE identity; none: our address
    std::string username;                         // the EAP identity
    std::string ikeProposal = "aes256gcm16-prfsha384-modp3072";
    std::string espProposal = "aes256-sha256";
    unsigned ikeLifetimeMinutes = 480;
    std::string trustRootPem;                     // the only CA the gateway's certificate may chain to
    bool udpEncapsulation = false;

    bool operator==(const ConnectionSettings&) const = default;
};

// Why the settings cannot go to charon; none when they can. Checks every value's form and length.
std::optional<std::string> validationError(const ConnectionSettings& settings);
bool isIpAddress(const std::string& text);

// What charon reported about the application's connection.
struct CharonEvent {
    // connectFailed: charon gave up establishing the connection that start() handed it (the
    // gateway refused or never answered); not sent for a start that stop() cut short.
    enum class Kind { ikeUpDown = 0, childUpDown = 1, ikeRekey = 2, childRekey = 3, linkLost = 4, connectFailed = 5 };
    CharonEvent(Kind kind = Kind::ikeUpDown, bool up = false, std::string reason = {})
        : kind(kind), up(up), reason(std::move(reason)) {}

    Kind kind = Kind::ikeUpDown;
    bool up = false;  // updown events: up or down; rekeys: true; linkLost, connectFailed: false
    // connectFailed only: the gateway's refusal by its name ("AUTHENTICATION_FAILED"), when it told
    // one; empty otherwise.
    std::string reason;
};
const char* toString(CharonEvent::Kind kind);

// A failed exchange with charon. `unreachable`: no answer (socket missing, closed, timed out);
// `refused`: charon rejected a configuration; `failed`: the connection could not be established.
class CharonError : public std::runtime_error {
public:
    enum class Kind { unreachable = 0, refused = 1, failed = 2 };
    CharonError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The operations the profile layer needs of charon, for the application's one connection. Calls
// block until charon has answered and throw CharonError; they may come from any thread, one at a
// time. Implemented directly over charon's VICI socket (ViciCharonLink) and through the privileged
// helper's relay (RelayCharonLink).
class CharonLink {
public:
    using EventHandler = std::function<void(const CharonEvent&)>;
    virtual ~CharonLink() = default;

    // load-conn: adds or replaces the connection.
    virtual void loadConnection(const ConnectionSettings& settings) = 0;
    // unload-conn: removing a connection charon does not have succeeds.
    virtual void unloadConnection() = 0;
    // load-shared (the EAP secret, owned by `username`), then initiate; returns once charon has
    // taken the initiate, without waiting for the gateway. The outcome arrives as events: the
    // child's up event once the tunnel runs, connectFailed (or an IKE down) when it could not be
    // established. Throws CharonError when charon refused the start at once. The password goes to
    // charon in that one message and is never written anywhere.
    virtual void start(const std::string& username, const std::string& password) = 0;
    // terminate, also of a start still connecting (cut short, no connectFailed); ending a
    // connection that is not up succeeds.
    virtual void stop() = 0;
    // Where charon's events about the connection go (on a thread of the link). Subscribes at once;
    // throws CharonError::unreachable when that fails.
    virtual void subscribe(EventHandler handler) = 0;
};

}  // namespace platform::vpnprofile
