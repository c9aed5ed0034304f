// The three preferences screens as drawn, compared with the committed references.
#include <filesystem>

#include "Preferences/AutoConnect/AutoConnectDataProvider.h"
#include "Preferences/AutoConnect/AutoConnectViewController.h"
#include "Preferences/General/GeneralSettingsDataProvider.h"
#include "Preferences/General/GeneralSettingsViewController.h"
#include "Preferences/VPNProtocol/VPNProtocolViewController.h"
#include "PreferencesTestSupport.h"
#include "Shared/LanguageManager.h"
#include "loginitem/testing/RecordingLoginItems.h"
#include "screenshots/Screenshots.h"

namespace orbis::testing {
namespace {

// Draws the general, VPN protocol and auto-connect screens at fixed sizes and compares each with a
// stored picture. A test first puts the settings, database or login items into the wanted state,
// then builds and shows the screen, and matches() makes the comparison with the required font
// named here. Login items come from a recording double, so the desktop's real autostart folder
// plays no part.
const std::vector<screenshots::RequiredFont> kFonts{{"Inter", "fonts-inter"}};

class PreferencesScreenshotTest : public PreferencesTest {
  protected:
    ::testing::AssertionResult matches(QWidget& widget, const char* file) {
        // Pending layout and paint events have to run first, or the picture could be taken of a
        // half-arranged screen.
        QApplication::processEvents();
        return screenshots::widgetMatchesReference(
            widget, std::filesystem::path(ORBIS_PREFERENCES_REFERENCES) / file, kFonts);
    }
    ::testing::AssertionResult general(const char* file) {
        // Provider and screen are built on every call, so a second call in the same test shows
        // settings stored since the first.
        auto dataProvider =
            std::make_shared<GeneralSettingsDataProvider>(organizationSettings, settings, languages, loginItems);
        GeneralSettingsViewController screen(dataProvider, helper, organizationSettings, settings, loginItems, {});
        // The size is part of the reference: changing it means the stored pictures must be drawn
        // again.
        screen.resize(560, 300);
        screen.show();
        return matches(screen, file);
    }

    LanguageManager languages;
    platform::loginitem::testing::RecordingLoginItems loginItems;
};

TEST_F(PreferencesScreenshotTest, General) {
    loginItems.enabledItems["com.talvion.macos.orbis.TalvionOrbisLauncher"] = true;
    EXPECT_TRUE(general("GeneralFree.png"));
    storeOrganizationSettings("true");
    EXPECT_TRUE(general("GeneralEnforced.png"));
}

TEST_F(PreferencesScreenshotTest, VPNProtocol) {
    setProtocol(VPNProtocolType::ovpnTcp);
    VPNProtocolViewController screen(settings, helper, {}, center);
    screen.resize(480, 400);
    screen.show();
    EXPECT_TRUE(matches(screen, "VPNProtocol.png"));
}

TEST_F(PreferencesScreenshotTest, AutoConnect) {
    const auto offering = [](const std::string& ip) { return std::vector{technology("openvpn_udp", {{ip}})}; };
    store(catalogue({gatewayBundle(12, "org-near", "Near", offering("192.0.2.12"))},
                    {gatewayBundle(31, "de", "Germany", offering("192.0.2.31"))}));
    // The stored gateway id 12 is that of the "Near" bundle saved above, and "office" is also the
    // network set as current below, so the picture covers a listed current network.
    ASSERT_TRUE(database->save([&](DatabaseConnection* c) {
        AutoConnectConfigStorage::save({{"home", "office"}, true, false, 12}, c);
    }));
    AutoConnectConfigStorage autoConnectStorage{*database};
    ServerPicker picker{std::make_shared<FixedRandom>()};
    SettableAppState appState;
    AutoConnectManager manager(appState, autoConnectStorage, storage, picker, users, helper, {}, center);
    platform::testing::drainMainQueue();
    // Declared before the screen, as are the manager and data provider, so these locals outlive
    // the screen that was given them.
    SettableSSIDProvider wifi;
    wifi.current = "office";
    AutoConnectDataProvider dataProvider{provider};
    AutoConnectViewController screen(wifi, manager, autoConnectStorage, *database, dataProvider, helper, {}, center);
    screen.resize(520, 460);
    screen.show();
    EXPECT_TRUE(matches(screen, "AutoConnect.png"));
}

}  // namespace
}  // namespace orbis::testing
