#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "Preferences/General/GeneralSettingsDataProvider.h"

namespace platform::loginitem {
class LoginItems;
}

namespace orbis {

class AppSettings;
class ConnectionHelperProtocol;
class GeneralSettingsNotificationView;
class GeneralSettingsView;
class OrganizationSettingsStorable;
class TelemetraHelper;

// The General tab of the preferences: launch at login, threat blocking and status notifications.
// Launch at login switches the launcher's login item (refused, with an alert, while other copies of
// the application are installed; switching off is never refused). Threat blocking asks first while
// a tunnel is up or coming up, because the tunnel then restarts; while the organization enforces
// it the row is locked on and a notice says so. Every change redraws every row from the stored
// truth. Sends "Preferences" / "Open General preferences" when built.
class GeneralSettingsViewController : public QWidget {
  public:
    // A new analytics sender for one event; none sends nothing.
    using TelemetraMaker = std::function<std::shared_ptr<TelemetraHelper>()>;

    // The references must outlive the screen.
    GeneralSettingsViewController(std::shared_ptr<GeneralSettingsDataProvider> dataProvider,
                                  const ConnectionHelperProtocol& connectionHelper,
                                  const OrganizationSettingsStorable& organizationSettingsRepository,
                                  AppSettings& appSettings, platform::loginitem::LoginItems& loginItems,
                                  TelemetraMaker makeTelemetra, QWidget* parent = nullptr);
    ~GeneralSettingsViewController() override;

    void reloadSettings();
    void onAutoLaunchClick(bool isOn);
    void onSablegateClick(bool isOn);

    GeneralSettingsView* settingsView() const { return settingsView_; }
    GeneralSettingsNotificationView* notificationView() const { return notificationView_; }

  private:
    class DelegateProxy;
    void applySablegate(bool isOn);
    void send(const class TelemetraEvent& event) const;

    std::shared_ptr<GeneralSettingsDataProvider> dataProvider_;
    const ConnectionHelperProtocol& connectionHelper_;
    const OrganizationSettingsStorable& organizationSettingsRepository_;
    AppSettings& appSettings_;
    platform::loginitem::LoginItems& loginItems_;
    TelemetraMaker makeTelemetra_;
    std::shared_ptr<DelegateProxy> delegateProxy_;
    GeneralSettingsNotificationView* notificationView_;
    GeneralSettingsView* settingsView_;
};

}  // namespace orbis
