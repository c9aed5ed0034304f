#pragma once

#include <cstdint>
#include <string>

namespace OvpnBridgeKit {

// A platform error object as it crosses the helper connection: domain, code and message (the
// "user information" of the platform's error objects is reduced to its localized description).
struct ErrorObject {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    bool operator==(const ErrorObject&) const = default;
};

}  // namespace OvpnBridgeKit
