#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/Decoding.h"
#include "BackendClientKit/TechnologyIp.h"

namespace BackendClientKit {

// One VPN technology of a bundle. The client acts on the identifiers of ServerProtocol; any other
// identifier is kept as it came.
class Technology {
  public:
    std::optional<std::string> identifier;                          // "identifier"
    std::optional<std::string> hostname;                            // "hostname"
    std::optional<std::vector<std::shared_ptr<TechnologyIp>>> ips;  // "ips"

    Technology(std::optional<std::string> identifier, std::optional<std::string> hostname,
               std::optional<std::vector<std::shared_ptr<TechnologyIp>>> ips);
    explicit Technology(const Json& value);
    virtual ~Technology() = default;
    Technology(const Technology&) = default;
    Technology& operator=(const Technology&) = default;

    // Field by field; lists compare element by element in order, an empty list differs from none.
    bool operator==(const Technology& other) const;
};

}  // namespace BackendClientKit
