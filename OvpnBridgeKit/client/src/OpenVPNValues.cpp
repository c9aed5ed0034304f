/*
 * Converts protocols and status cases to and from text and integers, and keeps the current status
 * together with the observers it is announced to. Conversions from outside values give nullopt for
 * anything unknown. A new status is stored under mutex_ and announced after that lock is released,
 * so an observer can call status() from its callback; updateMutex_ spans the whole update and
 * keeps announcements in the order of the changes.
 */
#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"

namespace OvpnBridgeKit {

std::string toString(OpenVPNConnectionProtocol protocol) {
    return protocol == OpenVPNConnectionProtocol::tcp ? "tcp" : "udp";
}

// The match is exact: "TCP" gives nullopt.
std::optional<OpenVPNConnectionProtocol> protocolFromString(const std::string& text) {
    if (text == "tcp") return OpenVPNConnectionProtocol::tcp;
    if (text == "udp") return OpenVPNConnectionProtocol::udp;
    return std::nullopt;
}

// The inverse of toInt, so both must change together: 0 is tcp and 1 is udp.
std::optional<OpenVPNConnectionProtocol> protocolFromInt(std::int64_t value) {
    if (value == 0) return OpenVPNConnectionProtocol::tcp;
    if (value == 1) return OpenVPNConnectionProtocol::udp;
    return std::nullopt;
}

std::int64_t toInt(OpenVPNConnectionProtocol protocol) { return protocol == OpenVPNConnectionProtocol::tcp ? 0 : 1; }

int defaultPort(OpenVPNConnectionProtocol protocol) { return protocol == OpenVPNConnectionProtocol::tcp ? 8443 : 1194; }

bool OpenVPNManagerStatus::operator==(const OpenVPNManagerStatus& o) const {
    // Decides whether setStatus announces anything. Two invalid statuses are equal whatever else
    // they hold, and the error counts only when both are of kind error.
    if (kind != o.kind) return false;
    if (kind == Case::invalid) return true;
    if (serverIp != o.serverIp || tag != o.tag) return false;
    return kind != Case::error || error == o.error;
}

// These numbers must match the positions in the table of stateFromValue: disconnected is 4 here
// and table[4] there.
std::int64_t stateValue(OpenVPNManagerStatus::Case c) {
    using C = OpenVPNManagerStatus::Case;
    switch (c) {
        case C::invalid: return 0;
        case C::connected: return 1;
        case C::reasserting: return 2;
        case C::disconnecting: return 3;
        case C::disconnected: return 4;
        case C::error: return 5;
    }
    return 0;
}

std::optional<OpenVPNManagerStatus::Case> stateFromValue(std::int64_t value) {
    using C = OpenVPNManagerStatus::Case;
    static const C table[] = {C::invalid, C::connected, C::reasserting, C::disconnecting, C::disconnected, C::error};
    // Guards the index: -1 and 6 give nullopt instead of reading outside the six entries.
    if (value < 0 || value > 5) return std::nullopt;
    return table[value];
}

OpenVPNManagerStatus OpenVPNStatusManager::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void OpenVPNStatusManager::setStatus(const OpenVPNManagerStatus& status) {
    std::lock_guard update(updateMutex_);
    std::vector<std::shared_ptr<OpenVPNManagerStatusObserver>> plain;
    std::vector<std::shared_ptr<ObjCOpenVPNManagerStatusObserver>> objc;
    bool haveObjc = false;
    {
        std::lock_guard lock(mutex_);
        // A repeated report, such as disconnected twice for the same server and tag, ends here and
        // no observer is called.
        if (status_ == status) return;
        status_ = status;
        // Taken as shared pointers under the lock, so the observers stay alive while they are
        // called without it.
        plain = observers_.allObjects();
        if (objcObservers_) {
            haveObjc = true;
            objc = objcObservers_->allObjects();
        }
    }
    for (auto& o : plain) o->openVPNManagerStatusDidChange(status);
    if (haveObjc) {
        auto wrapper = std::make_shared<const ObjcOpenVPNManagerStatus>(status);
        for (auto& o : objc) o->openVPNManagerStatusDidChangeWithStatus(wrapper);
    }
}

void OpenVPNStatusManager::add(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer) { observers_.add(observer); }
void OpenVPNStatusManager::remove(const OpenVPNManagerStatusObserver* observer) { observers_.remove(observer); }

void OpenVPNStatusManager::addObjc(const std::shared_ptr<ObjCOpenVPNManagerStatusObserver>& observer) {
    std::lock_guard lock(mutex_);
    // The list is made at the first add, and removeObjc leaves it in place, so hasObjcObservers()
    // stays true after the last observer is removed.
    if (!objcObservers_) objcObservers_.emplace();
    objcObservers_->add(observer);
}

void OpenVPNStatusManager::removeObjc(const ObjCOpenVPNManagerStatusObserver* observer) {
    std::lock_guard lock(mutex_);
    if (objcObservers_) objcObservers_->remove(observer);
}

bool OpenVPNStatusManager::hasObjcObservers() const {
    std::lock_guard lock(mutex_);
    return objcObservers_.has_value();
}

}  // namespace OvpnBridgeKit
