// Launch at login over the login-item double, and over the desktop's own entries in a throwaway home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "Core/LaunchAgentIsEnabledFlagFetcher.h"
#include "Core/LaunchAgentManager.h"
#include "loginitem/DesktopEntry.h"
#include "loginitem/testing/RecordingLoginItems.h"
#include "testing/TestSupport.h"

namespace orbis::testing {
namespace {

namespace fs = std::filesystem;
using Copies = std::optional<std::vector<fs::path>>;

// Spelled out in full so that the first test compares the derived identifier with an independent
// value. The later tests use it as the key of a login item and, with ".desktop" added, as the file
// name of an autostart entry.
constexpr const char* kLauncher = "com.talvion.macos.orbis.TalvionOrbisLauncher";

TEST(LaunchAgentManager, TheLauncherIdentifierFollowsTheApplications) {
    EXPECT_EQ(LaunchAgentManager::launcherBundleIdentifier(), kLauncher);
}

TEST(LaunchAgentManager, OtherCopiesLeaveOutTheRunningOne) {
    platform::loginitem::testing::RecordingLoginItems items;
    items.running = "/usr/lib/com.talvion.macos.orbis/TalvionOrbis";
    // In registered, none means the desktop has no entry for the application, while an empty
    // vector is an entry without paths. Both expect none, as does a list holding only the running
    // copy, so a caller never has to handle an empty list in these cases.
    struct Case {
        const char* name;
        std::optional<std::vector<fs::path>> registered;
        Copies expected;
    };
    const Case cases[] = {
        {"the desktop knows none", std::nullopt, std::nullopt},
        {"the desktop gives an empty list", std::vector<fs::path>{}, std::nullopt},
        {"only the running copy", std::vector<fs::path>{items.running}, std::nullopt},
        {"the running copy and another",
         std::vector<fs::path>{"/opt/orbis/TalvionOrbis", items.running, "/home/m/orbis/TalvionOrbis"},
         std::vector<fs::path>{"/opt/orbis/TalvionOrbis", "/home/m/orbis/TalvionOrbis"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The double is shared by all cases, so the earlier list is cleared and a case without one
        // really has no key. In the last case three paths go in with the running one in the
        // middle, and the other two come out in their original order.
        items.copies.clear();
        if (c.registered) items.copies["com.talvion.macos.orbis"] = *c.registered;
        EXPECT_EQ(LaunchAgentManager::otherAppCopies(items), c.expected);
    }
}

TEST(LaunchAgentIsEnabledFlagFetcher, ReadsTheLaunchersLoginItem) {
    platform::loginitem::testing::RecordingLoginItems items;
    EXPECT_FALSE(LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled(items)) << "no item with the launcher's identifier";
    // An enabled item whose identifier merely shares the application's prefix must not count as
    // the launcher.
    items.enabledItems["com.talvion.macos.orbis.OtherLauncher"] = true;
    EXPECT_FALSE(LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled(items));
    items.enabledItems[kLauncher] = true;
    EXPECT_TRUE(LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled(items));
}

// The session's own desktop entries: this test program plays the running application.
TEST(LaunchAgentManager, FindsCopiesAndTheLoginItemInTheSessionsDesktopEntries) {
    platform::testing::TemporaryHome home;
    platform::testing::TemporaryDirectory dataDirs("data-dirs");
    const char* oldDataDirs = std::getenv("XDG_DATA_DIRS");
    // The value is copied before the variable is changed, because setenv may invalidate the
    // pointer from getenv. None records that the variable was not set at all, which differs from
    // set but empty.
    const std::optional<std::string> saved = oldDataDirs ? std::optional<std::string>(oldDataDirs) : std::nullopt;
    ::setenv("XDG_DATA_DIRS", dataDirs.path().c_str(), 1);
    // Callers quote the program path for the Exec line first, and the escaping for desktop-entry
    // values is applied on top here. The temporary stream closes at the end of the statement, so
    // the entry is complete on disk before anything reads it.
    const auto writeEntry = [](const fs::path& file, const std::string& exec) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec="
                            << platform::loginitem::DesktopEntry::escapeValue(exec) << "\n";
    };
    const std::string name = "applications/com.talvion.macos.orbis.desktop";
    // The link resolves to this test program's own path, which is what must be recognized as the
    // running copy.
    const fs::path self = fs::read_symlink("/proc/self/exe");

    EXPECT_EQ(LaunchAgentManager::otherAppCopies(), Copies());
    writeEntry(home.path() / ".local/share" / name, platform::loginitem::DesktopEntry::quoteExecArgument(self.string()));
    EXPECT_EQ(LaunchAgentManager::otherAppCopies(), Copies()) << "only the running copy";
    // The space in the directory name makes the quoting matter: the path must come back whole.
    const fs::path other = dataDirs.path() / "other copy" / "TalvionOrbis";
    fs::create_directories(other.parent_path());
    fs::copy_file("/bin/true", other);
    // The trailing %u is a field code and must not become part of the path. This entry has the
    // same file name as the one in the home directory, yet its copy is still found, so the first
    // entry does not hide the second.
    writeEntry(dataDirs.path() / name, platform::loginitem::DesktopEntry::quoteExecArgument(other.string()) + " %u");
    EXPECT_EQ(LaunchAgentManager::otherAppCopies(), Copies(std::vector<fs::path>{other}));

    EXPECT_FALSE(LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled());
    // The launcher's identifier as the file name is what turns the flag on; the test puts no
    // program at /x.
    writeEntry(home.path() / ".config/autostart" / (std::string(kLauncher) + ".desktop"), "/x");
    EXPECT_TRUE(LaunchAgentIsEnabledFlagFetcher::isLaunchAgentEnabled());

    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // temporary directory. The checks above are EXPECTs, so a failed one still gets here.
    if (saved) {
        ::setenv("XDG_DATA_DIRS", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_DIRS");
    }
}

}  // namespace
}  // namespace orbis::testing
