#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/Message.h"
#include "ipc/PeerCredentials.h"

namespace platform::ipc {

class Connection;

// Answers one call. Calls with id 0 expect no answer: then both operations do nothing. Only the
// first answer is sent; later ones are ignored. An entry that never answers leaves the caller
// waiting, which some selectors use on purpose (a call answered only on failure).
class Responder {
public:
    Responder() = default;
    Responder(std::weak_ptr<Connection> connection, std::uint64_t id);

    void reply(nlohmann::json result = nlohmann::json::object()) const;
    void fail(RemoteError error) const;
    bool expectsReply() const { return id_ != 0; }

private:
    void answer(Message message) const;
    std::weak_ptr<Connection> connection_;
    std::uint64_t id_ = 0;
    std::shared_ptr<bool> answered_ = std::make_shared<bool>(false);
};

// One incoming call as a handler sees it.
struct Call {
    std::string selector;
    const nlohmann::json& args;
    const PeerCredentials& peer;
    std::shared_ptr<Connection> connection;
};

// What an entry needs of its caller. `check` runs before the handler on every call; a refusal is
// answered with notPermitted and the handler does not run.
struct Permission {
    std::string name;
    std::function<bool(const PeerCredentials&)> check;

    static Permission anyCaller() {
        return {"any caller", [](const PeerCredentials&) { return true; }};
    }
};

// The dispatch table of one exported interface: selector → (permission, handler). Anything not in
// the table is answered with unknownSelector. A handler that throws ArgumentError is answered with
// badArguments; any other exception becomes `failed` with its text.
class Interface {
public:
    using Handler = std::function<void(const Call&, const Responder&)>;

    explicit Interface(std::string name) : name_(std::move(name)) {}

    Interface& add(const std::string& selector, Permission permission, Handler handler);
    bool has(const std::string& selector) const { return entries_.count(selector) != 0; }
    const std::string& name() const { return name_; }

    void dispatch(const Call& call, const Responder& responder) const;

private:
    struct Entry {
        Permission permission;
        Handler handler;
    };
    std::string name_;
    std::map<std::string, Entry> entries_;
};

}  // namespace platform::ipc
