#pragma once

#include <array>
#include <optional>
#include <string>

namespace orbis {

// The tabs of the preferences window, in their order. The raw value is the toolbar item's
// identifier.
enum class PreferencesToolbarItem { general, autoconnect, vpnProtocol, account };

inline constexpr std::array<PreferencesToolbarItem, 4> kAllPreferencesToolbarItems{
    PreferencesToolbarItem::general, PreferencesToolbarItem::autoconnect, PreferencesToolbarItem::vpnProtocol,
    PreferencesToolbarItem::account};

std::string rawValue(PreferencesToolbarItem item);
// None for a text that is none of the four raw values.
std::optional<PreferencesToolbarItem> preferencesToolbarItem(const std::string& rawValue);
std::string titleKey(PreferencesToolbarItem item);
std::string imageName(PreferencesToolbarItem item);

}  // namespace orbis
