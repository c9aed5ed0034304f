#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "IkeTunnelKit/IKEv2VPNManagerStatus.h"

namespace IkeTunnelKit {

// The status's case as a number, for callers that read plain values.
enum class ObjcIKEv2VPNManagerState : std::int64_t {
    invalid = 0,
    connecting = 1,
    connected = 2,
    reasserting = 3,
    disconnecting = 4,
    disconnected = 5,
    error = 6,
};

// 0 to 6 give that state; anything else none.
std::optional<ObjcIKEv2VPNManagerState> objcStateFromRawValue(std::int64_t raw);

// An error as a plain object: the domain kIKEv2VPNManagerErrorDomain and the case number.
struct ErrorObject {
    std::string domain;
    std::int64_t code = 0;
    bool operator==(const ErrorObject&) const = default;
};

// A status as plain values: the state number, the server address and tag (none for invalid),
// the connected date (connected only) and the error object (error only).
class ObjcIKEv2VPNManagerStatus {
  public:
    explicit ObjcIKEv2VPNManagerStatus(IKEv2VPNManagerStatus status) : status_(std::move(status)) {}

    ObjcIKEv2VPNManagerState state() const;
    std::optional<std::string> serverIp() const;
    std::optional<std::string> tag() const;
    std::optional<IKEv2VPNManagerStatus::Date> connectedDate() const;
    std::optional<ErrorObject> error() const;
    const IKEv2VPNManagerStatus& status() const { return status_; }

  private:
    IKEv2VPNManagerStatus status_;
};

}  // namespace IkeTunnelKit
