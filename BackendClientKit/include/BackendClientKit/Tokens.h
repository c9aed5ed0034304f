#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

// The credentials of a signed-in member. The client builds them with an empty userId from its
// stored items and from sign-in answers.
class Tokens {
  public:
    std::optional<std::int64_t> userId;       // "user_id"
    std::optional<std::string> token;         // "token": the access token
    std::optional<std::string> refreshToken;  // "renew_token"

    Tokens(std::optional<std::int64_t> userId, std::optional<std::string> token,
           std::optional<std::string> refreshToken);
    explicit Tokens(const Json& value);
    virtual ~Tokens() = default;
    Tokens(const Tokens&) = default;
    Tokens& operator=(const Tokens&) = default;

    // The keys "user_id", "token", "renew_token" in this order, each only when the field holds a
    // value (an empty field writes no key, never null).
    virtual nlohmann::ordered_json encode() const;

    bool operator==(const Tokens& other) const;
};

}  // namespace BackendClientKit
