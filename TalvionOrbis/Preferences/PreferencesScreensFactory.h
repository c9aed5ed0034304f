#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace platform {
class NotificationCenter;
}
namespace platform::loginitem {
class LoginItems;
}
namespace platform::wifi {
class SSIDProviderProtocol;
}

namespace orbis {

class AppSettings;
class AutoConnectConfigStorage;
class AutoConnectDataProvider;
class AutoConnectManager;
class ConnectionHelperProtocol;
class Database;
class LanguageManager;
class OrganizationSettingsStorable;
class TelemetraHelper;

// What the preferences screens are built over: the long-lived services of the application, held
// by reference (the application assembly owns them and outlives every preferences window).
struct PreferencesScreensServices {
    const OrganizationSettingsStorable& organizationSettingsRepository;
    AppSettings& appSettings;
    const LanguageManager& languageManager;
    platform::loginitem::LoginItems& loginItems;
    const ConnectionHelperProtocol& connectionHelper;
    const platform::wifi::SSIDProviderProtocol& wifiManager;
    AutoConnectManager& autoConnectManager;
    const AutoConnectConfigStorage& autoConnectConfigStorage;
    Database& database;
    const AutoConnectDataProvider& autoConnectDataProvider;
    std::function<std::shared_ptr<TelemetraHelper>()> makeTelemetra;
    platform::NotificationCenter& center;
};

// Builds a new screen each call.
class PreferencesScreensFactory {
  public:
    explicit PreferencesScreensFactory(PreferencesScreensServices services) : services_(std::move(services)) {}

    // A general settings data provider over a new threat-blocking manager and the screen over it.
    QWidget* makeGeneralSettingsScreen() const;
    QWidget* makeAutoConnectScreen() const;
    QWidget* makeVPNProtocolScreen() const;

    const PreferencesScreensServices& services() const { return services_; }

  private:
    PreferencesScreensServices services_;
};

}  // namespace orbis
