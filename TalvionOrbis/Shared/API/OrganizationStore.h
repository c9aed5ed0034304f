#pragma once

#include <optional>
#include <string>

namespace orbis {

// Where the sign-in reads the organization the member chose.
class OrganizationStore {
  public:
    virtual ~OrganizationStore() = default;
    // The text stored as "organizationId"; none when absent.
    virtual std::optional<std::string> organizationId() const = 0;
};

}  // namespace orbis
