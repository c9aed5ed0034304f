#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DB/Storages/OrganizationSettingsStorage.h"

namespace orbis {

// What other subsystems hold instead of the repository.
class OrganizationSettingsStorable {
public:
    virtual ~OrganizationSettingsStorable() = default;
    virtual OrganizationSettingsStorage& storage() const = 0;
    virtual std::optional<bool> autoUpdatesEnabled() const = 0;
    virtual std::optional<bool> forceAutoUpdates() const = 0;
    virtual std::optional<bool> forceTwoFactorAuth() const = 0;
    virtual bool forceWardMode() const = 0;
};

// The organization's Boolean settings by key.
class OrganizationSettingsRepository : public OrganizationSettingsStorable {
public:
    static constexpr const char* kAutoUpdatesEnabled = "client_auto_updates_enabled";
    static constexpr const char* kForceAutoUpdates = "client_force_auto_updates";
    static constexpr const char* kForceTwoFactorAuth = "force_two_factor_auth";
    static constexpr const char* kForceWardMode = "force_ward_mode";

    explicit OrganizationSettingsRepository(OrganizationSettingsStorage& storage) : storage_(storage) {}

    OrganizationSettingsStorage& storage() const override { return storage_; }
    std::optional<bool> autoUpdatesEnabled() const override;
    std::optional<bool> forceAutoUpdates() const override;
    std::optional<bool> forceTwoFactorAuth() const override;
    // False where the others give none.
    bool forceWardMode() const override;

    // The first stored setting with exactly this key, its value read as a Boolean; none when
    // there is no such setting or it has no value.
    std::optional<bool> booleanSetting(const std::string& key) const;

    // The text-to-Boolean rule of the settings: after leading white space, an optional sign and
    // leading zeros, true when the next character is Y, y, T, t or a digit 1 to 9.
    static bool textBoolValue(std::string_view text);

private:
    OrganizationSettingsStorage& storage_;
};

}  // namespace orbis
