/*
 * Forwards reads, writes and removals to the dynamic store and returns its answers, with one check
 * added on reading.
 */
#include "OvpnDnsKit/SystemConfiguration.h"

namespace OvpnDnsKit {

std::optional<Dictionary> SystemConfiguration::copyValue(const std::string& key) const {
    auto value = store_->copyValue(key);
    // A list or a plain string reads as absent, so callers can look up keys in the result
    // directly.
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool SystemConfiguration::setValue(const std::string& key, const Dictionary& value) const {
    return store_->setValue(key, value);
}

bool SystemConfiguration::removeValue(const std::string& key) const {
    return store_->removeValue(key);
}

bool SystemConfiguration::setMultiple(const std::map<std::string, Dictionary>& keysToSet,
                                      const std::vector<std::string>& keysToRemove) const {
    return store_->setMultiple(keysToSet, keysToRemove);
}

}  // namespace OvpnDnsKit
