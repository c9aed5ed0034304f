/*
 * Derives the launcher's login item identifier from the main bundle's and reduces the desktop's
 * list of application locations to the copies other than the running one.
 */
#include "Core/LaunchAgentManager.h"

#include <algorithm>

#include "bundle/Bundle.h"
#include "loginitem/XdgLoginItems.h"

namespace orbis {

std::string LaunchAgentManager::launcherBundleIdentifier() {
    return platform::Bundle::main().identifier().value_or("") + ".TalvionOrbisLauncher";
}

std::optional<std::vector<std::filesystem::path>> LaunchAgentManager::otherAppCopies() {
    return otherAppCopies(platform::loginitem::XdgLoginItems());
}

std::optional<std::vector<std::filesystem::path>> LaunchAgentManager::otherAppCopies(
    const platform::loginitem::LoginItems& loginItems) {
    auto copies = loginItems.applicationLocations(platform::Bundle::main().identifier().value_or(""));
    if (!copies || copies->empty()) return std::nullopt;
    const auto running = loginItems.runningApplicationLocation();
    // Removing the running copy can empty the list, hence the second test: a list of just that
    // copy gives nullopt, not an empty vector.
    std::erase(*copies, running);
    if (copies->empty()) return std::nullopt;
    return copies;
}

}  // namespace orbis
