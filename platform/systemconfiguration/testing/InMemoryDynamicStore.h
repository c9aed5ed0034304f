#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "systemconfiguration/DynamicStore.h"

namespace platform::systemconfiguration::testing {

// A dynamic store in memory for tests: keeps every value, records every call in order, and fails
// the calls a test asks it to fail (the value then stays as it was). setMultiple() records each key
// as a "set" or "remove" call and counts as one write; it follows the store's contract: the global
// DNS goes first when it carries no owner (a withdrawal), last when it does, and every other key
// of the change is written together or not at all.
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
    bool setMultiple(const std::map<std::string, Dictionary>& keysToSet,
                     const std::vector<std::string>& keysToRemove) override;

    // Direct access for arranging and checking, not recorded.
    std::map<std::string, Dictionary> values;
    std::vector<Call> calls;
    // Keys whose set or remove fails.
    std::set<std::string> failingSets;
    std::set<std::string> failingRemoves;
    // Writes of the store: one per successful setValue, setMultiple, or removeValue of a present key.
    int writes = 0;

    // The calls of one operation, in order.
    std::vector<std::string> keysOf(const std::string& operation) const;
};

}  // namespace platform::systemconfiguration::testing
