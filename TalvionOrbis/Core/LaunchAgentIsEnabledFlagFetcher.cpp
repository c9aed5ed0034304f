/*
 * Answers whether the launcher's login item is switched on by asking the given login items, or a
 * fresh XDG set, about the identifier LaunchAgentManager builds.
 */
#include "Core/LaunchAgentIsEnabledFlagFetcher.h"

#include "Core/LaunchAgentManager.h"
#include "loginitem/XdgLoginItems.h"

namespace orbis {

bool LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled() {
    return isLaunchAgentEnabled(platform::loginitem::XdgLoginItems());
}

bool LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled(const platform::loginitem::LoginItems& loginItems) {
    return loginItems.isEnabled(LaunchAgentManager::launcherBundleIdentifier());
}

}  // namespace orbis
