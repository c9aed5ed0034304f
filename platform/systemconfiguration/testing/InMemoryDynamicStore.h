#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "systemconfiguration/DynamicStore.h"

namespace platform::systemconfiguration::testing {

// A dynamic store in memory for tests: keeps every value, records every call in order, and fails
// the calls a test asks it to fail (the value then stays as it was).
class InMemoryDynamicStore final : public DynamicStore {
  public:
    struct Call {
        std::string operation;  // "copy", "set" or "remove"
        std::string key;
        bool operator==(const Call&) const = default;
    };

    std::optional<Dictionary> copyValue(const std::string& key) override;
    bool setValue(const std::string& key, const Dictionary& value) override;
    bool removeValue(const std::string& key) override;

    // Direct access for arranging and checking, not recorded.
    std::map<std::string, Dictionary> values;
    std::vector<Call> calls;
    // Keys whose set or remove fails.
    std::set<std::string> failingSets;
    std::set<std::string> failingRemoves;

    // The calls of one operation, in order.
    std::vector<std::string> keysOf(const std::string& operation) const;
};

}  // namespace platform::systemconfiguration::testing
