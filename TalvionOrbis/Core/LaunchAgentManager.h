#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::loginitem {
class LoginItems;
}

namespace orbis {

// Launch at login: the application starts at login through its companion TalvionOrbisLauncher,
// registered as a login item under the identifier below. Keeps no state; every call asks the
// desktop afresh (through the given login items, or the XDG ones of the session).
class LaunchAgentManager {
public:
    LaunchAgentManager() = delete;

    // The main bundle's identifier (empty when it has none) followed by ".TalvionOrbisLauncher".
    // The general preferences switch this login item on and off.
    static std::string launcherBundleIdentifier();

    // Other installed copies of the application (the desktop's copies of the main bundle's
    // identifier, less the running one); none when there are none or the desktop cannot tell.
    // The general preferences refuse launch at login while there are any.
    static std::optional<std::vector<std::filesystem::path>> otherAppCopies();
    static std::optional<std::vector<std::filesystem::path>> otherAppCopies(
        const platform::loginitem::LoginItems& loginItems);
};

}  // namespace orbis
