/*
 * Records which user holds each kind of tunnel and refuses a user other than root while a tunnel
 * of someone else exists. A start calls claim and later settle; after that the kind's liveness
 * callback decides whether the entry still counts.
 */
#include "OvpnBridgeKit/MachineTunnel.h"

namespace OvpnBridgeKit {

void MachineTunnel::setLiveness(Kind kind, Liveness liveness) {
    std::lock_guard lock(mutex_);
    liveness_[kind] = std::move(liveness);
}

// A claimed start counts before its callback can report it; a settled entry without a callback
// counts as gone.
bool MachineTunnel::existsLocked(Kind kind, const Entry& entry) const {
    if (entry.starting) return true;
    const auto it = liveness_.find(kind);
    return it != liveness_.end() && it->second && it->second();
}

bool MachineTunnel::mayStartLocked(uid_t caller) const {
    if (caller == 0) return true;
    for (const auto& [kind, entry] : entries_) {
        if (entry.uid != caller && existsLocked(kind, entry)) return false;
    }
    return true;
}

bool MachineTunnel::mayStart(uid_t caller) const {
    std::lock_guard lock(mutex_);
    return mayStartLocked(caller);
}

bool MachineTunnel::claim(Kind kind, uid_t caller) {
    std::lock_guard lock(mutex_);
    if (!mayStartLocked(caller)) return false;
    entries_[kind] = Entry{caller, true};
    return true;
}

// The uid check keeps a late call from settling another user's newer claim.
void MachineTunnel::settle(Kind kind, uid_t caller) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(kind);
    if (it != entries_.end() && it->second.uid == caller) it->second.starting = false;
}

std::optional<uid_t> MachineTunnel::holder(Kind kind) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(kind);
    if (it == entries_.end() || !existsLocked(kind, it->second)) return std::nullopt;
    return it->second.uid;
}

}  // namespace OvpnBridgeKit
