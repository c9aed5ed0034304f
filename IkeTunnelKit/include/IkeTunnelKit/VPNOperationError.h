#pragma once

#include <cstdint>
#include <string>

namespace IkeTunnelKit {

// The error a profile operation fails with: the profile layer's own (domain "NEVPNErrorDomain",
// its VPN error codes 1 to 6), or the server certificate check's (ServerValidationOperation's
// domain, the check's case numbers). Callers look only at `code`, whatever the domain; the
// description is for log lines and never holds a secret.
struct VPNOperationError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;

    bool operator==(const VPNOperationError&) const = default;
};

}  // namespace IkeTunnelKit
