#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loginitem/LoginItems.h"

namespace platform::loginitem::testing {

// Login items the test sets up: every switch is recorded; `failing` makes switches fail and
// change nothing; the registered copies and the running location are whatever the test says.
class RecordingLoginItems final : public LoginItems {
public:
    bool setEnabled(const std::string& identifier, bool enabled) override {
        switches.emplace_back(identifier, enabled);
        if (failing) return false;
        enabledItems[identifier] = enabled;
        return true;
    }
    bool isEnabled(const std::string& identifier) const override {
        const auto it = enabledItems.find(identifier);
        return it != enabledItems.end() && it->second;
    }
    std::optional<std::vector<std::filesystem::path>> applicationLocations(
        const std::string& bundleIdentifier) const override {
        const auto it = copies.find(bundleIdentifier);
        if (it == copies.end()) return std::nullopt;
        return it->second;
    }
    std::filesystem::path runningApplicationLocation() const override { return running; }

    std::vector<std::pair<std::string, bool>> switches;
    std::map<std::string, bool> enabledItems;
    std::map<std::string, std::vector<std::filesystem::path>> copies;  // an empty list: the query gave nothing
    std::filesystem::path running = "/usr/lib/com.talvion.macos.orbis/TalvionOrbis";
    bool failing = false;
};

}  // namespace platform::loginitem::testing
