/*
 * Checks how stored settings, startup values, the device identifier, the environment picker and
 * notification payloads behave at their edges. The settings tests write either through the setters
 * or straight into a defaults store in a temporary home, then compare what the store holds with
 * the notifications collected by observers. The picker tests replace the clock with a manual
 * scheduler, so the click window is stepped in exact milliseconds without real waiting. Stored
 * values, recorded callbacks and posted names are checked together, because several rules concern
 * a write that posts nothing or a read that writes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "Core/StartupValues.h"
#include "Helpers/Helper.h"
#include "Onboarding/EnvironmentSelectorModel.h"
#include "Shared/StringUtilities.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

using Key = AppSettings::Key;

class AppSettingsTest : public ::testing::Test {
protected:
    // The settings object is built from the store and the centre, so both have to be declared
    // before it; members are initialised in declaration order, whatever this list says. Two names
    // are observed, so a notification under another name would not show up in the recorded list.
    AppSettingsTest() : defaults(home.path() / "defaults.json"), settings(defaults, center) {
        for (const char* name : {NotificationName::sablegateDidChange, NotificationName::vpnProtocolDidChange}) {
            observations.push_back(platform::observe(center, name, nullptr,
                                                     [this](const platform::Notification& n) { posted.push_back(n.name); }));
        }
    }

    platform::testing::TemporaryHome home;
    platform::UserDefaults defaults;
    platform::NotificationCenter center;
    AppSettings settings;
    std::vector<platform::Observation> observations;
    std::vector<std::string> posted;
};

TEST_F(AppSettingsTest, SablegateSetterWritesAndPostsOnlyOnChange) {
    settings.setSablegateEnabled(false);  // absent reads false: no change
    EXPECT_FALSE(defaults.contains(Key::sablegateEnabled));
    EXPECT_TRUE(posted.empty());

    settings.setSablegateEnabled(true);
    EXPECT_EQ(defaults.object(Key::sablegateEnabled), nlohmann::json(true));
    settings.setSablegateEnabled(true);
    EXPECT_EQ(posted, std::vector<std::string>{"sablegateDidChange"});

    settings.setSablegateEnabled(std::nullopt);
    settings.setSablegateEnabled(std::nullopt);  // absent always removes and posts
    EXPECT_FALSE(defaults.contains(Key::sablegateEnabled));
    // One post came from setting true and two from the removals: the second removal posts although
    // the key was already gone.
    EXPECT_EQ(posted.size(), 3u);
}

TEST_F(AppSettingsTest, VpnProtocolSetterPostsExceptForAutomatic) {
    EXPECT_EQ(settings.vpnProtocol(), VPNProtocolType::automatic);
    settings.setVpnProtocol(VPNProtocolType::automatic);  // equal to the default: nothing
    EXPECT_FALSE(defaults.contains(Key::vpnProtocol));

    settings.setVpnProtocol(VPNProtocolType::ovpnTcp);
    EXPECT_EQ(defaults.string(Key::vpnProtocol), "ovpnTcp");
    EXPECT_EQ(posted.size(), 1u);

    settings.setVpnProtocol(VPNProtocolType::ikev2);
    settings.setVpnProtocol(VPNProtocolType::automatic);  // written, not posted
    EXPECT_EQ(defaults.string(Key::vpnProtocol), "automatic");
    EXPECT_EQ(posted.size(), 2u);

    settings.setVpnProtocol(std::nullopt);
    EXPECT_FALSE(defaults.contains(Key::vpnProtocol));
    // Removal posts even though the protocol then reads as automatic again, while storing
    // automatic explicitly did not. The running count is ovpnTcp 1, ikev2 2, automatic still 2,
    // removal 3.
    EXPECT_EQ(posted.size(), 3u);
}

TEST_F(AppSettingsTest, StoredTextsReadBack) {
    struct Case {
        const char* name;
        // Null marks the row with valid texts. The two settings accept different words, so that
        // row needs one text per key, while the other rows put the same bad value under both.
        nlohmann::json stored;
        VPNProtocolType protocol;
        std::optional<Environment> environment;
    };
    const Case cases[] = {
        {"known texts", nullptr, VPNProtocolType::ovpnUdp, Environment::test},
        {"unknown texts", "bogus", VPNProtocolType::automatic, std::nullopt},
        {"case differs", "Prod", VPNProtocolType::automatic, std::nullopt},
        {"not a text", 7, VPNProtocolType::automatic, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.is_null()) {
            defaults.set(Key::vpnProtocol, "ovpnUdp");
            defaults.set(Key::environment, "test");
        } else {
            defaults.set(Key::vpnProtocol, c.stored);
            defaults.set(Key::environment, c.stored);
        }
        EXPECT_EQ(settings.vpnProtocol(), c.protocol);
        EXPECT_EQ(settings.environment(), c.environment);
    }
    // An absent environment reads as prod, whereas a present but unrecognised one reads as no
    // value. Callers can therefore tell a fresh store from a damaged one.
    defaults.remove(Key::environment);
    EXPECT_EQ(settings.environment(), Environment::prod);
}

// The getter has a side effect: when the key is absent or holds something other than a boolean, it
// returns true and stores true. A stored false is respected, but the text "no" is replaced.
TEST_F(AppSettingsTest, StatusNotificationsDefaultIsWrittenOnFirstRead) {
    EXPECT_TRUE(settings.statusNotificationsEnabled());
    EXPECT_EQ(defaults.object(Key::statusNotificationsEnabled), nlohmann::json(true));
    defaults.set(Key::statusNotificationsEnabled, false);
    EXPECT_FALSE(settings.statusNotificationsEnabled());
    defaults.set(Key::statusNotificationsEnabled, "no");
    EXPECT_TRUE(settings.statusNotificationsEnabled());
    EXPECT_EQ(defaults.object(Key::statusNotificationsEnabled), nlohmann::json(true));
}

// Finds no bundle for any id, which shows that the last app state can still be read when its
// server bundle cannot be found.
struct NoBundles final : BundlesStorageProtocol {
    std::shared_ptr<BackendClientKit::ServerBundle> bundle(std::int64_t) const override { return nullptr; }
};

TEST_F(AppSettingsTest, ResetKeepsEnvironmentAndTwoFactorSuggestion) {
    for (const char* key : {Key::organizationId, Key::mqttClientId}) defaults.set(key, "x");
    for (const char* key : {Key::disconnectAlertOnQuit, Key::shouldInformAboutKeychain, Key::sablegateEnabled,
                            Key::statusNotificationsEnabled, Key::suggestToSetupAlternative2FAMethod}) {
        defaults.set(key, true);
    }
    defaults.set(Key::vpnProtocol, "ikev2");
    defaults.set(Key::lastAppState, nlohmann::json{{"connected", 12}});
    defaults.set(Key::environment, "test");
    const NoBundles bundles;
    // Proves the seeded state is readable beforehand, so its absence at the end is the work of the
    // reset.
    EXPECT_TRUE(settings.lastAppState(bundles).has_value());

    settings.reset();

    for (const char* key : {Key::organizationId, Key::mqttClientId, Key::disconnectAlertOnQuit,
                            Key::shouldInformAboutKeychain, Key::vpnProtocol, Key::sablegateEnabled,
                            Key::statusNotificationsEnabled, Key::lastAppState}) {
        EXPECT_FALSE(defaults.contains(key)) << key;
    }
    EXPECT_EQ(settings.environment(), Environment::test);
    EXPECT_TRUE(defaults.boolean(Key::suggestToSetupAlternative2FAMethod));
    // The values were seeded directly in the store, which posted nothing, so both entries come
    // from the reset. The comparison also fixes their order: protocol first, then Sablegate.
    EXPECT_EQ(posted, (std::vector<std::string>{"vpnProtocolDidChange", "sablegateDidChange"}));
    EXPECT_FALSE(settings.lastAppState(bundles).has_value());
}

TEST(StartupValuesTest, ValuesAreMadeOnceInTheirOrder) {
    // Comparing addresses shows that repeated calls hand out the same queue object, not equal
    // copies.
    EXPECT_EQ(&appSerialQueue(), &appSerialQueue());
    EXPECT_EQ(appSerialQueue().label(), "com.talvion.macos.orbis");
    EXPECT_EQ(selectableProtocols(), (std::vector<VPNProtocolType>{VPNProtocolType::automatic, VPNProtocolType::ikev2,
                                                                   VPNProtocolType::ovpnUdp, VPNProtocolType::ovpnTcp}));
    EXPECT_EQ(supportedLoginMethods(),
              (std::vector<AuthMethod>{AuthMethod::account, AuthMethod::google, AuthMethod::azureAD, AuthMethod::okta}));
    EXPECT_EQ(vpnProtocolTypeFromRawValue("OVPNUDP"), std::nullopt);
}

TEST(DeviceIdentifierTest, IsKeyedDigestOfMachineIdNeverTheRawId) {
    platform::testing::TemporaryHome home;
    auto file = home.path() / "machine-id";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // it is read. The trailing newline must not enter the digest: the expected value below is
    // computed without it.
    std::ofstream(file) << "0123456789abcdef0123456789abcdef\n";
    auto id = Helper::macSerialNumber(file);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, hmacSHA256("0123456789abcdef0123456789abcdef", "com.talvion.macos.orbis"));
    // The id is this 16-character half written twice, so the search would also catch a result that
    // leaked just one half.
    EXPECT_EQ(id->find("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(Helper::macSerialNumber(home.path() / "missing"), std::nullopt);
    // A file with nothing but a newline counts as having no id, the same as a missing file.
    std::ofstream(home.path() / "empty") << "\n";
    EXPECT_EQ(Helper::macSerialNumber(home.path() / "empty"), std::nullopt);
    // The default path depends on the host, so this part runs only where the file exists. The 64
    // characters fit a 32-byte SHA-256 digest written as two hex digits per byte.
    if (std::filesystem::exists("/etc/machine-id")) {
        auto real = Helper::macSerialNumber();
        ASSERT_TRUE(real.has_value());
        EXPECT_EQ(real->size(), 64u);
    }
}

class EnvironmentSelectorTest : public ::testing::Test {
protected:
    struct Storage final : EnvironmentStorable {
        std::optional<Environment> stored = Environment::prod;
        std::optional<Environment> environment() const override { return stored; }
        void setEnvironment(std::optional<Environment> e) override { stored = e; }
    };
    Storage storage;
    std::vector<Environment> switched;
    platform::testing::ManualScheduler scheduler;
    // Declared last because it is built from the storage, the callback's list and the scheduler;
    // it is also destroyed first, while those still exist.
    EnvironmentSelectorModel model{storage, [this](Environment e) { switched.push_back(e); }, scheduler};

    void click(int times) {
        for (int i = 0; i < times; ++i) model.onInvisibleButtonClick();
    }
};

TEST_F(EnvironmentSelectorTest, SixClicksWithinTheWindowRevealThePicker) {
    model.load();
    click(5);
    EXPECT_FALSE(model.pickerVisible());
    // Five clicks fall at 0 ms and the sixth at 1499 ms, one millisecond before the window closes.
    // Revealing the picker must also cancel the pending timer, hence the zero count below.
    scheduler.advance(std::chrono::milliseconds(1499));
    click(1);
    EXPECT_TRUE(model.pickerVisible());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    click(3);  // the invisible button does nothing while the picker shows
    EXPECT_EQ(model.clickCount(), 0);
}

TEST_F(EnvironmentSelectorTest, TheWindowStartsAtTheFirstClickAndResets) {
    model.load();
    click(3);
    scheduler.advance(std::chrono::milliseconds(1000));
    click(2);
    // If later clicks restarted the window, the two made at 1000 ms would keep it open here, the
    // count would be 5 and the next click would reveal the picker. Instead the five are discarded
    // and the next click opens a new window with a count of 1.
    scheduler.advance(std::chrono::milliseconds(500));  // 1.5 s after the first click
    EXPECT_EQ(model.clickCount(), 0);
    click(1);
    EXPECT_FALSE(model.pickerVisible());
    EXPECT_EQ(model.clickCount(), 1);
    EXPECT_TRUE(model.timerRunning());
}

TEST_F(EnvironmentSelectorTest, ChoosingAnItemStoresAndSwitches) {
    storage.stored = Environment::test;
    model.load();
    EXPECT_EQ(model.selectedIndex(), 1);
    model.onEnvironmentChange(std::nullopt);
    EXPECT_TRUE(switched.empty());
    model.onEnvironmentChange(0);
    model.onEnvironmentChange(1);
    // Index 0 is prod and 1 is test; an index outside the list falls back to prod, and is stored
    // and reported like a real choice. An empty selection, tried above, reports nothing.
    model.onEnvironmentChange(7);
    EXPECT_EQ(switched, (std::vector<Environment>{Environment::prod, Environment::test, Environment::prod}));
    EXPECT_EQ(storage.stored, Environment::prod);

    storage.stored = std::nullopt;  // an unknown stored text keeps the view's selection
    EnvironmentSelectorModel other(storage, nullptr, scheduler);
    other.load();
    EXPECT_EQ(other.selectedIndex(), std::nullopt);
}

TEST(NotificationNamesTest, NamesAreTheirTextsAndMissingUserInfoIsTolerated) {
    EXPECT_STREQ(NotificationName::refreshTokensDidExpireNotificationKey, "refreshTokensDidExpireNotificationKey");
    EXPECT_STREQ(NotificationUserInfoKey::distance, "distanceKey");
    platform::NotificationCenter center;
    std::vector<std::optional<double>> seen;
    auto observation = platform::observe(center, NotificationName::userLocationDidChange, nullptr,
                                         [&](const platform::Notification& n) {
                                             // The lookup gives a null pointer when the post
                                             // carries no user info, so the observer has to test
                                             // it before reading. Recording an optional keeps a
                                             // missing distance apart from a distance of zero.
                                             const double* d = n.value<double>(NotificationUserInfoKey::distance);
                                             seen.push_back(d ? std::optional<double>(*d) : std::nullopt);
                                         });
    center.post(NotificationName::userLocationDidChange);
    center.post(NotificationName::userLocationDidChange, nullptr, {{NotificationUserInfoKey::distance, 600000.0}});
    EXPECT_EQ(seen, (std::vector<std::optional<double>>{std::nullopt, 600000.0}));
}

}  // namespace
}  // namespace orbis
