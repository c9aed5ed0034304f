// The general preferences: launch at login over the desktop's autostart folder, threat blocking
// with and without the organization enforcing it, status notifications, and their events.
#include <filesystem>
#include <fstream>

#include <QTest>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Checkbox/Checkbox.h"
#include "Preferences/General/GeneralSettingsDataProvider.h"
#include "Preferences/General/GeneralSettingsViewController.h"
#include "Preferences/General/Views/GeneralSettingsNotificationView.h"
#include "Preferences/General/Views/GeneralSettingsView.h"
#include "PreferencesTestSupport.h"
#include "Shared/LanguageManager.h"
#include "loginitem/DesktopEntry.h"
#include "loginitem/XdgLoginItems.h"

namespace orbis::testing {
namespace {

namespace fs = std::filesystem;

// Tests the general preferences screen through real mouse clicks and reads the results back from
// the stored defaults, the autostart folder, the log and the analytics backend. SetUp lays out an
// install folder in the throwaway home; a test then prepares whatever state must exist beforehand
// and calls show(), which builds the data provider and the screen over the shared settings and
// login items. After that, click() and isOn() address the rows by position. Alerts are looked up
// in the screen's window and answered by button title.
const std::string kLauncherEntry = "com.talvion.macos.orbis.TalvionOrbisLauncher.desktop";

class GeneralSettingsTest : public PreferencesTest {
  protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        // The folder has to exist first, because copy_file does not create missing parents. The
        // copied program only has to be an executable file under the launcher's name.
        fs::create_directories(itemsFolder());
        fs::copy_file("/bin/true", itemsFolder() / "TalvionOrbisLauncher");
    }

    // Also called from the initializer of `loginItems`, before SetUp has run, so it may only build
    // the path and must not expect the folder to exist.
    fs::path itemsFolder() const { return home.path() / "install"; }
    fs::path autostartEntry() const { return home.path() / ".config/autostart" / kLauncherEntry; }

    // Another copy of the application, registered with the desktop.
    void installAnotherCopy() {
        // The space in the folder name is deliberate: the path only survives as one Exec argument
        // when it is quoted, which the entry below does.
        const fs::path other = home.path() / "other copy" / "TalvionOrbis";
        fs::create_directories(other.parent_path());
        fs::copy_file("/bin/true", other);
        const fs::path entry = home.path() / ".local/share/applications/com.talvion.macos.orbis.desktop";
        fs::create_directories(entry.parent_path());
        // The stream is a temporary, so the entry is flushed and closed at the end of this
        // statement and is complete on disk when the next click looks for it.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec="
                             << platform::loginitem::DesktopEntry::quoteExecArgument(other.string()) << "\n";
    }

    // Call it after storing organization settings or preparing the home folder, as the tests below
    // do. Both the provider and the screen are made anew on each call, and a second call replaces
    // the first screen.
    GeneralSettingsViewController& show() {
        dataProvider = std::make_shared<GeneralSettingsDataProvider>(organizationSettings, settings, languages, loginItems);
        screen = std::make_unique<GeneralSettingsViewController>(dataProvider, helper, organizationSettings, settings,
                                                                 loginItems, telemetraMaker());
        screen->resize(560, 320);
        screen->show();
        return *screen;
    }

    // Row 0 is launch at login, 1 threat blocking, 2 status notifications. Pending events run
    // first and the rows are fetched again each time, so no pointer is kept across a rebuild of
    // the list. The cast relies on each row being a Checkbox.
    Checkbox& row(std::size_t index) {
        QApplication::processEvents();
        const auto rows = screen->settingsView()->rows();
        EXPECT_EQ(rows.size(), 3u);
        return *static_cast<Checkbox*>(rows.at(index));
    }
    bool isOn(std::size_t index) { return row(index).button()->checkState() == Qt::Checked; }
    void click(std::size_t index) { QTest::mouseClick(row(index).button(), Qt::LeftButton); }

    std::vector<std::string> launchAgentLines() { return linesWith("[LaunchAgent]"); }

    LanguageManager languages;
    // The link resolves to the running test binary, which stands as the current copy of the
    // application when other copies are looked for.
    platform::loginitem::XdgLoginItems loginItems{itemsFolder(), fs::read_symlink("/proc/self/exe")};
    std::shared_ptr<GeneralSettingsDataProvider> dataProvider;
    std::unique_ptr<GeneralSettingsViewController> screen;
};

TEST_F(GeneralSettingsTest, RowsShowTheStoredTruthAndTheScreenIsAnnounced) {
    show();
    EXPECT_EQ(row(0).titleLabel()->plainText(), "Launch");
    EXPECT_EQ(row(1).titleLabel()->plainText(), "Sablegate");
    EXPECT_EQ(row(2).titleLabel()->plainText(), "Notifications");
    EXPECT_FALSE(isOn(0));
    EXPECT_FALSE(isOn(1));
    EXPECT_TRUE(row(1).button()->isEnabled());
    EXPECT_DOUBLE_EQ(alphaValue(*row(1).descriptionLabel()), 1.0);
    EXPECT_FALSE(screen->notificationView()->isVisible());
    // No stored value: shown on and stored so.
    EXPECT_TRUE(isOn(2));
    EXPECT_EQ(defaults.object(AppSettings::Key::statusNotificationsEnabled), nlohmann::json(true));

    click(2);
    EXPECT_EQ(defaults.object(AppSettings::Key::statusNotificationsEnabled), nlohmann::json(false));
    EXPECT_FALSE(isOn(2));

    // The whole set is compared, so the notification click above must not have added an event of
    // its own.
    EXPECT_EQ(events(1), (SentEvents{{"Preferences", "Open General preferences", "<absent>"}}));
}

TEST_F(GeneralSettingsTest, EnforcedThreatBlockingIsLockedOnAndNeverStored) {
    // Stored before show(), so the screen is locked from its first drawing.
    storeOrganizationSettings("true");
    show();
    EXPECT_TRUE(isOn(1));
    EXPECT_FALSE(row(1).button()->isEnabled());
    EXPECT_DOUBLE_EQ(alphaValue(*row(1).descriptionLabel()), GeneralSettingsView::kDisabledDescriptionAlpha);
    EXPECT_TRUE(screen->notificationView()->isVisible());
    EXPECT_EQ(screen->notificationView()->messageLabel()->plainText(),
              "Some settings are managed by your organization.");

    int changes = 0;
    auto observation = platform::observe(center, NotificationName::sablegateDidChange, nullptr,
                                         [&](const platform::Notification&) { ++changes; });
    // Two ways a member might try: the disabled switch itself and the description text beside it.
    click(1);
    QTest::mouseClick(row(1).descriptionLabel(), Qt::LeftButton);
    // Even a click that reaches the controller stores nothing.
    screen->onSablegateClick(false);
    EXPECT_TRUE(isOn(1));
    // The raw key must be absent, not merely false: the enforced state is shown without being
    // written over the member's own choice.
    EXPECT_FALSE(defaults.object(AppSettings::Key::sablegateEnabled).has_value());
    EXPECT_EQ(changes, 0);
}

TEST_F(GeneralSettingsTest, ThreatBlockingIsStoredAtOnceWhileDisconnectedAndConfirmedWhileConnected) {
    show();
    click(1);
    EXPECT_EQ(openAlert(*screen), nullptr);
    EXPECT_TRUE(settings.sablegateEnabled());
    EXPECT_TRUE(isOn(1));

    // Each pass begins with the stored value on, so the click asks to switch it off. Cancel
    // restores that starting point, which lets the second pass repeat the same steps.
    for (const auto& status : {connected(), VPNStatus::connecting(std::nullopt, std::nullopt, std::nullopt)}) {
        SCOPED_TRACE(static_cast<int>(status.kind()));
        setStatus(status);
        click(1);
        auto* alert = openAlert(*screen);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->messageText(), "Reconnect to change Sablegate?");
        EXPECT_EQ(alert->alertStyle(), AlertStyle::informational);
        ASSERT_EQ(alert->buttons().size(), 2);
        EXPECT_EQ(alert->buttons()[0]->text(), "OK");
        // Until answered the switch shows the member's click.
        EXPECT_FALSE(isOn(1));
        press(*alert, "Cancel");
        EXPECT_TRUE(settings.sablegateEnabled());
        EXPECT_TRUE(isOn(1)) << "the switch goes back to the stored value";
    }

    // The status is still connecting from the last pass, so this click asks again; this time the
    // answer is OK and the new value is stored.
    click(1);
    press(*openAlert(*screen), "OK");
    EXPECT_FALSE(settings.sablegateEnabled());
    EXPECT_FALSE(isOn(1));
}

TEST_F(GeneralSettingsTest, LaunchAtLoginSwitchesTheAutostartEntry) {
    show();
    click(0);
    EXPECT_TRUE(fs::exists(autostartEntry()));
    EXPECT_TRUE(isOn(0));
    click(0);
    // A fresh object has no memory of the clicks, so its answer comes from what is on disk. It
    // asks for the enabled state instead of the file's absence.
    EXPECT_FALSE(platform::loginitem::XdgLoginItems(itemsFolder(), "/x").isEnabled(
        "com.talvion.macos.orbis.TalvionOrbisLauncher"));
    EXPECT_FALSE(isOn(0));
    EXPECT_EQ(launchAgentLines(), (std::vector<std::string>{
                                      "[LaunchAgent] Launch app on login setting changed to: true",
                                      "[LaunchAgent] Launch app on login setting changed to: false"}));
    // One event for opening the screen and one for each click. Events are compared without order,
    // so the order of the two switches is proved by the log lines above.
    EXPECT_EQ(events(3), (SentEvents{
                             {"Preferences", "Open General preferences", "<absent>"},
                             {"General", "Launch app on login", "Enabled launch app on login"},
                             {"General", "Launch app on login", "Disabled launch app on login"}}));
}

TEST_F(GeneralSettingsTest, AnotherCopyRefusesSwitchingOnButNeverOff) {
    show();
    click(0);
    ASSERT_TRUE(isOn(0));
    // Installed only after the first click, since with another copy present switching on would
    // have been refused and there would be nothing to switch off.
    installAnotherCopy();

    click(0);  // off: never refused
    EXPECT_EQ(openAlert(*screen), nullptr);
    EXPECT_FALSE(isOn(0));
    EXPECT_FALSE(platform::loginitem::XdgLoginItems(itemsFolder(), "/x").isEnabled(
        "com.talvion.macos.orbis.TalvionOrbisLauncher"));

    click(0);  // on: refused
    auto* alert = openAlert(*screen);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->messageText(), "Launch at login is unavailable");
    EXPECT_EQ(alert->informativeText(),
              "More than one copy of Talvion Orbis is installed. Remove the other copies and try again.");
    EXPECT_EQ(alert->alertStyle(), AlertStyle::critical);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), "Close");
    // Read while the alert is still open, so the switch must have gone back without waiting for
    // Close.
    EXPECT_FALSE(isOn(0)) << "back to the real state before the alert is answered";
    press(*alert, "Close");
    EXPECT_FALSE(platform::loginitem::XdgLoginItems(itemsFolder(), "/x").isEnabled(
        "com.talvion.macos.orbis.TalvionOrbisLauncher"));
    EXPECT_EQ(launchAgentLines().size(), 2u) << "on, then off; the refusal logs nothing";
    // The refused click sends no event.
    EXPECT_EQ(events(3).size(), 3u);
}

TEST_F(GeneralSettingsTest, AFailedRegistrationLogsNothingAndShowsTheSwitchOff) {
    // The autostart folder cannot be made: a file stands in its place.
    fs::create_directories(home.path() / ".config");
    // A regular file in the folder's place makes the write fail whatever rights the test runs
    // with, which removing permissions would not do for root.
    std::ofstream(home.path() / ".config/autostart") << "not a folder";
    show();
    click(0);
    EXPECT_FALSE(isOn(0));
    EXPECT_TRUE(launchAgentLines().empty());
    // The event is expected even though the registration failed, unlike the log line: two events
    // in all, the opening and this click.
    EXPECT_EQ(events(2).count(SentEvent{"General", "Launch app on login", "Enabled launch app on login"}), 1u);
}

// Starts with one row so that the second call has something to remove. Afterwards items() must
// hold an empty list, not lack a value.
TEST(GeneralSettingsView, AnEmptyListLeavesTheViewEmpty) {
    GeneralSettingsView view;
    view.configure({GeneralSettingsView::CheckboxItem{"A", "a", true, true, {}}});
    EXPECT_EQ(view.rows().size(), 1u);
    view.configure({});
    EXPECT_TRUE(view.rows().empty());
    ASSERT_TRUE(view.items().has_value());
    EXPECT_TRUE(view.items()->empty());
}

}  // namespace
}  // namespace orbis::testing
