#pragma once

namespace platform::loginitem {
class LoginItems;
}

namespace orbis {

// Whether the launcher's login item is on, for the general preferences' switch. Anything the
// desktop cannot tell reads as off.
class LaunchAgentIsEnabledFlagFetcher {
public:
    LaunchAgentIsEnabledFlagFetcher() = delete;

    static bool isLaunchAgentEnabled();
    static bool isLaunchAgentEnabled(const platform::loginitem::LoginItems& loginItems);
};

}  // namespace orbis
