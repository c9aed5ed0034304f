#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "systemconfiguration/DynamicStore.h"

namespace OvpnDnsKit {

using Dictionary = platform::systemconfiguration::Dictionary;

// A thin, stateless view of the dynamic store: every call goes straight to the store, which
// treats each one as its own short session.
class SystemConfiguration {
  public:
    explicit SystemConfiguration(platform::systemconfiguration::DynamicStore& store) : store_(&store) {}

    // The dictionary under `key`; none when absent or not a dictionary.
    std::optional<Dictionary> copyValue(const std::string& key) const;
    // The store's answer: false when the value was not written.
    bool setValue(const std::string& key, const Dictionary& value) const;
    bool removeValue(const std::string& key) const;
    // Sets and removes keys as one change of the store (see DynamicStore::setMultiple).
    bool setMultiple(const std::map<std::string, Dictionary>& keysToSet,
                     const std::vector<std::string>& keysToRemove) const;

  private:
    platform::systemconfiguration::DynamicStore* store_;
};

}  // namespace OvpnDnsKit
