// Login items as autostart entries and the application's copies as desktop entries, in a
// throwaway home with its own XDG folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "loginitem/DesktopEntry.h"
#include "loginitem/XdgLoginItems.h"
#include "testing/TestSupport.h"

namespace platform::loginitem {
namespace {

namespace fs = std::filesystem;

// The text after the last dot is also the file name of the program in the items folder; the whole
// identifier names the desktop file.
constexpr const char* kLauncher = "com.talvion.macos.orbis.TalvionOrbisLauncher";

// Sets an environment variable for the test's lifetime.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        // Copied into a string before setenv runs, since the pointer from getenv may not survive
        // the change. A variable that was not set leaves saved_ empty.
        if (const char* old = std::getenv(name_.c_str())) saved_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // A variable that was set to an empty text is put back as empty, and one that did not
        // exist is removed again.
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Changes the file mode mask for a scope. The mask belongs to the whole process, so it must be put
// back before the next test creates files.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both installs the new one and saves the
    // old.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits: a folder whose st_mode is 040700 gives 0700.
    return st.st_mode & 07777;
}

// Sets the mode explicitly after writing, so the result does not depend on the umask in force.
void writeFile(const fs::path& file, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(file.parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // code under test reads it.
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, static_cast<fs::perms>(mode));
}

void writeProgram(const fs::path& file) { writeFile(file, "#!/bin/sh\nexit 0\n", 0755); }

// A launcher and a main program side by side in one folder. loginItems is built from items, so it
// must stay declared after it; the programs are written once all members exist.
class XdgLoginItemsTest : public ::testing::Test {
protected:
    XdgLoginItemsTest() {
        writeProgram(items.path() / "TalvionOrbisLauncher");
        writeProgram(items.path() / "TalvionOrbis");
    }

    // Works out the path anew on each call, so it follows an XDG_CONFIG_HOME set later in a test.
    // Dereferencing needs an identifier that is accepted, as kLauncher is.
    fs::path entry() const { return *XdgLoginItems::autostartEntry(kLauncher); }

    testing::TemporaryHome home;
    testing::TemporaryDirectory items{"login-items"};
    XdgLoginItems loginItems{items.path(), items.path() / "TalvionOrbis"};
};

TEST_F(XdgLoginItemsTest, OnOffOnWritesRemovesAndWritesTheAutostartEntry) {
    const fs::path config = home.path() / "fresh-config";  // not there yet
    ScopedEnvironment configHome("XDG_CONFIG_HOME", config.string());
    // With this mask a folder asked for with 0777 becomes 0750 and a file asked for with 0666
    // becomes 0640, the modes expected below.
    ScopedUmask umask(027);
    ASSERT_EQ(entry(), config / "autostart" / "com.talvion.macos.orbis.TalvionOrbisLauncher.desktop");
    EXPECT_FALSE(loginItems.isEnabled(kLauncher));

    ASSERT_TRUE(loginItems.setEnabled(kLauncher, true));
    EXPECT_TRUE(loginItems.isEnabled(kLauncher));
    EXPECT_EQ(modeOf(config), 0700u) << "a missing base folder is made private";
    EXPECT_EQ(modeOf(config / "autostart"), 0750u) << "the autostart folder follows the umask";
    EXPECT_EQ(modeOf(entry()), 0640u);
    const auto written = DesktopEntry::read(entry());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->value("Type"), "Application");
    // Compared after splitting, so quoting needed by the temporary path does not matter; a single
    // element also shows that no arguments are added.
    EXPECT_EQ(DesktopEntry::splitExec(*written->value("Exec")),
              (std::vector<std::string>{(items.path() / "TalvionOrbisLauncher").string()}));
    EXPECT_FALSE(written->isTrue("Hidden"));

    ASSERT_TRUE(loginItems.setEnabled(kLauncher, false));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(loginItems.isEnabled(kLauncher));
    EXPECT_TRUE(loginItems.setEnabled(kLauncher, false)) << "switching off twice is no failure";

    // Sets 0775, which differs from the 0750 a newly made folder would get here, so a folder made
    // again or re-moded would show.
    fs::permissions(config / "autostart", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                              fs::perms::others_exec);
    ASSERT_TRUE(loginItems.setEnabled(kLauncher, true));
    EXPECT_TRUE(loginItems.isEnabled(kLauncher));
    EXPECT_EQ(modeOf(config / "autostart"), 0775u) << "an existing folder keeps its modes";
    // Writes over an entry that is already there, so the count that follows covers both creating
    // and replacing.
    ASSERT_TRUE(loginItems.setEnabled(kLauncher, true));
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "autostart"), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

TEST_F(XdgLoginItemsTest, ReadsAnEntryAsOnUnlessItIsHiddenOrUnreadable) {
    struct Case {
        const char* name;
        std::string text;
        bool on;
    };
    // A broken line is skipped without ending the parse: a later Hidden=true still counts, and an
    // Exec line without its equals sign still leaves the entry on. The huge text is 25 bytes over
    // the limit: 24 before the filler and one line break after it.
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=/x\n", true},
        {"hidden", "[Desktop Entry]\nExec=/x\nHidden=true\n", false},
        {"hidden false", "[Desktop Entry]\nExec=/x\nHidden=false\n", true},
        {"a broken line", "[Desktop Entry]\nExec=/x\n\x01\x02 broken\nHidden=true\n", false},
        {"a broken line, not hidden", "[Desktop Entry]\nExec /x\n", true},
        {"empty", "", false},
        {"huge", "[Desktop Entry]\nComment=" + std::string(DesktopEntry::kMaximumFileSize, 'x') + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(entry(), c.text);
        EXPECT_EQ(loginItems.isEnabled(kLauncher), c.on);
    }
    // Switching on replaces whatever was there.
    ASSERT_TRUE(loginItems.setEnabled(kLauncher, true));
    // The loop leaves the oversized file behind, which reads as off, so being on now shows that it
    // was replaced.
    EXPECT_TRUE(loginItems.isEnabled(kLauncher));
}

// The identifier becomes part of a path, so "../../evil" could leave the autostart folder, and
// "com.talvion." has no program name after its last dot. Each of the three entry points has to
// refuse by itself.
TEST_F(XdgLoginItemsTest, RefusesIdentifiersThatAreNoFileNamesAndItemsThatDoNotExist) {
    for (const std::string identifier : {"", ".desktop", "../../evil", "a/b", "com.talvion.", "a..b", "a b",
                                         "com.talvion\n.x"}) {
        SCOPED_TRACE(identifier);
        EXPECT_FALSE(XdgLoginItems::autostartEntry(identifier));
        EXPECT_FALSE(loginItems.setEnabled(identifier, true));
        EXPECT_FALSE(loginItems.isEnabled(identifier));
    }
    EXPECT_FALSE(loginItems.setEnabled("com.talvion.macos.orbis.NoSuchLauncher", true));
    // Leaves mode 0600: the file exists but has no execute bit.
    fs::permissions(items.path() / "TalvionOrbisLauncher", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(loginItems.setEnabled(kLauncher, true)) << "an item that cannot run";
    // A refusal comes before anything is created, so not even the folder appears.
    EXPECT_FALSE(fs::exists(home.path() / ".config/autostart"));
}

TEST_F(XdgLoginItemsTest, ListsEveryRegisteredCopyOnceByTheProgramItStarts) {
    testing::TemporaryDirectory system("data-dirs");
    const fs::path shareA = system.path() / "a", shareB = system.path() / "b", bin = system.path() / "bin";
    // The relative and the empty element must be skipped; the order of the other two decides the
    // order of the results.
    ScopedEnvironment dataDirs("XDG_DATA_DIRS", shareA.string() + ":relative/ignored::" + shareB.string());
    // Only this folder is searched for bare program names, so a copy installed on the machine
    // cannot slip into the results.
    ScopedEnvironment path("PATH", bin.string());
    // The space and the double quotes make this path unusable in Exec without quoting.
    const fs::path other = system.path() / "Other Copy" / "TalvionOrbis \"beta\"";
    writeProgram(other);
    writeProgram(bin / "talvion-orbis-real");
    // Programs are compared by the file a link leads to, so both names in bin stand for one copy.
    fs::create_symlink(bin / "talvion-orbis-real", bin / "talvion-orbis");
    fs::create_symlink(items.path() / "TalvionOrbis", system.path() / "link-to-running");
    const std::string name = "applications/com.talvion.macos.orbis.desktop";

    // With no entry at all the result is no value, not an empty list.
    EXPECT_FALSE(loginItems.applicationLocations("com.talvion.macos.orbis"));

    writeFile(home.path() / ".local/share" / name,
              "[Desktop Entry]\nExec=" + (system.path() / "link-to-running").string() + " %U\n");
    ASSERT_EQ(loginItems.applicationLocations("com.talvion.macos.orbis"),
              (std::vector<fs::path>{fs::canonical(items.path() / "TalvionOrbis")}));
    EXPECT_EQ(loginItems.runningApplicationLocation(), fs::canonical(items.path() / "TalvionOrbis"));

    // Two layers: the path is first quoted as one Exec argument, then escaped as a desktop entry
    // value. Reading undoes them in the opposite order, so swapping the calls would garble the
    // path.
    writeFile(shareA / name, "[Desktop Entry]\nbroken\nExec=" +
                                 DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(other.string())) + "\n");
    writeFile(shareB / name, "[Desktop Entry]\nExec=talvion-orbis --x\n");
    // The home's entry comes first, then the data folders in their listed order. The bare name is
    // found through PATH and its argument is dropped.
    EXPECT_EQ(loginItems.applicationLocations("com.talvion.macos.orbis"),
              (std::vector<fs::path>{fs::canonical(items.path() / "TalvionOrbis"), fs::canonical(other),
                                     bin / "talvion-orbis-real"}));

    // Entries that are no copies: hidden, a program that is not there, an open quote, no Exec,
    // a relative path, a second entry for a program already listed.
    for (const std::string& text : {"[Desktop Entry]\nExec=" + other.string() + "\nHidden=true\n",
                                   std::string("[Desktop Entry]\nExec=/no/such/program\n"),
                                   "[Desktop Entry]\nExec=\"" + other.string() + "\n",
                                   std::string("[Desktop Entry]\nName=x\n"), std::string("[Desktop Entry]\nExec=bin/x\n"),
                                   std::string("[Desktop Entry]\nExec=talvion-orbis-real\n")}) {
        SCOPED_TRACE(text);
        // Replaces only the entry in the first data folder. The expected list loses that copy but
        // keeps the second folder's, so a bad entry does not end the search.
        writeFile(shareA / name, text);
        EXPECT_EQ(loginItems.applicationLocations("com.talvion.macos.orbis"),
                  (std::vector<fs::path>{fs::canonical(items.path() / "TalvionOrbis"), bin / "talvion-orbis-real"}));
    }
    EXPECT_FALSE(loginItems.applicationLocations("../applications/x"));
}

}  // namespace
}  // namespace platform::loginitem
