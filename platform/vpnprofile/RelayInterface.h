#pragma once

#include <cstddef>
#include <string_view>

// The IKEv2 relay's selectors on the privileged helper's connection (see
// OvpnBridgeKit/HELPER_INTERFACE.md for the transport and the other selectors).
namespace platform::vpnprofile::relay {

// Application → helper; each answered with {} or an error.
inline constexpr const char* kLoadConnection = "ikev2LoadConnectionWithSettings:";
inline constexpr const char* kUnloadConnection = "ikev2UnloadConnection";
inline constexpr const char* kStart = "ikev2StartWithUsername:password:";
inline constexpr const char* kStop = "ikev2Stop";
// Helper → application, one-way: {"kind": int (CharonEvent::Kind), "up": 0 or 1, and for
// connectFailed an optional "reason"}.
inline constexpr const char* kEvent = "ikev2EventWithKind:up:";

namespace key {
inline constexpr const char* kServer = "server";
inline constexpr const char* kRemoteIdentifier = "remoteIdentifier";
inline constexpr const char* kLocalIdentifier = "localIdentifier";
inline constexpr const char* kUsername = "username";
inline constexpr const char* kIkeProposal = "ikeProposal";
inline constexpr const char* kEspProposal = "espProposal";
inline constexpr const char* kIkeLifetimeMinutes = "ikeLifetimeMinutes";
inline constexpr const char* kTrustRoot = "trustRoot";
inline constexpr const char* kUdpEncapsulation = "udpEncapsulation";
inline constexpr const char* kPassword = "password";
inline constexpr const char* kKind = "kind";
inline constexpr const char* kUp = "up";
inline constexpr const char* kReason = "reason";  // an event's, optional: the gateway's refusal
}  // namespace key

// The error domain of a charon failure; the domain code is CharonError::Kind.
inline constexpr const char* kCharonErrorDomain = "platform.vpnprofile.CharonError";
inline constexpr std::size_t kMaxPasswordLength = 1024;
inline constexpr std::size_t kMaxTrustRootLength = 16384;
inline constexpr std::size_t kMaxReasonLength = 64;

// An event's reason as the relay sends it: the name of the gateway's refusal, 1 to
// kMaxReasonLength characters of A-Z, 0-9 and '_'.
inline bool isPlainReason(std::string_view reason) {
    if (reason.empty() || reason.size() > kMaxReasonLength) return false;
    for (const char c : reason)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace platform::vpnprofile::relay
