/*
 * Drives charon over its VICI socket for one named connection. Plain commands open a socket each,
 * while an initiate and the event stream hold long-lived sockets with a thread of their own.
 * start() loads the secret, launches the initiate thread and returns at charon's first word; what
 * happens later reaches the subscriber through deliver(), as do the events from the reader thread.
 * stop() terminates the SA, ends the attempt and removes the secret. attemptMutex_ guards the
 * current attempt, handlerMutex_ the handler and mutex_ the event socket, and the destructor joins
 * both threads.
 */
#include "vpnprofile/ViciCharonLink.h"

#include "vpnprofile/RelayInterface.h"

#include <arpa/inet.h>

#include <condition_variable>

namespace platform::vpnprofile {
namespace {

// The unsigned char matters: bytes of UTF-8 text from 0x80 up would be negative as signed char and
// count as control characters.
bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Returns the complaint, or none when the text is acceptable. The length is counted in bytes.
std::optional<std::string> checkText(const std::string& value, const char* what, std::size_t maxLength) {
    if (value.empty()) return std::string(what) + " is empty";
    if (value.size() > maxLength) return std::string(what) + " is too long";
    if (hasControlCharacter(value)) return std::string(what) + " holds control characters";
    return std::nullopt;
}

// Takes one proposal such as aes256-sha256-modp2048. Commas, spaces and capitals are refused, so
// the value cannot grow into a list.
bool isProposal(const std::string& text) {
    if (text.empty() || text.size() > 255) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    }
    return true;
}

constexpr const char* kEvents[] = {"ike-updown", "child-updown", "ike-rekey", "child-rekey"};
constexpr const char* kRelayNameInfix = "-uid";
constexpr const char* kSecretSuffix = "-eap";

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// For uid 501 this gives kConnectionName followed by "-uid501". isOurConnectionName() must go on
// recognising this form, or endLeftovers() would pass over such connections.
std::string relayConnectionName(uid_t owner) {
    return std::string(kConnectionName) + kRelayNameInfix + std::to_string(owner);
}

// Accepts the base name, optionally followed by "-uid" and digits, optionally followed by "-eap".
// For base plus "-uid501-eap", the base goes first, then "-eap", then "-uid", and "501" is all
// digits: ours. Base plus "-uid" alone fails on the empty number, and base plus "-uid5x" on the
// letter.
bool isOurConnectionName(const std::string& name) {
    std::string_view rest = name;
    const std::string_view base = kConnectionName;
    if (!rest.starts_with(base)) return false;
    rest.remove_prefix(base.size());
    if (rest.ends_with(kSecretSuffix)) rest.remove_suffix(std::string_view(kSecretSuffix).size());
    if (rest.empty()) return true;
    if (!rest.starts_with(kRelayNameInfix)) return false;
    rest.remove_prefix(std::string_view(kRelayNameInfix).size());
    return allDigits(rest);
}

// One start's initiate, on its own VICI connection, until charon reports how it ended.
struct ViciCharonLink::Attempt {
    // Used by the attempt's thread for the request and by retireAttempt() to shut it down from
    // outside.
    std::shared_ptr<vici::ViciSocket> socket;
    std::thread thread;
    // Set when the attempt is ended on purpose; its thread then delivers no outcome.
    std::atomic<bool> stopped{false};
    // charon has answered the initiate (or the link to it broke): how the start ended is known.
    std::atomic<bool> answered{false};
    // Guards handedOver and refused, which start() waits for.
    std::mutex mutex;
    std::condition_variable cv;
    bool handedOver = false;
    std::optional<CharonError> refused;

    // The first word of charon about the initiate: it has begun (none) or refused it (an error).
    // False when that was already told.
    bool tell(std::optional<CharonError> error) {
        // The return value decides who reports a failure: true means start() is still to be told
        // and will throw it, false that it was told earlier and the failure must go out as an
        // event.
        std::lock_guard lock(mutex);
        if (handedOver) return false;
        handedOver = true;
        refused = std::move(error);
        cv.notify_all();
        return true;
    }
};

// Sixteen bytes hold the larger of the two results, an IPv6 address. inet_pton takes numeric
// addresses only, so a host name fails.
bool isIpAddress(const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Returns the first complaint, or none. It runs before any message is built, so charon never sees
// settings that fail here.
std::optional<std::string> validationError(const ConnectionSettings& s) {
    if (!isIpAddress(s.serverAddress)) return "the server is not an IP address";
    if (auto e = checkText(s.remoteIdentifier, "the remote identifier", 255)) return e;
    if (s.localIdentifier) {
        if (auto e = checkText(*s.localIdentifier, "the local identifier", 255)) return e;
    }
    if (auto e = checkText(s.username, "the user name", 255)) return e;
    if (!isProposal(s.ikeProposal) || !isProposal(s.espProposal)) return "a proposal is malformed";
    // The upper limit is 24 * 60 * 7 = 10080 minutes, one week. Zero is refused as well.
    if (s.ikeLifetimeMinutes == 0 || s.ikeLifetimeMinutes > 24 * 60 * 7) return "the IKE lifetime is out of range";
    // rfind with position 0 tests just the start of the text, so here the PEM header must come
    // first, without leading white space.
    if (s.trustRootPem.size() > 16384 || s.trustRootPem.rfind("-----BEGIN CERTIFICATE-----", 0) != 0) {
        return "the trust root is not a PEM certificate";
    }
    return std::nullopt;
}

const char* toString(CharonEvent::Kind kind) {
    switch (kind) {
        case CharonEvent::Kind::ikeUpDown:
            return "ike-updown";
        case CharonEvent::Kind::childUpDown:
            return "child-updown";
        case CharonEvent::Kind::ikeRekey:
            return "ike-rekey";
        case CharonEvent::Kind::childRekey:
            return "child-rekey";
        case CharonEvent::Kind::linkLost:
            return "link-lost";
        case CharonEvent::Kind::connectFailed:
            return "connect-failed";
    }
    return "unknown";
}

ViciCharonLink::ViciCharonLink(std::string socketPath, std::string connectionName)
    : socketPath_(std::move(socketPath)), name_(std::move(connectionName)) {}

// closing_ is set first so that neither thread reports the shutdown as a lost link or a failed
// start. Shutting the event socket down wakes the reader from its blocking next(); without it the
// join would not end. Both threads use `this`, so they must be joined before the members go.
ViciCharonLink::~ViciCharonLink() {
    closing_ = true;
    retireAttempt();
    std::shared_ptr<vici::ViciSocket> events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    if (events) events->shutdown();
    if (reader_.joinable()) reader_.join();
}

// Builds the nested load-conn message: the connection's section holds local, remote and children.
// The child carries the same name as the connection, which start() relies on when it names both in
// the initiate.
vici::Message ViciCharonLink::buildLoadConn(const std::string& name, const ConnectionSettings& s) {
    vici::Message local;
    local.set("auth", "eap-mschapv2");
    // The same user name is the owner of the secret in buildLoadShared(); that is how charon finds
    // the password for this identity.
    local.set("eap_id", s.username);
    if (s.localIdentifier) local.set("id", *s.localIdentifier);

    vici::Message remote;
    remote.set("auth", "pubkey");
    remote.set("id", s.remoteIdentifier);
    remote.setList("cacerts", {s.trustRootPem});

    vici::Message child;
    // All IPv4 and IPv6 destinations are asked for, so the whole traffic goes into the tunnel.
    child.setList("remote_ts", {"0.0.0.0/0", "::/0"});
    child.setList("esp_proposals", {s.espProposal});

    vici::Message children;
    children.setSection(name, std::move(child));

    vici::Message conn;
    conn.set("version", "2");
    conn.setList("remote_addrs", {s.serverAddress});
    conn.setList("proposals", {s.ikeProposal});
    // The lifetime is a rekey time with a unit: 240 becomes "240m".
    conn.set("rekey_time", std::to_string(s.ikeLifetimeMinutes) + "m");
    conn.setList("vips", {"0.0.0.0"});
    conn.set("encap", s.udpEncapsulation ? "yes" : "no");
    conn.setSection("local", std::move(local));
    conn.setSection("remote", std::move(remote));
    conn.setSection("children", std::move(children));

    vici::Message message;
    message.setSection(name, std::move(conn));
    return message;
}

vici::Message ViciCharonLink::buildLoadShared(const std::string& name, const std::string& username,
                                              const std::string& password) {
    vici::Message m;
    // The secret gets an id of its own so that stop() and endLeftovers() can unload it by name.
    m.set("id", name + kSecretSuffix);
    m.set("type", "EAP");
    m.set("data", password);
    m.setList("owners", {username});
    return m;
}

// One request on a fresh socket, so it cannot mix with the events or a pending initiate. Transport
// trouble becomes `unreachable`; a refusal by charon is an ordinary answer, whose "success" the
// caller has to read.
vici::Message ViciCharonLink::call(const std::string& command, const vici::Message& message,
                                   std::chrono::milliseconds timeout) {
    try {
        vici::ViciSocket socket(socketPath_);
        return socket.request(command, message, {}, timeout);
    } catch (const vici::TransportError& e) {
        throw CharonError(CharonError::Kind::unreachable, e.what());
    }
}

void ViciCharonLink::loadConnection(const ConnectionSettings& settings) {
    if (auto error = validationError(settings)) throw CharonError(CharonError::Kind::refused, *error);
    auto answer = call("load-conn", buildLoadConn(name_, settings));
    if (answer.text("success") != "yes") {
        throw CharonError(CharonError::Kind::refused, "charon refused the connection: " + answer.text("errmsg"));
    }
}

void ViciCharonLink::unloadConnection() {
    vici::Message m;
    m.set("name", name_);
    auto answer = call("unload-conn", m);
    // charon answers "connection '…' not found" for a connection it does not have: that is done too.
    if (answer.text("success") != "yes" && answer.text("errmsg").find("not found") == std::string::npos) {
        throw CharonError(CharonError::Kind::refused, "charon did not unload the connection: " + answer.text("errmsg"));
    }
}

// Ends the current attempt, if there is one, and returns once its thread is gone. It joins that
// thread, so it must not be called on it.
void ViciCharonLink::retireAttempt() {
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(attemptMutex_);
        // Taken out under the lock but joined outside it: a handler running on the attempt's
        // thread may ask isStarting(), which needs attemptMutex_.
        attempt = std::move(attempt_);
    }
    if (!attempt) return;
    attempt->stopped = true;
    // The request has no deadline, so shutting the socket down is what ends it.
    attempt->socket->shutdown();
    if (attempt->thread.joinable()) attempt->thread.join();
}

// Returns once charon has begun the initiate, not when the tunnel is up. A failure before that is
// thrown; a later one arrives as connectFailed. Any earlier attempt is ended first, so at most one
// runs.
void ViciCharonLink::start(const std::string& username, const std::string& password) {
    retireAttempt();
    auto shared = call("load-shared", buildLoadShared(name_, username, password));
    if (shared.text("success") != "yes") {
        throw CharonError(CharonError::Kind::refused, "charon refused the EAP secret: " + shared.text("errmsg"));
    }
    auto attempt = std::make_shared<Attempt>();
    try {
        // No deadline on this connection: charon answers the initiate when the attempt has ended.
        attempt->socket = std::make_shared<vici::ViciSocket>(socketPath_, std::chrono::milliseconds(0));
        // charon sends its log lines during an initiate just to connections registered for them;
        // the first line is what tells start() that the work has begun.
        if (!attempt->socket->registerEvent("control-log")) {
            throw CharonError(CharonError::Kind::unreachable, "charon does not offer the event control-log");
        }
    } catch (const vici::TransportError& e) {
        throw CharonError(CharonError::Kind::unreachable, e.what());
    }
    vici::Message initiate;
    initiate.set("child", name_);
    initiate.set("ike", name_);
    initiate.set("timeout", "0");  // charon answers once the attempt has ended, however long it takes
    initiate.set("init-limits", "no");
    // Level 1: its first line says that the IKE_SA exists, and the gateway's refusal is told there.
    initiate.set("loglevel", "1");
    // The thread holds the attempt through its own shared pointer, and `this` stays valid because
    // the destructor joins it through retireAttempt().
    attempt->thread = std::thread([this, attempt, initiate] {
        std::optional<CharonEvent> outcome;
        std::optional<std::string> refusal;
        try {
            auto answer = attempt->socket->request("initiate", initiate, [&](const vici::Packet& packet) {
                // The first refusal found is kept; later log lines do not replace it.
                if (!refusal && packet.name == "control-log") refusal = gatewayRefusal(packet.message.text("msg"));
                // Every packet calls this, but just the first has an effect: it wakes start() with
                // no error.
                attempt->tell(std::nullopt);
            });
            std::string why = "the tunnel was not established: " + answer.text("errmsg");
            if (refusal) why += "; the gateway refused (" + *refusal + ")";
            if (answer.text("success") == "yes") {
                // Covers a success without any packet before it; otherwise start() would wait
                // until its timeout.
                attempt->tell(std::nullopt);
                // The answer comes once the child is up; charon's own event follows.
                outcome = CharonEvent{CharonEvent::Kind::childUpDown, true};
            } else if (!attempt->tell(CharonError(CharonError::Kind::failed, why))) {
                // tell() returned false, so start() has already returned and an event is the one
                // way left to report this.
                outcome = CharonEvent{CharonEvent::Kind::connectFailed, false, refusal.value_or("")};
            }
        } catch (const vici::TransportError& e) {
            if (!attempt->tell(CharonError(CharonError::Kind::unreachable, e.what()))) {
                outcome = CharonEvent{CharonEvent::Kind::connectFailed, false};
            }
        }
        // Set before the event goes out, so a handler that asks isStarting() no longer counts this
        // attempt.
        attempt->answered = true;
        // An outcome caused by stop(), a newer start() or the destructor is dropped.
        if (outcome && !attempt->stopped && !closing_) deliver(*outcome);
    });
    {
        std::lock_guard lock(attemptMutex_);
        attempt_ = attempt;
    }
    // Waits for the first word, from a packet, the final answer or a broken link, whichever comes
    // first.
    std::unique_lock lock(attempt->mutex);
    if (!attempt->cv.wait_for(lock, kHandOverTimeout, [&] { return attempt->handedOver; })) {
        // Unlocked before the join: the thread may be about to enter tell(), which needs this
        // mutex, and the join would then hang.
        lock.unlock();
        retireAttempt();
        throw CharonError(CharonError::Kind::unreachable, "charon did not begin the initiate");
    }
    if (attempt->refused) {
        // The error is copied while the lock is held, then the lock is released for the same
        // reason as above.
        const CharonError error = *attempt->refused;
        lock.unlock();
        retireAttempt();
        throw error;
    }
}

std::optional<std::string> ViciCharonLink::gatewayRefusal(const std::string& logLine) {
    // The gateway's word, by its name: a notify it sent ("received AUTHENTICATION_FAILED notify
    // error"), or the error of its EAP-MSCHAPv2 failure packet ("EAP-MS-CHAPv2 failed with error
    // ERROR_AUTHENTICATION_FAILURE: '…'").
    static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
        {"received ", " notify error"},
        {"EAP-MS-CHAPv2 failed with error ", ":"},
    };
    // For "received AUTHENTICATION_FAILED notify error", "received " ends at 9 and " notify error"
    // begins at 30, so the 21 characters between them are the name. A name that is not plain
    // capitals, digits and underscores is passed over and the next form is tried.
    for (const auto& [before, after] : kForms) {
        const auto at = logLine.find(before);
        if (at == std::string::npos) continue;
        const auto start = at + before.size();
        const auto end = logLine.find(after, start);
        if (end == std::string::npos) continue;
        const std::string name = logLine.substr(start, end - start);
        if (relay::isPlainReason(name)) return name;
    }
    return std::nullopt;
}

// Ends the SA, then the attempt, then the secret. Nothing left to terminate counts as success, so
// it can be called when no tunnel runs. If terminating fails it throws before the last two steps,
// and the secret stays loaded.
void ViciCharonLink::stop() {
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(attemptMutex_);
        attempt = attempt_;
    }
    // A start still connecting is cut short: its end is the stop's, not a failure to report.
    if (attempt) attempt->stopped = true;
    vici::Message terminate;
    terminate.set("ike", name_);
    // charon is given 10 seconds and the socket waits 20, so charon's own answer about a timeout
    // can still arrive.
    terminate.set("timeout", "10000");
    auto answer = call("terminate", terminate, std::chrono::milliseconds(20000));
    const auto error = answer.text("errmsg");
    if (answer.text("success") != "yes" && error.find("no matching") == std::string::npos) {
        throw CharonError(CharonError::Kind::failed, "charon did not end the connection: " + error);
    }
    // After the terminate, so charon ends the SA itself before the initiate's connection is
    // closed.
    retireAttempt();
    // The secret is only needed while the tunnel is being set up or runs.
    vici::Message unload;
    unload.set("id", name_ + kSecretSuffix);
    // The tunnel is already down here, so a secret that cannot be unloaded does not turn the stop
    // into a failure.
    try {
        call("unload-shared", unload);
    } catch (const CharonError&) {
    }
}

// True from the moment start() has stored the attempt until charon answers the initiate or the
// attempt is stopped. hasSecurityAssociation() tells about the time after that.
bool ViciCharonLink::isStarting() {
    std::lock_guard lock(attemptMutex_);
    return attempt_ && !attempt_->stopped && !attempt_->answered;
}

// Asks charon anew on each call instead of keeping a state. Throws `unreachable` when charon
// cannot be asked, so false really means that it listed no live SA of this name.
bool ViciCharonLink::hasSecurityAssociation() {
    bool found = false;
    try {
        vici::ViciSocket socket(socketPath_);
        // charon sends the SAs as list-sa events while the request runs, so the event must be
        // registered before it.
        if (!socket.registerEvent("list-sa")) throw CharonError(CharonError::Kind::unreachable, "charon does not list SAs");
        vici::Message filter;
        filter.set("ike", name_);
        socket.request("list-sas", filter, [&](const vici::Packet& p) {
            const auto* sa = p.name == "list-sa" ? p.message.section(name_) : nullptr;
            // One that is being deleted is gone already.
            if (sa && sa->text("state") != "DELETING" && sa->text("state") != "DESTROYING") found = true;
        });
    } catch (const vici::TransportError& e) {
        throw CharonError(CharonError::Kind::unreachable, e.what());
    }
    return found;
}

// Ends whatever carries one of our names, for any uid, and returns a line for each item. SAs go
// first, then the connections, then the secrets, so nothing is removed from under a running
// tunnel. A transport failure ends the pass with an exception, and the lines gathered so far are
// lost.
std::vector<std::string> ViciCharonLink::endLeftovers(const std::string& socketPath) {
    std::vector<std::string> ended;
    try {
        vici::ViciSocket socket(socketPath);
        if (!socket.registerEvent("list-sa")) throw CharonError(CharonError::Kind::unreachable, "charon does not list SAs");
        // The names are gathered first, because the terminate requests use the same socket and
        // must wait until the list is complete.
        std::vector<std::string> sas;
        socket.request("list-sas", {}, [&](const vici::Packet& p) {
            if (p.name != "list-sa") return;
            for (const auto& entry : p.message.entries()) {
                if (entry.kind == vici::Message::Entry::Kind::section && isOurConnectionName(entry.key)) {
                    sas.push_back(entry.key);
                }
            }
        });
        for (const auto& name : sas) {
            vici::Message terminate;
            terminate.set("ike", name);
            // As in stop(), the socket waits longer (15 seconds) than charon may take (5 seconds).
            terminate.set("timeout", "5000");
            socket.request("terminate", terminate, {}, std::chrono::milliseconds(15000));
            ended.push_back("SA " + name);
        }
        const auto conns = socket.request("get-conns");
        if (const auto* names = conns.list("conns")) {
            for (const auto& name : *names) {
                if (!isOurConnectionName(name)) continue;
                vici::Message unload;
                unload.set("name", name);
                socket.request("unload-conn", unload);
                ended.push_back("connection " + name);
            }
        }
        const auto secrets = socket.request("get-shared");
        if (const auto* ids = secrets.list("keys")) {
            for (const auto& id : *ids) {
                // isOurConnectionName() also accepts names without the suffix, so the suffix is
                // required separately for a secret.
                if (!isOurConnectionName(id) || !std::string_view(id).ends_with(kSecretSuffix)) continue;
                vici::Message unload;
                unload.set("id", id);
                socket.request("unload-shared", unload);
                ended.push_back("secret " + id);
            }
        }
    } catch (const vici::TransportError& e) {
        throw CharonError(CharonError::Kind::unreachable, e.what());
    }
    return ended;
}

// Runs on the reader's or the attempt's thread. The handler is copied and called without
// handlerMutex_, so a slow handler does not hold up anyone who replaces it.
void ViciCharonLink::deliver(const CharonEvent& event) {
    EventHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = handler_;
    }
    if (handler) handler(event);
}

// Replaces the handler and makes sure that a reader thread runs. While one runs, a further call
// swaps just the handler; after a lost link it opens a new socket. When that throws, the new
// handler stays set.
void ViciCharonLink::subscribe(EventHandler handler) {
    std::lock_guard lock(mutex_);
    {
        std::lock_guard handlerLock(handlerMutex_);
        handler_ = std::move(handler);
    }
    if (events_ && readerRunning_->load()) return;
    // A reader that has ended is still joinable, and assigning a new thread over it would
    // terminate the process.
    if (reader_.joinable()) reader_.join();
    std::shared_ptr<vici::ViciSocket> socket;
    try {
        socket = std::make_shared<vici::ViciSocket>(socketPath_);
        // Registered before the reader starts, since the replies come on the same socket and
        // next() would take them.
        for (const char* event : kEvents) {
            if (!socket->registerEvent(event)) {
                throw CharonError(CharonError::Kind::unreachable, std::string("charon does not offer the event ") + event);
            }
        }
    } catch (const vici::TransportError& e) {
        throw CharonError(CharonError::Kind::unreachable, e.what());
    }
    events_ = socket;
    // Set before the thread exists; set afterwards, it could overwrite the false of a reader that
    // ended at once.
    readerRunning_->store(true);
    reader_ = std::thread([this, socket] { readEvents(socket); });
}

// Turns charon's packets into CharonEvents until the socket breaks or the destructor shuts it
// down; the TransportError from next() is the normal way out of the loop.
void ViciCharonLink::readEvents(std::shared_ptr<vici::ViciSocket> socket) {
    try {
        for (;;) {
            auto packet = socket->next();
            if (packet.type != vici::PacketType::event) continue;
            CharonEvent event;
            if (packet.name == "ike-updown") {
                event.kind = CharonEvent::Kind::ikeUpDown;
            } else if (packet.name == "child-updown") {
                event.kind = CharonEvent::Kind::childUpDown;
            } else if (packet.name == "ike-rekey") {
                event.kind = CharonEvent::Kind::ikeRekey;
            } else if (packet.name == "child-rekey") {
                event.kind = CharonEvent::Kind::childRekey;
            } else {
                continue;
            }
            // Only the application's connection: the IKE_SA's section carries its name.
            if (!packet.message.section(name_)) continue;
            // A rekey replaces keys of an SA that goes on running, so it counts as up without
            // looking at "up".
            event.up = event.kind == CharonEvent::Kind::ikeRekey || event.kind == CharonEvent::Kind::childRekey ||
                       packet.message.text("up") == "yes";
            deliver(event);
        }
    } catch (const vici::TransportError&) {
    }
    // Cleared before linkLost goes out, so that a subscribe() after the loss opens a new socket
    // instead of trusting the dead one.
    readerRunning_->store(false);
    if (!closing_) deliver({CharonEvent::Kind::linkLost, false});
}

}  // namespace platform::vpnprofile
