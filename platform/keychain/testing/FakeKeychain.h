#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "keychain/Keychain.h"

namespace platform::keychain::testing {

// An in-memory keychain for one service name. Records every call ("string:key", "set:key",
// "remove:key", "attributes:key") and fails the calls whose kind is set in `failing`.
class FakeKeychain final : public Keychain {
public:
    explicit FakeKeychain(std::string service = "test.service") : service_(std::move(service)) {}

    const std::string& service() const override { return service_; }
    std::optional<std::string> string(const std::string& key) override;
    void set(const std::string& value, const std::string& key) override;
    void remove(const std::string& key) override;
    std::optional<ItemAttributes> attributes(const std::string& key) override;

    std::map<std::string, std::string> items;
    std::vector<std::string> calls;
    // Call kinds that throw KeychainFailure: "string", "set", "remove", "attributes".
    std::vector<std::string> failing;

private:
    void record(const std::string& kind, const std::string& key);
    std::string service_;
    std::mutex mutex_;
};

}  // namespace platform::keychain::testing
