/*
 * Maps each preferences tab to its fixed texts (identifier, title key and image name) and an
 * identifier back to its tab. The switches have no default, so a compiler that checks enum
 * switches can point out a tab added without its texts.
 */
#include "Preferences/PreferencesToolbarItem.h"

namespace orbis {

std::string rawValue(PreferencesToolbarItem item) {
    switch (item) {
    case PreferencesToolbarItem::general: return "general";
    case PreferencesToolbarItem::autoconnect: return "autoconnect";
    case PreferencesToolbarItem::vpnProtocol: return "vpnProtocol";
    case PreferencesToolbarItem::account: return "account";
    }
    return {};
}

// Searches by way of rawValue, so both directions share one table. The match is exact:
// "vpnProtocol" is found at the third try, "VPNProtocol" gives none. A new tab must also be in
// kAllPreferencesToolbarItems to be found here.
std::optional<PreferencesToolbarItem> preferencesToolbarItem(const std::string& raw) {
    for (const auto item : kAllPreferencesToolbarItems)
        if (rawValue(item) == raw) return item;
    return std::nullopt;
}

std::string titleKey(PreferencesToolbarItem item) {
    switch (item) {
    case PreferencesToolbarItem::general: return "preferences_tab_title_general";
    case PreferencesToolbarItem::autoconnect: return "preferences_tab_title_autoconnect";
    case PreferencesToolbarItem::vpnProtocol: return "preferences_tab_title_vpn_protocol";
    case PreferencesToolbarItem::account: return "preferences_tab_title_account";
    }
    return {};
}

std::string imageName(PreferencesToolbarItem item) {
    switch (item) {
    case PreferencesToolbarItem::general: return "SettingsTabGeneral";
    case PreferencesToolbarItem::autoconnect: return "SettingsTabAutoConnect";
    case PreferencesToolbarItem::vpnProtocol: return "SettingsTabVPNProtocol";
    case PreferencesToolbarItem::account: return "SettingsTabAccount";
    }
    return {};
}

}  // namespace orbis
