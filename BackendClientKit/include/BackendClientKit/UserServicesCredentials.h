/*
 * A plain value type whose fields may each be empty, built from separate values or from JSON and
 * compared field by field.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

// The login of the member's VPN service.
class UserServicesCredentials {
  public:
    std::optional<std::int64_t> id;       // "id"
    std::optional<std::string> username;  // "username"
    std::optional<std::string> password;  // "password"

    UserServicesCredentials(std::optional<std::int64_t> id, std::optional<std::string> username,
                            std::optional<std::string> password);
    explicit UserServicesCredentials(const Json& value);
    virtual ~UserServicesCredentials() = default;
    // With the destructor and copies declared, no move is generated, so moving an object copies
    // its strings.
    UserServicesCredentials(const UserServicesCredentials&) = default;
    UserServicesCredentials& operator=(const UserServicesCredentials&) = default;

    // The password counts too: a changed password alone makes two objects unequal.
    bool operator==(const UserServicesCredentials& other) const;
};

}  // namespace BackendClientKit
