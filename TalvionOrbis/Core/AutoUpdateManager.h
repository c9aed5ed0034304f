#pragma once

#include <memory>

#include "notification/NotificationCenter.h"

namespace orbis {

class OrganizationSettingsStorable;
class Updater;

// Drives the software updater from the organization's settings: automatic checks follow
// "client_auto_updates_enabled" (the default when the organization has no such setting), and
// "client_force_auto_updates" asks for an install on every settings change while no update runs.
// Follows "organizationSettingsDidChange" for its whole life; the handler runs on the posting
// thread.
class AutoUpdateManager {
public:
    AutoUpdateManager(std::shared_ptr<Updater> updater,
                      std::shared_ptr<const OrganizationSettingsStorable> organizationSettingsRepository,
                      bool defaultAutoUpdateChecks,
                      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    AutoUpdateManager(const AutoUpdateManager&) = delete;
    AutoUpdateManager& operator=(const AutoUpdateManager&) = delete;

    // Applies a changed "client_auto_updates_enabled" (writing one line), keeps the current value
    // when the setting is absent, then checkForForceAutoUpdate().
    void updateAutoUpdatesSettings();
    // Asks the updater to install when the organization forces updates and none is running.
    void checkForForceAutoUpdate();

private:
    std::shared_ptr<Updater> updater_;
    std::shared_ptr<const OrganizationSettingsStorable> organizationSettingsRepository_;
    bool defaultAutoUpdateChecks_;
    platform::Observation settingsChanges_;
};

}  // namespace orbis
