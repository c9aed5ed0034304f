// The organization's update settings, through the auto-update manager and the application's
// updater, reaching a stand-in PackageKit on a private system bus; new versions reach a stand-in
// notification server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../notifications/NotificationTestSupport.h"
#include "../storage/StorageTestSupport.h"
#include "Core/AutoUpdateManager.h"
#include "Core/LocalNotificator.h"
#include "Core/NotificationNames.h"
#include "Core/SystemPackagesUpdater.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "diagnostics/Diagnostics.h"
#include "softwareupdate/PackageKitUpdater.h"
#include "softwareupdate/testing/FakePackageKit.h"
#include "testing/ManualScheduler.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using platform::softwareupdate::PackageKitUpdater;
using platform::softwareupdate::testing::FakePackageKit;
using platform::testing::waitUntil;

constexpr const char* kExecutable = "/usr/lib/com.talvion.macos.orbis/TalvionOrbis";
// A PackageKit package id: name, version, architecture and data, separated by semicolons. Name and
// architecture match the installed 1.0.0, so this is its newer version.
constexpr const char* kUpdate = "talvion-orbis;1.0.1;amd64;debian";

// Replies cross a real bus and arrive later, so the tests wait for a condition before checking.
// Time for scheduled checks moves only when a test advances the scheduler.
class PackageKitUpdatesTest : public DatabaseTest {
  protected:
    PackageKitUpdatesTest() {
        // The sink is global and captures this fixture, so the destructor has to replace it.
        platform::diagnostics::setSink(
            [this](platform::diagnostics::Severity, const std::string& text) { lines.push_back(text); });
    }
    // The destructor body runs before the members are destroyed, so the sink lets go of lines
    // while it still exists.
    ~PackageKitUpdatesTest() override { platform::diagnostics::setSink({}); }

    void storeSettings(std::optional<std::string> autoUpdates, std::optional<std::string> force) {
        std::vector<OrganizationSetting> settings;
        if (autoUpdates)
            settings.push_back({OrganizationSettingsRepository::kAutoUpdatesEnabled, "boolean", "updates",
                                std::nullopt, autoUpdates});
        if (force)
            settings.push_back({OrganizationSettingsRepository::kForceAutoUpdates, "boolean", "updates",
                                std::nullopt, force});
        ASSERT_TRUE(
            database->save([&](DatabaseConnection* c) { OrganizationSettingsStorage::save(settings, c); }));
    }

    // The application's updater over PackageKit at `busAddress`, as the core factory makes it.
    std::shared_ptr<SystemPackagesUpdater> makeUpdater(const std::string& busAddress) {
        PackageKitUpdater::Settings settings;
        settings.busAddress = busAddress;
        settings.executable = kExecutable;
        // The updater gets a plain pointer to the fixture's scheduler, so it must not outlive the
        // fixture; the tests keep theirs in local variables.
        settings.scheduler = &scheduler;
        auto updater = std::make_shared<SystemPackagesUpdater>(std::make_shared<PackageKitUpdater>(settings));
        // Set before any manager exists, since constructing the manager can start a check at once
        // and its result needs somewhere to go.
        updater->setNotificator(LocalNotificator::make(notifications.client));
        return updater;
    }

    std::unique_ptr<AutoUpdateManager> makeManager(std::shared_ptr<SystemPackagesUpdater> updater) {
        // The default is true, so automatic checks run unless the organization has stored
        // otherwise.
        return std::make_unique<AutoUpdateManager>(std::move(updater), repository, true, center);
    }

    void settingsDidChange() { center.post(NotificationName::organizationSettingsDidChange, this); }

    // Counts the lines that contain the text, not how often it occurs within a line.
    std::size_t linesWith(const std::string& needle) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        }));
    }

    std::vector<std::string> lines;
    platform::testing::ManualScheduler scheduler;
    platform::NotificationCenter center;
    NotificationBus notifications{{"actions", "body"}};
    OrganizationSettingsStorage storage{*database};
    std::shared_ptr<OrganizationSettingsRepository> repository =
        std::make_shared<OrganizationSettingsRepository>(storage);
};

TEST_F(PackageKitUpdatesTest, AForcedUpdateMakesExactlyOneUpdateCallForTheApplicationsPackage) {
    // Declared ahead of the updater and the manager, so it is destroyed after both.
    FakePackageKit packageKit;
    packageKit.addInstalledFile(kExecutable, "talvion-orbis;1.0.0;amd64;installed:debian");
    // Another package has an update as well, and it must not end up in the call that installs the
    // application's own.
    packageKit.setUpdates(
        {{FakePackageKit::kInfoNormal, "libother;3;amd64;debian"}, {FakePackageKit::kInfoNormal, kUpdate}});
    // Holding the update keeps the updater busy, so both changes below surely fall within one
    // running update.
    packageKit.holdUpdates(true);
    storeSettings("false", "true");
    auto updater = makeUpdater(packageKit.address());
    auto manager = makeManager(updater);

    ASSERT_TRUE(waitUntil([&] { return packageKit.calls("UpdatePackages").size() == 1; }));
    settingsDidChange();  // while the update runs
    settingsDidChange();
    packageKit.finishHeldUpdates();
    ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating(); }));

    const auto updates = packageKit.calls("UpdatePackages");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].arguments, std::vector<std::string>{kUpdate});
    // Construction and two changes gave three chances to force, but the two during the running
    // update were skipped without a line.
    EXPECT_EQ(log.count("[Auto-updates] Force the app update"), 1u) << log.text();

    // Forced again once it is installed: it looks, finds nothing newer and installs nothing.
    settingsDidChange();
    // An idle updater alone could also mean that the new look has not begun; the second GetUpdates
    // call proves that it took place.
    ASSERT_TRUE(
        waitUntil([&] { return !updater->isUpdating() && packageKit.calls("GetUpdates").size() == 2; }));
    EXPECT_EQ(packageKit.calls("UpdatePackages").size(), 1u);
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the organization switched automatic checks off";
}

TEST_F(PackageKitUpdatesTest, AutomaticChecksTellTheMemberAndStopWhenTheOrganizationTurnsThemOff) {
    FakePackageKit packageKit;
    packageKit.addInstalledFile(kExecutable, "talvion-orbis;1.0.0;amd64;installed:debian");
    packageKit.setUpdates({{FakePackageKit::kInfoNormal, kUpdate}});
    // Nothing is stored, so the checks here come from the default of true.
    storeSettings(std::nullopt, std::nullopt);
    auto updater = makeUpdater(packageKit.address());
    auto manager = makeManager(updater);

    // The first check does not wait for the scheduler: the notification arrives before time has
    // been advanced at all.
    ASSERT_TRUE(waitUntil([&] { return notifications.fake.calls().size() == 1; }));
    EXPECT_EQ(notifications.summaries(), std::vector<std::string>{"Update available"});
    EXPECT_EQ(notifications.fake.calls()[0].body,
              "Talvion Orbis 1.0.1 is available. Your system's software updates install it.");
    // Six hours are enough to bring the second look, and the one pending task afterwards shows
    // that a further check is waiting.
    scheduler.advance(6h);
    ASSERT_TRUE(waitUntil(
        [&] { return packageKit.calls("GetUpdates").size() == 2 && scheduler.pendingCount() == 1; }));

    storeSettings("false", std::nullopt);
    settingsDidChange();
    // Switching checks off removes the check that was already waiting instead of letting it run
    // once more.
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 0; }));
    // Four times the span that brought the second look passes, and the count must still be two.
    scheduler.advance(24h);
    notifications.settle();
    EXPECT_EQ(packageKit.calls("GetUpdates").size(), 2u);
    EXPECT_EQ(packageKit.calls("UpdatePackages").size(), 0u);
    // Both looks found the same 1.0.1, yet the member was told once: a version already announced
    // is not announced again.
    EXPECT_EQ(notifications.fake.calls().size(), 1u);
}

TEST_F(PackageKitUpdatesTest, WithoutPackageKitAForcedUpdateIsLoggedOnceAndNothingFails) {
    // The bus itself works, but nothing on it owns PackageKit's name, as on a system without the
    // service.
    FakePackageKit bus(/*ownName=*/false);
    storeSettings("true", "true");
    auto updater = makeUpdater(bus.address());
    auto manager = makeManager(updater);
    // The updater must become idle again although its request could not be served, and the next
    // automatic check stays scheduled.
    ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating() && scheduler.pendingCount() == 1; }));
    settingsDidChange();
    ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating(); }));

    // The service is missed by at least two forced requests, yet the diagnostic is written once;
    // the total below shows that nothing else was reported.
    EXPECT_EQ(linesWith("[Software updates] PackageKit is not on the system bus"), 1u);
    EXPECT_EQ(lines.size(), 1u);
    // Since the failed attempt left the updater idle, both construction and the later change force
    // an update. These lines go to log, apart from the diagnostics in lines.
    EXPECT_EQ(log.count("[Auto-updates] Force the app update"), 2u) << log.text();
    EXPECT_TRUE(notifications.fake.calls().empty());
}

}  // namespace
}  // namespace orbis::testing
