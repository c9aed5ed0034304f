#include "systemconfiguration/testing/InMemoryDynamicStore.h"

namespace platform::systemconfiguration::testing {

std::optional<Dictionary> InMemoryDynamicStore::copyValue(const std::string& key) {
    calls.push_back({"copy", key});
    auto it = values.find(key);
    if (it == values.end() || !it->second.is_object()) return std::nullopt;
    return it->second;
}

bool InMemoryDynamicStore::setValue(const std::string& key, const Dictionary& value) {
    calls.push_back({"set", key});
    if (failingSets.count(key) != 0 || !value.is_object()) return false;
    values[key] = value;
    return true;
}

bool InMemoryDynamicStore::removeValue(const std::string& key) {
    calls.push_back({"remove", key});
    if (failingRemoves.count(key) != 0) return false;
    values.erase(key);
    return true;
}

std::vector<std::string> InMemoryDynamicStore::keysOf(const std::string& operation) const {
    std::vector<std::string> keys;
    for (const auto& c : calls) {
        if (c.operation == operation) keys.push_back(c.key);
    }
    return keys;
}

}  // namespace platform::systemconfiguration::testing
