/*
 * Answers questions about the organization's settings by scanning the stored list for a key and
 * reading its text as a Boolean. Nothing is cached, so each call reads the storage again.
 */
#include "DB/Storages/OrganizationSettingsRepository.h"

namespace orbis {

bool OrganizationSettingsRepository::textBoolValue(std::string_view text) {
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Nothing left means empty text or only zeros: "000" is false, while " -007" stops at 7 and is
    // true.
    if (i == text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<bool> OrganizationSettingsRepository::booleanSetting(const std::string& key) const {
    for (const auto& setting : storage_.settings()) {
        if (setting.identifier != key) continue;
        // The first match decides, even without a value; later duplicates of the key are not
        // looked at.
        if (!setting.value) return std::nullopt;
        return textBoolValue(*setting.value);
    }
    return std::nullopt;
}

std::optional<bool> OrganizationSettingsRepository::autoUpdatesEnabled() const {
    return booleanSetting(kAutoUpdatesEnabled);
}

std::optional<bool> OrganizationSettingsRepository::forceAutoUpdates() const { return booleanSetting(kForceAutoUpdates); }

std::optional<bool> OrganizationSettingsRepository::forceTwoFactorAuth() const {
    return booleanSetting(kForceTwoFactorAuth);
}

bool OrganizationSettingsRepository::forceWardMode() const { return booleanSetting(kForceWardMode).value_or(false); }

}  // namespace orbis
