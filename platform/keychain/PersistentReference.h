#pragma once

#include <optional>
#include <string>

#include "keychain/Keychain.h"

namespace platform::keychain {

// The persistent reference of an item is an encoding of the attributes that find it again:
// a magic prefix and version, then the service and the key, each length-prefixed (32-bit big
// endian). Callers treat it as opaque; only this layer reads it.
PersistentReference encodeReference(const std::string& service, const std::string& key);

struct ReferencedItem {
    std::string service;
    std::string key;
};
// None when the bytes are not a reference of this layer (wrong magic or version, truncated,
// trailing bytes).
std::optional<ReferencedItem> decodeReference(const PersistentReference& reference);

}  // namespace platform::keychain
