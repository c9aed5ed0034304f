#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace IkeTunnelKit {

// Why an IKEv2 connection or profile operation failed, as the library reports it in an `error`
// status. The numbers are the codes of the error objects handed to message-based clients.
enum class IKEv2VPNManagerError : std::int64_t {
    invalidConfiguration = 0,
    connectionFailed = 1,
    readWriteFailed = 2,
    unknown = 3,
};

// The domain of the error objects made from these cases.
inline constexpr const char* kIKEv2VPNManagerErrorDomain = "IkeTunnelKit.IKEv2VPNManagerError";

constexpr std::int64_t code(IKEv2VPNManagerError error) { return static_cast<std::int64_t>(error); }

std::string_view caseName(IKEv2VPNManagerError error);

// The kind of a failure from the profile layer's numeric VPN error code, whatever its domain:
// 1 (configuration invalid) gives invalidConfiguration, 3 (connection failed) connectionFailed,
// 5 (configuration read or write failed) readWriteFailed; every other code, and no error at all,
// give unknown.
IKEv2VPNManagerError errorFromVPNErrorCode(std::optional<std::int64_t> code);

}  // namespace IkeTunnelKit
