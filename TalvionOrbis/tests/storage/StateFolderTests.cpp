// The state folders the application writes: which cannot be written, and the one notice about
// them. The read-only and the full file system are real mounts that with_small_mounts.sh makes in
// a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Core/LocalNotificator.h"
#include "Core/StateFolders.h"
#include "StorageTestSupport.h"

namespace orbis {
namespace {

std::filesystem::path mountFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) ADD_FAILURE() << name << " is not set: run the test through with_small_mounts.sh";
    return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

// Writes into `folder` until its file system has no room left.
void fill(const std::filesystem::path& folder) {
    std::ofstream out(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1024 && out.write(block.data(), block.size()) && out.flush(); ++i) {
    }
}

TEST(StateFolderTest, OnlyFoldersThatTakeAFlushedWriteCountAsWritable) {
    platform::testing::TemporaryDirectory dir("state");
    const auto readOnly = mountFromEnvironment("ORBIS_TEST_READONLY_DIR");
    const auto small = mountFromEnvironment("ORBIS_TEST_SMALL_DIR");
    ASSERT_FALSE(readOnly.empty());
    ASSERT_FALSE(small.empty());
    { std::ofstream(dir.path() / "a-file") << "x"; }
    fill(small);

    struct Case {
        const char* name;
        std::filesystem::path folder;
        const char* reason;  // none: writable
    };
    const Case cases[] = {
        {"a folder that exists", dir.path(), nullptr},
        {"a folder that is made", dir.path() / "Logs" / "deeper", nullptr},
        {"a folder under a file", dir.path() / "a-file" / "Logs", "Not a directory"},
        {"a read-only file system", readOnly, "Read-only file system"},
        {"a folder to make on a read-only file system", readOnly / "Logs", "Read-only file system"},
        {"a full file system", small, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problems = unwritableStateFolders({c.folder});
        if (c.reason == nullptr) {
            EXPECT_TRUE(problems.empty()) << problems.front();
            EXPECT_TRUE(std::filesystem::is_directory(c.folder));
            EXPECT_TRUE(std::filesystem::is_empty(c.folder) || c.folder == dir.path());
        } else {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].rfind(c.folder.string() + " (", 0), 0u) << problems[0];
            EXPECT_NE(problems[0].find(std::string(c.reason) + ")"), std::string::npos) << problems[0];
        }
    }
    // The probe leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".write-check"));
    EXPECT_FALSE(std::filesystem::exists(small / ".write-check"));
}

// How often a probe file in `folder` is opened while `run` runs. Its writes are watched too: they
// part two opens, which the kernel would otherwise report as one.
template <typename Run>
int probesOpenedIn(const std::filesystem::path& folder, Run run) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_MODIFY) < 0) {
        ADD_FAILURE() << "cannot watch " << folder;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    run();
    int opened = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = ::read(fd, buffer, sizeof(buffer))) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) && event->len > 0 && std::string(event->name) == ".write-check")
                ++opened;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    return opened;
}

// The log, the database and the settings may share a folder (by a link, or by configuration): a
// second probe in it would truncate the first one's file. Each folder is probed once, and every
// name of it gets that one result.
TEST(StateFolderTest, AFolderNamedTwiceIsProbedOnceAndEachNameGetsItsResult) {
    platform::testing::TemporaryDirectory dir("state");
    platform::testing::TemporaryDirectory other("other");
    platform::testing::TemporaryDirectory links("links");
    const auto link = links.path() / "to-state";
    std::filesystem::create_directory_symlink(dir.path(), link);

    std::vector<std::string> problems{"not run"};
    const auto probe = [&] {
        problems = unwritableStateFolders({dir.path(), other.path(), link, dir.path() / "."});
    };
    EXPECT_EQ(probesOpenedIn(dir.path(), probe), 1);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A full file system: the one probe's failure is said for both names.
    const auto small = mountFromEnvironment("ORBIS_TEST_SMALL_DIR");
    ASSERT_FALSE(small.empty());
    fill(small);
    problems = unwritableStateFolders({small, dir.path(), small / "."});
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], small.string() + " (No space left on device)");
    EXPECT_EQ(problems[1], (small / ".").string() + " (No space left on device)");
}

struct RecordingNotificator final : LocalNotificator {
    void show(const std::string& title, const std::string& body) override {
        shown.push_back(title + " | " + body);
    }
    void setShowMainWindowHandler(std::function<void()>) override {}
    std::vector<std::string> shown;
};

TEST(StateFolderTest, TheNoticeIsGivenOnceOnStandardErrorAndAsANotification) {
    std::ostringstream err;
    RecordingNotificator notificator;
    UnwritableStateNotice notice(err);

    EXPECT_FALSE(notice.tell({}, &notificator));
    EXPECT_TRUE(err.str().empty());
    EXPECT_TRUE(notice.tell({"/state/Logs (Read-only file system)"}, &notificator));
    EXPECT_FALSE(notice.tell({"/state/Logs (Read-only file system)"}, &notificator));
    EXPECT_FALSE(notice.tell({"/state/data (No space left on device)"}, &notificator));

    EXPECT_EQ(
        err.str(),
        "Talvion Orbis cannot write its state in /state/Logs (Read-only file system); it keeps running, but "
        "what changes now (settings, sign-in data, the log) may not be kept.\n");
    ASSERT_EQ(notificator.shown.size(), 1u);
    EXPECT_EQ(notificator.shown[0],
              "Talvion Orbis cannot save its data | Cannot write in /state/Logs (Read-only file system). The "
              "application keeps running; settings, sign-in data and the log may not be kept.");
}

}  // namespace
}  // namespace orbis
