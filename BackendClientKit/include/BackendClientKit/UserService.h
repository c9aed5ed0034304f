#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "BackendClientKit/Decoding.h"
#include "BackendClientKit/Service.h"

namespace BackendClientKit {

// The member's subscription to one service, with its end time.
class UserService {
  public:
    std::optional<std::int64_t> id;       // "id"
    std::optional<Date> expiresAt;        // "expires_at", in the backend's date format
    std::optional<bool> ignoreExpiresAt;  // "ignore_expires_at"
    std::shared_ptr<Service> service;     // "service"; null = empty

    UserService(std::optional<std::int64_t> id, std::optional<Date> expiresAt,
                std::optional<bool> ignoreExpiresAt, std::shared_ptr<Service> service);
    explicit UserService(const Json& value);
    virtual ~UserService() = default;
    UserService(const UserService&) = default;
    UserService& operator=(const UserService&) = default;

    // Dates compare as points in time; `service` by value (both absent are equal).
    bool operator==(const UserService& other) const;
};

}  // namespace BackendClientKit
