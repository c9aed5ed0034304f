#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace BackendClientKit {

// One secret item of the platform's protected store, named by a service and an account. The
// keychain-backed implementation lives with the platform's keychain facility; tests use
// BackendClientKit::testing::InMemorySecureTokenStore.
class SecureTokenStore {
  public:
    virtual ~SecureTokenStore() = default;
    // The item's data; none when there is no item or it cannot be read.
    virtual std::optional<std::vector<std::uint8_t>> read(const std::string& service,
                                                          const std::string& account) = 0;
    // Creates or replaces the item; false when it could not be stored.
    virtual bool write(const std::string& service, const std::string& account,
                       const std::vector<std::uint8_t>& data) = 0;
    // Removes the item; true also when there was none.
    virtual bool remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace BackendClientKit
