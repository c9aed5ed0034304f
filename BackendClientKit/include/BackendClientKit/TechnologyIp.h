#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/Decoding.h"
#include "BackendClientKit/Location.h"

namespace BackendClientKit {

// One address of a technology, with where it is.
class TechnologyIp {
  public:
    std::optional<std::int64_t> id;       // "id"
    std::optional<std::string> address;   // "address"
    std::optional<std::int64_t> version;  // "version": IP version of the address
    std::shared_ptr<Location> location;   // "location"; null = empty

    TechnologyIp(std::optional<std::int64_t> id, std::optional<std::string> address,
                 std::optional<std::int64_t> version, std::shared_ptr<Location> location);
    explicit TechnologyIp(const Json& value);
    virtual ~TechnologyIp() = default;
    TechnologyIp(const TechnologyIp&) = default;
    TechnologyIp& operator=(const TechnologyIp&) = default;

    // Field by field; `location` compares by value.
    bool operator==(const TechnologyIp& other) const;
};

}  // namespace BackendClientKit
