#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::systemconfiguration {

// A property-list dictionary: a JSON object with string keys. Values the store hands back are
// always objects; anything else counts as absent.
using Dictionary = nlohmann::json;

// Keys with a meaning of their own.
inline constexpr const char* kGlobalIPv4Key = "State:/Network/Global/IPv4";
inline constexpr const char* kGlobalDnsKey = "State:/Network/Global/DNS";

// The system's key-value configuration store. Keys are opaque strings: the store never turns a
// key into a path or a command. Calls are synchronous and independent of each other (every call
// is its own short session); several processes may use the store at once.
class DynamicStore {
  public:
    virtual ~DynamicStore() = default;

    // The dictionary under `key`; none when the key is absent or its value is not a dictionary.
    virtual std::optional<Dictionary> copyValue(const std::string& key) = 0;
    // Replaces the value under `key` with `value` (which must be a dictionary). False when the
    // store refused or failed; the previous value then stays.
    virtual bool setValue(const std::string& key, const Dictionary& value) = 0;
    // Removes `key`. Removing an absent key succeeds. False when the store refused or failed.
    virtual bool removeValue(const std::string& key) = 0;
    // Sets the keys of `keysToSet` and removes those of `keysToRemove` (a key in both is set) as
    // one change: the store's own keys are written together, in one write, or not at all. A key
    // that stands for the running system (the global DNS) is applied around that write so that
    // nothing is ever lost: a withdrawal goes first (when it fails, nothing is written), a new
    // override goes last, once everything written with it (the backups that undo it) is safe; when
    // that last step fails, the rest stays written and the call gives false.
    virtual bool setMultiple(const std::map<std::string, Dictionary>& keysToSet,
                             const std::vector<std::string>& keysToRemove) = 0;
};

}  // namespace platform::systemconfiguration
