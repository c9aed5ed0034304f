#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

// A member with an identifier and a user name.
class User {
  public:
    std::optional<std::int64_t> id;       // "id"
    std::optional<std::string> username;  // "username"

    User(std::optional<std::int64_t> id, std::optional<std::string> username);
    explicit User(const Json& value);
    virtual ~User() = default;
    User(const User&) = default;
    User& operator=(const User&) = default;

    bool operator==(const User& other) const;
};

}  // namespace BackendClientKit
