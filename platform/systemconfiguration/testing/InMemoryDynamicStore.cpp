/*
 * Keeps the dynamic store's values in a map, for tests, and logs each operation in `calls` before
 * deciding whether it succeeds. Keys listed in `failingSets` and `failingRemoves` make the
 * matching operation fail. setMultiple follows the order of a real change: a DNS withdrawal first,
 * the other keys together, and an owner's DNS override last.
 */
#include "systemconfiguration/testing/InMemoryDynamicStore.h"

#include <algorithm>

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
    ++writes;
    return true;
}

bool InMemoryDynamicStore::removeValue(const std::string& key) {
    calls.push_back({"remove", key});
    if (failingRemoves.count(key) != 0) return false;
    // Removing a missing key succeeds but does not count as a write.
    if (values.erase(key) != 0) ++writes;
    return true;
}

bool InMemoryDynamicStore::setMultiple(const std::map<std::string, Dictionary>& keysToSet,
                                       const std::vector<std::string>& keysToRemove) {
    // Any entry that is true counts as an owner here; its name is not checked.
    auto hasOwner = [](const Dictionary& value) {
        if (!value.contains("MetaData") || !value["MetaData"].is_object()) return false;
        for (const auto& [owner, flag] : value["MetaData"].items()) {
            if (flag == true) return true;
        }
        return false;
    };
    // Ordinary keys are changed in this copy, so one failing key leaves all of them as they were.
    std::map<std::string, Dictionary> staged = values;
    bool ok = true;
    std::optional<Dictionary> override;  // the global DNS to apply last
    auto global = keysToSet.find(kGlobalDnsKey);
    if (global != keysToSet.end() && hasOwner(global->second)) override = global->second;
    const bool withdraws = !override && (global != keysToSet.end() ||
                                         std::find(keysToRemove.begin(), keysToRemove.end(), kGlobalDnsKey) !=
                                             keysToRemove.end());
    // The withdrawal goes straight into `values` and stays there even if a later key fails.
    if (withdraws) {
        if (global != keysToSet.end()) {
            calls.push_back({"set", kGlobalDnsKey});
            if (failingSets.count(kGlobalDnsKey) != 0) return false;
            values[kGlobalDnsKey] = global->second;
        } else {
            calls.push_back({"remove", kGlobalDnsKey});
            if (failingRemoves.count(kGlobalDnsKey) != 0) return false;
            values.erase(kGlobalDnsKey);
        }
        // The copy was taken before the withdrawal; without a fresh one the final move would bring
        // the old DNS value back.
        staged = values;
    }
    for (const auto& key : keysToRemove) {
        if (key == kGlobalDnsKey || keysToSet.count(key) != 0) continue;
        calls.push_back({"remove", key});
        // A failure only clears `ok`, so the remaining keys are still logged.
        ok = ok && failingRemoves.count(key) == 0;
        staged.erase(key);
    }
    for (const auto& [key, value] : keysToSet) {
        if (key == kGlobalDnsKey) continue;
        calls.push_back({"set", key});
        ok = ok && failingSets.count(key) == 0 && value.is_object();
        staged[key] = value;
    }
    if (!ok) return false;
    values = std::move(staged);
    // The batch counts as one write however many keys it holds.
    ++writes;
    if (!override) return true;
    calls.push_back({"set", kGlobalDnsKey});
    // A failure here leaves the other keys stored, so a test can see a saved change whose override
    // was not applied.
    if (failingSets.count(kGlobalDnsKey) != 0) return false;
    values[kGlobalDnsKey] = *override;
    return true;
}

// Keys come back in call order, repeats included.
std::vector<std::string> InMemoryDynamicStore::keysOf(const std::string& operation) const {
    std::vector<std::string> keys;
    for (const auto& c : calls) {
        if (c.operation == operation) keys.push_back(c.key);
    }
    return keys;
}

}  // namespace platform::systemconfiguration::testing
