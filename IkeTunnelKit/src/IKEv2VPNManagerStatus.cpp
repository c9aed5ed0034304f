/*
 * Builds the status values that the facade hands to observers and maps profile error codes to the
 * library's own errors. Each factory takes just the data its case carries, so a connection date
 * exists only on a connected status and a failure only on an error status. The caseName functions
 * give the fixed text of each case.
 */
#include "IkeTunnelKit/IKEv2VPNManagerStatus.h"

namespace IkeTunnelKit {

std::string_view caseName(IKEv2VPNManagerError error) {
    switch (error) {
        case IKEv2VPNManagerError::invalidConfiguration: return "invalidConfiguration";
        case IKEv2VPNManagerError::connectionFailed: return "connectionFailed";
        case IKEv2VPNManagerError::readWriteFailed: return "readWriteFailed";
        case IKEv2VPNManagerError::unknown: return "unknown";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers that check
    // enum switches can point out a case added later.
    return "unknown";
}

// Judges by the number alone, whatever the error's domain: a code from the server certificate
// check goes through the same table. Codes 1, 3 and 5 have a case of their own; 2, 4, 6, any other
// number and a missing code all give unknown.
IKEv2VPNManagerError errorFromVPNErrorCode(std::optional<std::int64_t> code) {
    if (!code) return IKEv2VPNManagerError::unknown;
    switch (*code) {
        case 1: return IKEv2VPNManagerError::invalidConfiguration;
        case 3: return IKEv2VPNManagerError::connectionFailed;
        case 5: return IKEv2VPNManagerError::readWriteFailed;
        default: return IKEv2VPNManagerError::unknown;
    }
}

IKEv2VPNManagerStatus IKEv2VPNManagerStatus::disconnected(std::optional<std::string> serverIp,
                                                          std::optional<std::string> tag) {
    return {Case::disconnected, std::move(serverIp), std::move(tag)};
}

IKEv2VPNManagerStatus IKEv2VPNManagerStatus::connecting(std::optional<std::string> serverIp,
                                                        std::optional<std::string> tag) {
    return {Case::connecting, std::move(serverIp), std::move(tag)};
}

IKEv2VPNManagerStatus IKEv2VPNManagerStatus::connected(std::optional<std::string> serverIp,
                                                       std::optional<std::string> tag,
                                                       std::optional<Date> connectedDate) {
    IKEv2VPNManagerStatus status{Case::connected, std::move(serverIp), std::move(tag)};
    // Set after construction because the constructor call takes only the case, address and tag.
    // The date may be none even though the status is connected.
    status.connectedDate_ = connectedDate;
    return status;
}

IKEv2VPNManagerStatus IKEv2VPNManagerStatus::reasserting(std::optional<std::string> serverIp,
                                                         std::optional<std::string> tag) {
    return {Case::reasserting, std::move(serverIp), std::move(tag)};
}

IKEv2VPNManagerStatus IKEv2VPNManagerStatus::disconnecting(std::optional<std::string> serverIp,
                                                           std::optional<std::string> tag) {
    return {Case::disconnecting, std::move(serverIp), std::move(tag)};
}

IKEv2VPNManagerStatus IKEv2VPNManagerStatus::error(std::optional<std::string> serverIp, std::optional<std::string> tag,
                                                   IKEv2VPNManagerError error) {
    IKEv2VPNManagerStatus status{Case::error, std::move(serverIp), std::move(tag)};
    // The Objective-C mirror builds its error object from this field, so a status made by the
    // other factories yields no error there.
    status.failure_ = error;
    return status;
}

std::string_view caseName(IKEv2VPNManagerStatus::Case kind) {
    using C = IKEv2VPNManagerStatus::Case;
    switch (kind) {
        case C::disconnected: return "disconnected";
        case C::connecting: return "connecting";
        case C::connected: return "connected";
        case C::reasserting: return "reasserting";
        case C::disconnecting: return "disconnecting";
        case C::error: return "error";
        case C::invalid: return "invalid";
    }
    return "invalid";
}

}  // namespace IkeTunnelKit
