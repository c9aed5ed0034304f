#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::keychain {

// The keychain layer failed (no Secret Service, a locked collection the member declined to
// unlock, a D-Bus error). A missing item is not a failure: reads report it as none.
class KeychainFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opaque bytes that name one keychain item and can be resolved to its password later, in this or
// another process of the member (the IKEv2 path hands it on instead of the password itself).
using PersistentReference = std::vector<std::uint8_t>;

// What the keychain knows about one item besides its secret.
struct ItemAttributes {
    std::string service;
    std::string key;
    std::string label;
    PersistentReference persistentReference;
};

// Text items of one service name, addressed by key. Calls are synchronous and may come from any
// thread; an implementation adds no lock of its own beyond what its mechanism needs.
class Keychain {
public:
    virtual ~Keychain() = default;

    virtual const std::string& service() const = 0;

    // The item's text; none when there is no such item. Throws KeychainFailure.
    virtual std::optional<std::string> string(const std::string& key) = 0;
    // Creates or replaces the item. Throws KeychainFailure.
    virtual void set(const std::string& value, const std::string& key) = 0;
    // Removes the item; removing an item that does not exist succeeds. Throws KeychainFailure.
    virtual void remove(const std::string& key) = 0;
    // The item's attributes with its persistent reference; none when there is no such item.
    // Throws KeychainFailure.
    virtual std::optional<ItemAttributes> attributes(const std::string& key) = 0;

    // Keyed assignment: a value stores it, none removes the item. Never throws; false on failure.
    bool assign(const std::string& key, const std::optional<std::string>& value) noexcept;
};

}  // namespace platform::keychain
