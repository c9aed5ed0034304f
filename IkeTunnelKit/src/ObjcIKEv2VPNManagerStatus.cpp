/*
 * Wraps one status for Objective-C observers, offering its case as a numbered state and its
 * optional data through plain accessors that read the wrapped value.
 */
#include "IkeTunnelKit/ObjcIKEv2VPNManagerStatus.h"

namespace IkeTunnelKit {

std::optional<ObjcIKEv2VPNManagerState> objcStateFromRawValue(std::int64_t raw) {
    // Checked before the cast so that a number such as -1 or 7 gives none instead of a value
    // outside the enum. The bounds must follow the enum if it grows.
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<ObjcIKEv2VPNManagerState>(raw);
}

ObjcIKEv2VPNManagerState ObjcIKEv2VPNManagerStatus::state() const {
    using C = IKEv2VPNManagerStatus::Case;
    using S = ObjcIKEv2VPNManagerState;
    // Translated case by case, so the two enums need not share numbering or order.
    switch (status_.kind()) {
        case C::invalid:
            return S::invalid;
        case C::connecting:
            return S::connecting;
        case C::connected:
            return S::connected;
        case C::reasserting:
            return S::reasserting;
        case C::disconnecting:
            return S::disconnecting;
        case C::disconnected:
            return S::disconnected;
        case C::error:
            return S::error;
    }
    return S::invalid;
}

std::optional<std::string> ObjcIKEv2VPNManagerStatus::serverIp() const {
    return status_.serverIp();
}

std::optional<std::string> ObjcIKEv2VPNManagerStatus::tag() const {
    return status_.tag();
}

std::optional<IKEv2VPNManagerStatus::Date> ObjcIKEv2VPNManagerStatus::connectedDate() const {
    return status_.connectedDate();
}

std::optional<ErrorObject> ObjcIKEv2VPNManagerStatus::error() const {
    // A status without a failure has no error object; otherwise the domain is fixed and only the
    // code varies.
    if (auto failure = status_.failure()) return ErrorObject{kIKEv2VPNManagerErrorDomain, code(*failure)};
    return std::nullopt;
}

}  // namespace IkeTunnelKit
