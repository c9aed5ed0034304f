#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"

namespace BackendClientKit {

// A service a member can subscribe to; the VPN service has the identifier "vpn".
class Service {
  public:
    std::optional<std::int64_t> id;         // "id"
    std::optional<std::int64_t> parentId;   // "parent_id"
    std::optional<std::string> name;        // "name"
    std::optional<std::string> identifier;  // "identifier"

    Service(std::optional<std::int64_t> id, std::optional<std::int64_t> parentId,
            std::optional<std::string> name, std::optional<std::string> identifier);
    explicit Service(const Json& value);
    virtual ~Service() = default;
    Service(const Service&) = default;
    Service& operator=(const Service&) = default;

    bool operator==(const Service& other) const;
};

}  // namespace BackendClientKit
