/*
 * Assembles the preferences tabs from the application's shared services. Each call makes a new
 * screen and passes no parent here, so the caller must place it in a window or delete it. The
 * screens work on the same settings and connection objects, so a choice made in one is seen by the
 * others through those services.
 */
#include "Preferences/PreferencesScreensFactory.h"

#include "Preferences/AutoConnect/AutoConnectViewController.h"
#include "Preferences/General/GeneralSettingsDataProvider.h"
#include "Preferences/General/GeneralSettingsViewController.h"
#include "Preferences/VPNProtocol/VPNProtocolViewController.h"

namespace orbis {

QWidget* PreferencesScreensFactory::makeGeneralSettingsScreen() const {
    const auto& s = services_;
    // The provider and the screen get the same settings, repository and login items, so what one
    // shows and the other changes is one state.
    auto provider = std::make_shared<GeneralSettingsDataProvider>(s.organizationSettingsRepository, s.appSettings,
                                                                  s.languageManager, s.loginItems);
    return new GeneralSettingsViewController(std::move(provider), s.connectionHelper, s.organizationSettingsRepository,
                                             s.appSettings, s.loginItems, s.makeTelemetra);
}

QWidget* PreferencesScreensFactory::makeAutoConnectScreen() const {
    const auto& s = services_;
    return new AutoConnectViewController(s.wifiManager, s.autoConnectManager, s.autoConnectConfigStorage, s.database,
                                         s.autoConnectDataProvider, s.connectionHelper, s.makeTelemetra, s.center);
}

QWidget* PreferencesScreensFactory::makeVPNProtocolScreen() const {
    const auto& s = services_;
    return new VPNProtocolViewController(s.appSettings, s.connectionHelper, s.makeTelemetra, s.center);
}

}  // namespace orbis
