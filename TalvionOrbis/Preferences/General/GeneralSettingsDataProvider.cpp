/*
 * Builds the rows of the general preferences, pairing each current value with the callback for its
 * click. Launch at login and threat blocking pass the click to the delegate and store nothing
 * here, while status notifications write straight to the settings. The provider must already be
 * owned by a shared_ptr when items() runs, because the callbacks reach it through
 * weak_from_this().
 */
#include "Preferences/General/GeneralSettingsDataProvider.h"

#include "Core/AppSettings.h"
#include "Core/LaunchAgentIsEnabledFlagFetcher.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {
QString text(const char* key) {
    return QString::fromStdString(localized(key));
}
}  // namespace

GeneralSettingsDataProvider::GeneralSettingsDataProvider(
    const OrganizationSettingsStorable& organizationSettingsRepository, AppSettings& appSettings,
    const LanguageManager& languageManager, const platform::loginitem::LoginItems& loginItems)
    : organizationSettingsRepository_(organizationSettingsRepository),
      appSettings_(appSettings),
      languageManager_(languageManager),
      loginItems_(loginItems) {}

bool GeneralSettingsDataProvider::isSablegateEnforced() const {
    return organizationSettingsRepository_.forceWardMode();
}

std::vector<GeneralSettingsView::Item> GeneralSettingsDataProvider::items() {
    // The callbacks travel with the rows and may outlive the provider, so they hold it weakly; a
    // click that comes later does nothing.
    std::weak_ptr<GeneralSettingsDataProvider> weakSelf = weak_from_this();
    const bool enforced = isSablegateEnforced();
    std::vector<GeneralSettingsView::Item> rows;
    rows.push_back(GeneralSettingsView::CheckboxItem{
        text("auto_launch_title"), text("auto_launch_description"),
        LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled(loginItems_), true, [weakSelf](bool isOn) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (auto delegate = self->delegate.lock()) delegate->onAutoLaunchClick(isOn);
        }});
    // Enforcement overrides the stored value without changing it: enforced with a stored false
    // gives a row that is on and disabled, and the stored false shows again once enforcement ends.
    rows.push_back(GeneralSettingsView::CheckboxItem{
        text("sablegate_title"), text("sablegate_description"), enforced || appSettings_.sablegateEnabled(),
        !enforced, [weakSelf](bool isOn) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (auto delegate = self->delegate.lock()) delegate->onSablegateClick(isOn);
        }});
    rows.push_back(GeneralSettingsView::CheckboxItem{
        text("status_notifications_title"), text("status_notifications_description"),
        appSettings_.statusNotificationsEnabled(), true, [weakSelf](bool isOn) {
            if (auto self = weakSelf.lock()) self->appSettings_.setStatusNotificationsEnabled(isOn);
        }});
    return rows;
}

}  // namespace orbis
