// PackageKitUpdater against a stand-in for PackageKit on a private dbus-daemon, with time moved by
// hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "softwareupdate/PackageKitUpdater.h"
#include "softwareupdate/testing/FakePackageKit.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

namespace platform::softwareupdate {
namespace {

using namespace std::chrono_literals;
using platform::testing::waitUntil;
using testing::FakePackageKit;

constexpr const char* kExecutable = "/usr/lib/com.talvion.macos.orbis/TalvionOrbis";
// This id and the next share the name but differ in version and data, so an update can be matched
// to the installed package only by the name field.
constexpr const char* kInstalled = "talvion-orbis;1.0.0;amd64;installed:debian";
constexpr const char* kUpdate = "talvion-orbis;1.0.1;amd64;debian";

// Collects diagnostics text for as long as it lives. The sink captures this object, so the
// destructor has to remove it before the lines are gone.
class DiagnosticsLines {
  public:
    DiagnosticsLines() {
        diagnostics::setSink(
            [this](diagnostics::Severity, const std::string& text) { lines.push_back(text); });
    }
    ~DiagnosticsLines() { diagnostics::setSink({}); }
    std::size_t count(const std::string& needle) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        }));
    }
    std::vector<std::string> lines;
};

class PackageKitUpdaterTest : public ::testing::Test {
  protected:
    std::unique_ptr<PackageKitUpdater> makeUpdater(const std::string& busAddress) {
        // The intervals and limits keep their defaults, which is why the tests move time by 6
        // hours for a check and 2 hours for an update.
        PackageKitUpdater::Settings settings;
        settings.busAddress = busAddress;
        settings.executable = kExecutable;
        settings.scheduler = &scheduler;
        auto updater = std::make_unique<PackageKitUpdater>(settings);
        updater->setUpdateAvailableHandler(
            [this](const AvailableUpdate& update) { announced.push_back(update); });
        return updater;
    }

    std::size_t callCount(const FakePackageKit& packageKit, const std::string& method) const {
        return packageKit.calls(method).size();
    }

    DiagnosticsLines diagnostics;
    platform::testing::ManualScheduler scheduler;
    std::vector<AvailableUpdate> announced;
};

TEST_F(PackageKitUpdaterTest, ChecksAtOnceThenOnItsScheduleAndStopsWhenChecksGoOff) {
    FakePackageKit packageKit;
    packageKit.addInstalledFile(kExecutable, kInstalled);
    // The unrelated package comes first, so taking the first entry instead of matching the name
    // would fail the test.
    packageKit.setUpdates(
        {{FakePackageKit::kInfoNormal, "libother;2.0;amd64;debian"}, {FakePackageKit::kInfoNormal, kUpdate}});
    auto updater = makeUpdater(packageKit.address());

    updater->setAutomaticChecksEnabled(true);
    EXPECT_TRUE(updater->automaticChecksEnabled());
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 1; }));
    EXPECT_EQ(announced[0], (AvailableUpdate{"talvion-orbis", "1.0.1"}));
    const auto searches = packageKit.calls("SearchFiles");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].bits, PackageKitUpdater::kFilterInstalled);
    EXPECT_EQ(searches[0].arguments, std::vector<std::string>{kExecutable});
    // Exactly one pending delay also shows that no time limit of the finished search or check is
    // left behind.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<Duration>{std::chrono::hours(6)});

    // The next check comes with the schedule; the same version is not announced again.
    scheduler.advance(6h);
    ASSERT_TRUE(
        waitUntil([&] { return callCount(packageKit, "GetUpdates") == 2 && scheduler.pendingCount() == 1; }));
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(callCount(packageKit, "SearchFiles"), 1u) << "the package is looked up once";

    updater->setAutomaticChecksEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 0; }));
    // 48 hours would hold eight checks at the 6-hour interval. Draining the main queue lets any
    // work they had queued run before the calls are counted.
    scheduler.advance(48h);
    platform::testing::drainMainQueue();
    EXPECT_EQ(callCount(packageKit, "GetUpdates"), 2u);

    // Switched on again it checks at once, and a newer version is announced.
    packageKit.setUpdates({{FakePackageKit::kInfoNormal, "talvion-orbis;1.0.2;amd64;debian"}});
    updater->setAutomaticChecksEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced[1].version, "1.0.2");
    EXPECT_EQ(callCount(packageKit, "UpdatePackages"), 0u) << "a check installs nothing";
    EXPECT_EQ(diagnostics.count("[Software updates] Version 1.0.1 of talvion-orbis is available"), 1u);
}

TEST_F(PackageKitUpdaterTest, InstallsTheApplicationsPackageOnceWhileAnUpdateRuns) {
    FakePackageKit packageKit;
    packageKit.addInstalledFile(kExecutable, kInstalled);
    packageKit.setUpdates(
        {{FakePackageKit::kInfoNormal, "libother;2.0;amd64;debian"}, {FakePackageKit::kInfoNormal, kUpdate}});
    // Holding the update keeps it under way long enough for the repeated requests below to arrive
    // in the middle of it.
    packageKit.holdUpdates(true);
    auto updater = makeUpdater(packageKit.address());

    updater->installAvailableUpdates();
    // Checked without waiting, since the flag has to be set by the call itself and not by the
    // later D-Bus work.
    EXPECT_TRUE(updater->isUpdating());
    ASSERT_TRUE(waitUntil([&] { return callCount(packageKit, "UpdatePackages") == 1; }));
    updater->installAvailableUpdates();
    updater->installAvailableUpdates();
    platform::testing::drainMainQueue();
    EXPECT_TRUE(updater->isUpdating());
    packageKit.finishHeldUpdates();
    ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating(); }));

    const auto updates = packageKit.calls("UpdatePackages");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].bits, PackageKitUpdater::kTransactionOnlyTrusted);
    EXPECT_EQ(updates[0].arguments, std::vector<std::string>{kUpdate});
    const auto hints = packageKit.calls("SetHints");
    ASSERT_EQ(hints.size(), 1u);
    // The hint has to be on the transaction that updates, because hints apply per transaction. The
    // single SetHints call shows that the search and the listing went without it.
    EXPECT_EQ(hints[0].transaction, updates[0].transaction);
    EXPECT_EQ(hints[0].arguments, std::vector<std::string>{"interactive=true"});
    // One listing shows that the two extra requests were dropped and not queued for later.
    EXPECT_EQ(callCount(packageKit, "GetUpdates"), 1u);
    EXPECT_EQ(diagnostics.count("[Software updates] Updated talvion-orbis to version 1.0.1"), 1u);

    // Nothing newer now: it looks, and installs nothing.
    updater->installAvailableUpdates();
    // Finishing the held update took its id off the list, so only libother is left and this
    // request ends after GetUpdates.
    ASSERT_TRUE(
        waitUntil([&] { return !updater->isUpdating() && callCount(packageKit, "GetUpdates") == 2; }));
    EXPECT_EQ(callCount(packageKit, "UpdatePackages"), 1u);
    EXPECT_EQ(diagnostics.count("[Software updates] No update of talvion-orbis is available"), 1u);
    EXPECT_TRUE(announced.empty()) << "installing is no check";
}

TEST_F(PackageKitUpdaterTest, AnUpdateThatDoesNotFinishInTimeEnds) {
    FakePackageKit packageKit;
    packageKit.addInstalledFile(kExecutable, kInstalled);
    packageKit.setUpdates({{FakePackageKit::kInfoNormal, kUpdate}});
    packageKit.holdUpdates(true);
    auto updater = makeUpdater(packageKit.address());

    updater->installAvailableUpdates();
    ASSERT_TRUE(waitUntil([&] { return callCount(packageKit, "UpdatePackages") == 1; }));
    // The limit is 2 hours, so one second before it the update still counts as running. This step
    // also passes the 10-minute query limit, which must no longer apply once the listing has
    // ended.
    scheduler.advance(2h - 1s);
    EXPECT_TRUE(updater->isUpdating());
    scheduler.advance(1s);
    // No wait is needed, as the time limit takes effect within advance().
    EXPECT_FALSE(updater->isUpdating());
    EXPECT_EQ(diagnostics.count(
                  "Updating talvion-orbis to version 1.0.1 failed: did not finish within its time limit"),
              1u);

    // Its late end changes nothing, and the next request runs.
    packageKit.finishHeldUpdates();
    packageKit.holdUpdates(false);
    packageKit.setUpdates({{FakePackageKit::kInfoNormal, kUpdate}});
    updater->installAvailableUpdates();
    // The count of 2 is the update that timed out plus this one.
    ASSERT_TRUE(
        waitUntil([&] { return !updater->isUpdating() && callCount(packageKit, "UpdatePackages") == 2; }));
}

// An update with the application's name is on offer, so the missing owner is the only thing that
// can stop the updater. The check and the install are requested back to back and must share one
// search.
TEST_F(PackageKitUpdaterTest, AProgramNoPackageOwnsSaysSoOnceAndDoesNothingElse) {
    FakePackageKit packageKit;
    packageKit.addInstalledFile("/usr/bin/other", "other;1;amd64;installed");
    packageKit.setUpdates({{FakePackageKit::kInfoNormal, kUpdate}});
    auto updater = makeUpdater(packageKit.address());

    updater->setAutomaticChecksEnabled(true);
    updater->installAvailableUpdates();
    ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating(); }));
    // Switching checks off and on and asking for another install would each bring a second search
    // or a second line if the first answer were not remembered.
    updater->setAutomaticChecksEnabled(false);
    updater->setAutomaticChecksEnabled(true);
    updater->installAvailableUpdates();
    ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating(); }));
    platform::testing::drainMainQueue();

    EXPECT_EQ(diagnostics.count(std::string("[Software updates] ") + kExecutable +
                                " belongs to no installed package"),
              1u);
    EXPECT_EQ(packageKit.calls().size(), 2u) << "one transaction, one search";
    EXPECT_EQ(callCount(packageKit, "SearchFiles"), 1u);
    // Checks are switched on, yet no next one is scheduled, unlike the case where PackageKit is
    // absent.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_TRUE(announced.empty());
}

TEST_F(PackageKitUpdaterTest, WithoutPackageKitOrABusSaysSoOnceAndNothingFails) {
    struct Case {
        const char* name;
        bool busExists;
    };
    for (const Case c : {Case{"no PackageKit", true}, Case{"no bus", false}}) {
        SCOPED_TRACE(c.name);
        DiagnosticsLines lines;
        FakePackageKit bus(/*ownName=*/false);
        platform::testing::TemporaryDirectory folder("softwareupdate");
        // In the second case the address names a socket that does not exist in an empty temporary
        // folder, so connecting itself fails. In the first the bus answers but nobody owns the
        // PackageKit name.
        auto updater =
            makeUpdater(c.busExists ? bus.address() : "unix:path=" + (folder.path() / "no-bus").string());

        updater->setAutomaticChecksEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; })) << "it asks again later";
        updater->installAvailableUpdates();
        ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating(); }));
        // Runs the scheduled check. With the switch-on and the two install requests that makes
        // four attempts, and the single line expected below covers them all.
        scheduler.advance(6h);
        ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 1; }));
        updater->installAvailableUpdates();
        ASSERT_TRUE(waitUntil([&] { return !updater->isUpdating(); }));

        ASSERT_EQ(lines.lines.size(), 1u);
        // rfind with position 0 tests for a prefix, so the line may go on after this text.
        EXPECT_EQ(
            lines.lines[0].rfind(
                "[Software updates] PackageKit is not on the system bus, so the application is not updated",
                0),
            0u)
            << lines.lines[0];
        EXPECT_TRUE(bus.calls().empty());
        // Both cases share the fixture's scheduler, so its timers must be gone before the next
        // case waits for exactly one.
        updater->setAutomaticChecksEnabled(false);
        ASSERT_TRUE(waitUntil([&] { return scheduler.pendingCount() == 0; }));
    }
}

}  // namespace
}  // namespace platform::softwareupdate
