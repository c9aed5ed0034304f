#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace OvpnBridgeKit {

// The record of who holds the machine's tunnel, one for both of the helper's duties (the OpenVPN
// service and the IKEv2 relay): a tunnel of either kind belongs to the uid that started it, and
// while it exists no other uid may start one of either kind (root may). helper/main.cpp makes
// one and hands it to both.
//
// A duty claims the record before it starts a tunnel and settles the claim once its own state
// shows the start (or its failure); from then on the tunnel counts as long as the duty's liveness
// answer says it still exists, so a tunnel that ends by itself (openvpn exits, the gateway ends
// the IKE SA) frees the machine without a call here. Between claim and settle the claim counts
// whatever the duty's state says, so that two starts of different kinds cannot both pass.
// Liveness answers are asked under this record's lock: a duty must not claim, settle or ask here
// while it holds a lock its liveness answer takes.
class MachineTunnel {
public:
    enum class Kind { openvpn, ikev2 };
    // Whether the duty's tunnel (of the uid that last claimed it) still exists.
    using Liveness = std::function<bool()>;

    void setLiveness(Kind kind, Liveness liveness);
    // Whether `caller` may start a tunnel now: root always; anyone else when no tunnel of another
    // uid exists. Records nothing.
    bool mayStart(uid_t caller) const;
    // As mayStart, and when it may, records `caller` as the holder of `kind`'s tunnel, counted as
    // existing until settle().
    bool claim(Kind kind, uid_t caller);
    // The start `caller` claimed has been recorded in the duty's state (or has failed).
    void settle(Kind kind, uid_t caller);
    // The uid whose tunnel of `kind` exists, if one does.
    std::optional<uid_t> holder(Kind kind) const;

private:
    struct Entry {
        uid_t uid = 0;
        bool starting = false;
    };
    bool existsLocked(Kind kind, const Entry& entry) const;
    bool mayStartLocked(uid_t caller) const;

    mutable std::mutex mutex_;
    std::map<Kind, Entry> entries_;
    std::map<Kind, Liveness> liveness_;
};

}  // namespace OvpnBridgeKit
