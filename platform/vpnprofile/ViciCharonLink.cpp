#include "vpnprofile/ViciCharonLink.h"

#include <arpa/inet.h>

namespace platform::vpnprofile {
namespace {

bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::optional<std::string> checkText(const std::string& value, const char* what, std::size_t maxLength) {
    if (value.empty()) return std::string(what) + " is empty";
    if (value.size() > maxLength) return std::string(what) + " is too long";
    if (hasControlCharacter(value)) return std::string(what) + " holds control characters";
    return std::nullopt;
}

bool isProposal(const std::string& text) {
    if (text.empty() || text.size() > 255) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    }
    return true;
}

constexpr const char* kEvents[] = {"ike-updown", "child-updown", "ike-rekey", "child-rekey"};

}  // namespace

bool isIpAddress(const std::string& text) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::optional<std::string> validationError(const ConnectionSettings& s) {
    if (!isIpAddress(s.serverAddress)) return "the server is not an IP address";
    if (auto e = checkText(s.remoteIdentifier, "the remote identifier", 255)) return e;
    if (s.localIdentifier) {
        if (auto e = checkText(*s.localIdentifier, "the local identifier", 255)) return e;
    }
    if (auto e = checkText(s.username, "the user name", 255)) return e;
    if (!isProposal(s.ikeProposal) || !isProposal(s.espProposal)) return "a proposal is malformed";
    if (s.ikeLifetimeMinutes == 0 || s.ikeLifetimeMinutes > 24 * 60 * 7) return "the IKE lifetime is out of range";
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
    }
    return "unknown";
}

ViciCharonLink::ViciCharonLink(std::string socketPath, std::string connectionName)
    : socketPath_(std::move(socketPath)), name_(std::move(connectionName)) {}

ViciCharonLink::~ViciCharonLink() {
    closing_ = true;
    std::shared_ptr<vici::ViciSocket> events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    if (events) events->shutdown();
    if (reader_.joinable()) reader_.join();
}

vici::Message ViciCharonLink::buildLoadConn(const std::string& name, const ConnectionSettings& s) {
    vici::Message local;
    local.set("auth", "eap-mschapv2");
    local.set("eap_id", s.username);
    if (s.localIdentifier) local.set("id", *s.localIdentifier);

    vici::Message remote;
    remote.set("auth", "pubkey");
    remote.set("id", s.remoteIdentifier);
    remote.setList("cacerts", {s.trustRootPem});

    vici::Message child;
    child.setList("remote_ts", {"0.0.0.0/0", "::/0"});
    child.setList("esp_proposals", {s.espProposal});

    vici::Message children;
    children.setSection(name, std::move(child));

    vici::Message conn;
    conn.set("version", "2");
    conn.setList("remote_addrs", {s.serverAddress});
    conn.setList("proposals", {s.ikeProposal});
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
    m.set("id", name + "-eap");
    m.set("type", "EAP");
    m.set("data", password);
    m.setList("owners", {username});
    return m;
}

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

void ViciCharonLink::start(const std::string& username, const std::string& password) {
    auto shared = call("load-shared", buildLoadShared(name_, username, password));
    if (shared.text("success") != "yes") {
        throw CharonError(CharonError::Kind::refused, "charon refused the EAP secret: " + shared.text("errmsg"));
    }
    vici::Message initiate;
    initiate.set("child", name_);
    initiate.set("ike", name_);
    initiate.set("timeout", std::to_string(kInitiateTimeoutMs));
    initiate.set("init-limits", "no");
    auto answer = call("initiate", initiate, std::chrono::milliseconds(kInitiateTimeoutMs + 10000));
    if (answer.text("success") != "yes") {
        throw CharonError(CharonError::Kind::failed, "the tunnel was not established: " + answer.text("errmsg"));
    }
}

void ViciCharonLink::stop() {
    vici::Message terminate;
    terminate.set("ike", name_);
    terminate.set("timeout", "10000");
    auto answer = call("terminate", terminate, std::chrono::milliseconds(20000));
    const auto error = answer.text("errmsg");
    if (answer.text("success") != "yes" && error.find("no matching") == std::string::npos) {
        throw CharonError(CharonError::Kind::failed, "charon did not end the connection: " + error);
    }
    // The secret is only needed while the tunnel is being set up or runs.
    vici::Message unload;
    unload.set("id", name_ + "-eap");
    try {
        call("unload-shared", unload);
    } catch (const CharonError&) {
    }
}

void ViciCharonLink::deliver(const CharonEvent& event) {
    EventHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = handler_;
    }
    if (handler) handler(event);
}

void ViciCharonLink::subscribe(EventHandler handler) {
    std::lock_guard lock(mutex_);
    {
        std::lock_guard handlerLock(handlerMutex_);
        handler_ = std::move(handler);
    }
    if (events_ && readerRunning_->load()) return;
    if (reader_.joinable()) reader_.join();
    std::shared_ptr<vici::ViciSocket> socket;
    try {
        socket = std::make_shared<vici::ViciSocket>(socketPath_);
        for (const char* event : kEvents) {
            if (!socket->registerEvent(event)) {
                throw CharonError(CharonError::Kind::unreachable, std::string("charon does not offer the event ") + event);
            }
        }
    } catch (const vici::TransportError& e) {
        throw CharonError(CharonError::Kind::unreachable, e.what());
    }
    events_ = socket;
    readerRunning_->store(true);
    reader_ = std::thread([this, socket] { readEvents(socket); });
}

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
            event.up = event.kind == CharonEvent::Kind::ikeRekey || event.kind == CharonEvent::Kind::childRekey ||
                       packet.message.text("up") == "yes";
            deliver(event);
        }
    } catch (const vici::TransportError&) {
    }
    readerRunning_->store(false);
    if (!closing_) deliver({CharonEvent::Kind::linkLost, false});
}

}  // namespace platform::vpnprofile
