#pragma once

#include <memory>
#include <vector>

#include "Preferences/General/Views/GeneralSettingsView.h"

namespace platform::loginitem {
class LoginItems;
}

namespace orbis {

class AppSettings;
class LanguageManager;
class OrganizationSettingsStorable;

// Receives the member's clicks on the two switches that need more than a stored value.
class GeneralSettingsDataProviderDelegate {
  public:
    virtual ~GeneralSettingsDataProviderDelegate() = default;
    virtual void onAutoLaunchClick(bool isOn) = 0;
    virtual void onSablegateClick(bool isOn) = 0;
};

// The rows of the general preferences, read afresh at every items() call: launch at login (the
// launcher's login item), threat blocking (on and locked while the organization enforces it) and
// status notifications (stored at once). The references must outlive the provider.
class GeneralSettingsDataProvider : public std::enable_shared_from_this<GeneralSettingsDataProvider> {
  public:
    GeneralSettingsDataProvider(const OrganizationSettingsStorable& organizationSettingsRepository,
                                AppSettings& appSettings, const LanguageManager& languageManager,
                                const platform::loginitem::LoginItems& loginItems);

    std::weak_ptr<GeneralSettingsDataProviderDelegate> delegate;

    std::vector<GeneralSettingsView::Item> items();

    bool isSablegateEnforced() const;
    const LanguageManager& languageManager() const { return languageManager_; }

  private:
    const OrganizationSettingsStorable& organizationSettingsRepository_;
    AppSettings& appSettings_;
    const LanguageManager& languageManager_;
    const platform::loginitem::LoginItems& loginItems_;
};

}  // namespace orbis
