/*
 * Keeps the software updater in step with the organization's settings. Construction applies the
 * stored value and checks once for a forced install; each later settings notice goes through
 * updateAutoUpdatesSettings(), which ends in the same check.
 */
#include "Core/AutoUpdateManager.h"

#include "Core/NotificationNames.h"
#include "Core/Updater.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "Logger/AppLogger.h"

namespace orbis {

AutoUpdateManager::AutoUpdateManager(std::shared_ptr<Updater> updater,
                                     std::shared_ptr<const OrganizationSettingsStorable> organizationSettingsRepository,
                                     bool defaultAutoUpdateChecks, platform::NotificationCenter& center)
    : updater_(std::move(updater)),
      organizationSettingsRepository_(std::move(organizationSettingsRepository)),
      defaultAutoUpdateChecks_(defaultAutoUpdateChecks) {
    // The handler captures this; settingsChanges_ is declared last, so it is destroyed before the
    // members the handler reads.
    settingsChanges_ = platform::observe(center, NotificationName::organizationSettingsDidChange, nullptr,
                                         [this](const platform::Notification&) { updateAutoUpdatesSettings(); });
    updater_->setAutomaticChecksEnabled(organizationSettingsRepository_->autoUpdatesEnabled().value_or(defaultAutoUpdateChecks_));
    checkForForceAutoUpdate();
}

void AutoUpdateManager::updateAutoUpdatesSettings() {
    const auto enabled = organizationSettingsRepository_->autoUpdatesEnabled();
    // With a stored true and the updater already at true, neither the log line nor the setter
    // runs.
    if (enabled && *enabled != updater_->automaticChecksEnabled()) {
        LOG_INFO(std::string("[Auto-updates] Auto-updates setting has changed to: ") + (*enabled ? "true" : "false"));
        updater_->setAutomaticChecksEnabled(*enabled);
    }
    checkForForceAutoUpdate();
}

void AutoUpdateManager::checkForForceAutoUpdate() {
    // isUpdating() is asked again on each check, so a settings notice arriving during an update
    // starts no second install.
    if (organizationSettingsRepository_->forceAutoUpdates() == true && !updater_->isUpdating()) {
        LOG_INFO("[Auto-updates] Force the app update");
        updater_->installAvailableUpdates();
    }
}

}  // namespace orbis
