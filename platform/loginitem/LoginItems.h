#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::loginitem {

// The session's login items and the places where the desktop knows the application to be
// installed. Every call asks the system afresh; implementations keep no state between calls.
class LoginItems {
public:
    virtual ~LoginItems() = default;

    // Starts (`enabled` true) or stops starting the login item `identifier` at each login. The
    // item's executable is found from the identifier (its last "."-separated piece). Returns
    // false, leaving things as they were, when the item cannot be found or the change cannot be
    // written. Idempotent.
    virtual bool setEnabled(const std::string& identifier, bool enabled) = 0;

    // Whether the login item `identifier` starts at login. Anything unreadable counts as off.
    virtual bool isEnabled(const std::string& identifier) const = 0;

    // The executables of every copy of the application `bundleIdentifier` the desktop has
    // registered, in the desktop's order of precedence, each once; none when there is none.
    virtual std::optional<std::vector<std::filesystem::path>> applicationLocations(
        const std::string& bundleIdentifier) const = 0;

    // The running program's own executable, in the same form applicationLocations() gives.
    virtual std::filesystem::path runningApplicationLocation() const = 0;
};

}  // namespace platform::loginitem
