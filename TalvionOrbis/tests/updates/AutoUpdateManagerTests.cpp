// The auto-update manager over a real database of organization settings, with an updater that
// records what it is asked.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "Core/AutoUpdateManager.h"
#include "Core/LocalNotificator.h"
#include "Core/NotificationNames.h"
#include "Core/SystemPackagesUpdater.h"
#include "Core/Updater.h"
#include "Core/UpdaterDelegate.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "softwareupdate/testing/ManualSoftwareUpdater.h"

namespace orbis::testing {
namespace {

// Stands in for the real updater. Its state sits in plain fields that a test may also write
// directly, and a direct write to checks leaves checkSwitches alone, so a test can tell a call
// made by the manager from a state it set up by hand.
struct RecordingUpdater final : Updater {
    bool automaticChecksEnabled() const override { return checks; }
    void setAutomaticChecksEnabled(bool enabled) override {
        checks = enabled;
        // Every call is kept, even one that repeats the current value, so the size counts calls
        // and not changes.
        checkSwitches.push_back(enabled);
    }
    bool isUpdating() const override { return updating; }
    // Asking for an install does not turn updating on; a test that needs a running update sets
    // that field itself.
    void installAvailableUpdates() override { ++installs; }

    bool checks = false;
    bool updating = false;
    int installs = 0;
    std::vector<bool> checkSwitches;
};

class AutoUpdateManagerTest : public DatabaseTest {
protected:
    // The organization's settings as stored: a key absent when its value is none.
    void storeSettings(std::optional<std::string> autoUpdates, std::optional<std::string> force) {
        // This unrelated setting is stored each time, so the list is not empty even when both
        // update settings are absent.
        std::vector<OrganizationSetting> settings{{"force_two_factor_auth", "boolean", "security", std::nullopt, "true"}};
        if (autoUpdates) settings.push_back({OrganizationSettingsRepository::kAutoUpdatesEnabled, "boolean", "updates", std::nullopt, autoUpdates});
        if (force) settings.push_back({OrganizationSettingsRepository::kForceAutoUpdates, "boolean", "updates", std::nullopt, force});
        // A failed ASSERT returns only from this helper; the calling test carries on.
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) { OrganizationSettingsStorage::save(settings, c); }));
    }

    // The manager already acts on the updater while it is being constructed, so the settings must
    // be stored and any replacement updater assigned before this call.
    std::unique_ptr<AutoUpdateManager> makeManager(bool defaultChecks = true) {
        return std::make_unique<AutoUpdateManager>(updater, repository, defaultChecks, center);
    }

    // The tests look at the updater straight after this, so they count on the manager having
    // handled the change by the time post returns.
    void settingsDidChange() { center.post(NotificationName::organizationSettingsDidChange, this); }

    static constexpr const char* kChangedToFalse = "[Auto-updates] Auto-updates setting has changed to: false";
    static constexpr const char* kChangedToTrue = "[Auto-updates] Auto-updates setting has changed to: true";
    static constexpr const char* kForce = "[Auto-updates] Force the app update";

    // Managers are locals of the test bodies and go away before these members do. Among the
    // members, storage must come before repository, which is built from it.
    platform::NotificationCenter center;
    OrganizationSettingsStorage storage{*database};
    std::shared_ptr<OrganizationSettingsRepository> repository = std::make_shared<OrganizationSettingsRepository>(storage);
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
};

TEST_F(AutoUpdateManagerTest, WithoutTheSettingChecksTakeTheDefaultAndLaterChangesLeaveThem) {
    for (const bool defaultChecks : {true, false}) {
        SCOPED_TRACE(defaultChecks);
        storeSettings(std::nullopt, std::nullopt);
        // A fresh updater for each pass starts the recorded switches and installs from nothing;
        // makeManager hands over whichever one the member holds at that moment.
        updater = std::make_shared<RecordingUpdater>();
        // Starting from the opposite of the default means the expected value can only come from
        // the manager's own call.
        updater->checks = !defaultChecks;
        auto manager = makeManager(defaultChecks);
        EXPECT_EQ(updater->checkSwitches, std::vector<bool>{defaultChecks});

        updater->checks = !defaultChecks;  // switched by someone else meanwhile
        settingsDidChange();
        // The stored settings now differ, but the automatic-updates key is still absent, so this
        // change must not bring the default back either.
        storeSettings(std::nullopt, "false");
        settingsDidChange();
        // With a default of true, checks was set to false by hand and stays false through both
        // notifications, with the constructor's call still the only recorded switch.
        EXPECT_EQ(updater->checks, !defaultChecks);
        EXPECT_EQ(updater->checkSwitches.size(), 1u);
        EXPECT_EQ(updater->installs, 0);
    }
    EXPECT_EQ(log.count("[Auto-updates]"), 0u) << log.text();
}

TEST_F(AutoUpdateManagerTest, AChangedSettingIsAppliedAndLoggedOnce) {
    storeSettings("true", std::nullopt);
    // The default is the opposite of the stored value, so checks can end up true only through the
    // setting.
    auto manager = makeManager(/*defaultChecks=*/false);
    EXPECT_TRUE(updater->checks) << "the organization's setting wins over the default";
    EXPECT_EQ(log.count("[Auto-updates]"), 0u) << "the first assignment writes no line";

    storeSettings("false", std::nullopt);
    settingsDidChange();
    // This post and the next bring no new value, so they must neither reach the setter nor write
    // another line.
    settingsDidChange();
    center.post(NotificationName::organizationSettingsDidChange);  // any sender
    EXPECT_FALSE(updater->checks);
    EXPECT_EQ(log.count(kChangedToFalse), 1u) << log.text();

    storeSettings("1", std::nullopt);  // the settings' own text-to-Boolean rule
    settingsDidChange();
    EXPECT_TRUE(updater->checks);
    EXPECT_EQ(log.count(kChangedToTrue), 1u) << log.text();
    // Construction and four notifications make only three switches, because the two repeated
    // notifications of "false" add none.
    EXPECT_EQ(updater->checkSwitches, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(updater->installs, 0);

    // The manager goes before the new value is stored; one still listening would switch checks to
    // false on the next notification.
    manager.reset();
    storeSettings("false", std::nullopt);
    settingsDidChange();
    EXPECT_TRUE(updater->checks) << "a manager that is gone follows nothing";
}

TEST_F(AutoUpdateManagerTest, AForcedUpdateIsAskedForOnEveryChangeWhileNoneRuns) {
    // Automatic checks are off while force is on, which shows that a forced update does not depend
    // on them.
    storeSettings("false", "true");
    auto manager = makeManager();
    EXPECT_EQ(updater->installs, 1);
    EXPECT_EQ(log.count(kForce), 1u);

    settingsDidChange();
    settingsDidChange();
    // One request from construction plus one for each of the two changes makes three: an unchanged
    // force setting is acted on again, unlike an unchanged automatic-updates setting.
    EXPECT_EQ(updater->installs, 3);

    updater->updating = true;
    settingsDidChange();
    // The direct call obeys the same rule as the notification and asks for nothing while an update
    // runs.
    manager->checkForForceAutoUpdate();
    EXPECT_EQ(updater->installs, 3);

    updater->updating = false;
    // A stored "false" and an absent key both mean that no update is forced, even though the
    // updater is idle again.
    for (const auto& force : {std::optional<std::string>("false"), std::optional<std::string>()}) {
        storeSettings("false", force);
        settingsDidChange();
    }
    EXPECT_EQ(updater->installs, 3);
    // The line count matches the installs, so a request held back by a running update writes no
    // line.
    EXPECT_EQ(log.count(kForce), 3u) << log.text();
    EXPECT_FALSE(updater->checks);
}

struct RecordingNotificator final : LocalNotificator {
    void show(const std::string& title, const std::string& body) override { shown.push_back({title, body}); }
    void setShowMainWindowHandler(std::function<void()>) override {}
    std::vector<std::pair<std::string, std::string>> shown;
};

TEST(SystemPackagesUpdater, ForwardsToTheSystemsUpdatesTellsTheMemberOfANewVersionAndItsDelegateDoesNotAsk) {
    // The test shares this double with the updater, so it can both read what was forwarded and
    // announce versions from the system's side.
    auto packages = std::make_shared<platform::softwareupdate::testing::ManualSoftwareUpdater>();
    SystemPackagesUpdater updater(packages);
    updater.setAutomaticChecksEnabled(true);
    EXPECT_TRUE(packages->checks);
    EXPECT_TRUE(updater.automaticChecksEnabled());
    packages->updating = true;
    EXPECT_TRUE(updater.isUpdating());
    updater.installAvailableUpdates();
    EXPECT_EQ(packages->installs, 1);

    // This version is dropped, not kept for later: once a notificator is set, only 1.2.0 is shown.
    packages->announce({"talvion-orbis", "1.0.1"});  // nobody to tell yet
    auto notificator = std::make_shared<RecordingNotificator>();
    updater.setNotificator(notificator);
    packages->announce({"talvion-orbis", "1.2.0"});
    ASSERT_EQ(notificator->shown.size(), 1u);
    EXPECT_EQ(notificator->shown[0].first, "Update available");
    EXPECT_EQ(notificator->shown[0].second, "Talvion Orbis 1.2.0 is available. Your system's software updates install it.");

    auto delegate = std::make_shared<UpdaterDelegate>();
    updater.setDelegate(delegate);
    EXPECT_EQ(updater.delegate(), delegate);
    EXPECT_FALSE(delegate->shouldPromptForPermissionToCheckForUpdates(updater));
    // The answer depends on the activation policy: a regular application asks for permission,
    // while a prohibited one does not, and neither does a delegate made without a policy.
    EXPECT_TRUE(UpdaterDelegate(ActivationPolicy::regular).shouldPromptForPermissionToCheckForUpdates(updater));
    EXPECT_FALSE(UpdaterDelegate(ActivationPolicy::prohibited).shouldPromptForPermissionToCheckForUpdates(updater));
}

}  // namespace
}  // namespace orbis::testing
