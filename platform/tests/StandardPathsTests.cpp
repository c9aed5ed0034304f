/*
 * Checks the modes of folders and files that the path functions make, and how they fail. Each test
 * works in its own TemporaryDirectory, and Umask changes the process-wide mask for a limited time
 * so that results can't depend on the mask the tests were started with.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"

namespace fs = std::filesystem;

namespace {

mode_t pathMode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the setuid, setgid and sticky bits as well, so a stray one fails the comparison.
    return st.st_mode & 07777;
}

// Sets the process's umask for the object's life.
struct Umask {
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
    mode_t saved;
};

}  // namespace

TEST(StandardPaths, FoldersAndFilesGetTheirModeWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
        // Shown in decimal on failure: 022 appears as 18.
        SCOPED_TRACE(mask);
        platform::testing::TemporaryDirectory root("paths");
        // Set after the root folder is made, because the mask applies to mkdtemp too: 0777 would
        // leave the root with mode 0.
        const Umask umask(mask);
        const fs::path deep = root.path() / "a" / "b" / "Logs";
        ASSERT_TRUE(platform::paths::ensureDirectory(deep));
        for (const fs::path& made : {root.path() / "a", root.path() / "a" / "b", deep}) {
            EXPECT_EQ(pathMode(made), 0700u) << made;
        }
        ASSERT_TRUE(platform::paths::writeFileAtomically(deep / "file", "x"));
        EXPECT_EQ(pathMode(deep / "file"), 0600u);
    }
}

TEST(StandardPaths, AnExistingFolderIsTightenedAndItsParentsKeepTheirMode) {
    platform::testing::TemporaryDirectory root("paths");
    const Umask umask(0);
    fs::create_directories(root.path() / "open" / "inner");
    fs::permissions(root.path() / "open", fs::perms::all);
    fs::permissions(root.path() / "open" / "inner", fs::perms::all);
    // The trailing slash leaves the path with an empty last component; the folder itself must
    // still be the one tightened.
    ASSERT_TRUE(platform::paths::ensureDirectory(root.path() / "open" / "inner/"));
    EXPECT_EQ(pathMode(root.path() / "open" / "inner"), 0700u);
    EXPECT_EQ(pathMode(root.path() / "open"), 0777u);  // not ours to change
}

TEST(StandardPaths, AFileInTheWayIsAnError) {
    platform::testing::TemporaryDirectory root("paths");
    std::ofstream(root.path() / "file") << "x";
    // The file stands once as the folder asked for and once as its parent; both errors must name
    // the path asked for.
    for (const fs::path& dir : {root.path() / "file", root.path() / "file" / "below"}) {
        SCOPED_TRACE(dir.string());
        std::string error;
        EXPECT_FALSE(platform::paths::ensureDirectory(dir, 0700, &error));
        EXPECT_NE(error.find(dir.string()), std::string::npos) << error;
    }
}
