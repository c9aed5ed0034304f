/*
 * Serves keychain calls from a map in memory; each operation takes the lock, goes through record()
 * and only then touches the map.
 */
#include "keychain/testing/FakeKeychain.h"

#include <algorithm>

#include "keychain/PersistentReference.h"

namespace platform::keychain::testing {

void FakeKeychain::record(const std::string& kind, const std::string& key) {
    // Logged before the failure check, so failing calls appear in the log too, while the throw
    // leaves items unchanged. Callers already hold mutex_, which is not recursive, so it must not
    // be locked here.
    calls.push_back(kind + ":" + key);
    if (std::find(failing.begin(), failing.end(), kind) != failing.end()) {
        throw KeychainFailure("fake " + kind + " failure");
    }
}

std::optional<std::string> FakeKeychain::string(const std::string& key) {
    std::lock_guard lock(mutex_);
    record("string", key);
    auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
}

void FakeKeychain::set(const std::string& value, const std::string& key) {
    std::lock_guard lock(mutex_);
    record("set", key);
    items[key] = value;
}

void FakeKeychain::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    record("remove", key);
    items.erase(key);
}

std::optional<ItemAttributes> FakeKeychain::attributes(const std::string& key) {
    std::lock_guard lock(mutex_);
    record("attributes", key);
    if (items.find(key) == items.end()) return std::nullopt;
    // The label is the bare key, without the service name.
    return ItemAttributes{service_, key, key, encodeReference(service_, key)};
}

}  // namespace platform::keychain::testing
