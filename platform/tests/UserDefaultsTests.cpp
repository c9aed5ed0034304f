/*
 * Checks that user defaults survive the trip through their JSON file, including damaged files,
 * folders that can't be made and text that can't be stored. Most tests write with one instance and
 * read with a second one on the same path, so that the values must come from the file rather than
 * from memory. TemporaryHome keeps the real settings out of reach. Problems are observed through
 * the diagnostics sink, which is process-wide and captures local variables, so each test clears it
 * before they go.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "defaults/UserDefaults.h"
#include "diagnostics/Diagnostics.h"
#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"

using platform::UserDefaults;

namespace {
// Permission bits only, without the file type.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(UserDefaults, RoundTripThroughTheFileWithPrivateModes) {
    // Must come before standardPath(), whose result follows the environment this sets.
    platform::testing::TemporaryHome home;
    auto path = UserDefaults::standardPath();
    EXPECT_EQ(path, home.path() / ".config/com.talvion.macos.orbis/defaults.json");
    {
        UserDefaults d(path);
        EXPECT_FALSE(d.object("vpnProtocol"));  // missing file reads as empty
        EXPECT_TRUE(d.set("vpnProtocol", "ikev2"));
        EXPECT_TRUE(d.set("disconnectAlertOnQuit", true));
        EXPECT_TRUE(d.set("count", 42));
        EXPECT_TRUE(d.setData("blob", {0, 1, 2, 255}));
        EXPECT_TRUE(d.set("gone", 1));
        EXPECT_TRUE(d.remove("gone"));
    }
    // Opened after the first instance is gone, so what it holds was read from disk.
    UserDefaults again(path);
    EXPECT_EQ(again.string("vpnProtocol"), "ikev2");
    EXPECT_TRUE(again.boolean("disconnectAlertOnQuit"));
    EXPECT_EQ(again.integer("count"), 42);
    EXPECT_EQ(again.data("blob"), (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_FALSE(again.contains("gone"));
    // Wrong types read as the defaults, not as errors.
    EXPECT_FALSE(again.string("count"));
    EXPECT_FALSE(again.boolean("vpnProtocol"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
}

TEST(UserDefaults, CorruptFileIsReportedKeptAsideAndReadAsEmpty) {
    platform::testing::TemporaryHome home;
    auto path = UserDefaults::standardPath();
    std::filesystem::create_directories(path.parent_path());
    // The first text doesn't parse; the second is valid JSON but an array, not an object. Both
    // take the same path.
    for (const char* bad : {"{not json", "[1,2,3]"}) {
        SCOPED_TRACE(bad);
        // Truncates what the previous round's instance wrote when it was destroyed at the end of
        // that round.
        std::ofstream(path) << bad;
        std::vector<std::string> reports;
        platform::diagnostics::setSink(
            [&](platform::diagnostics::Severity, const std::string& t) { reports.push_back(t); });
        UserDefaults d(path);
        platform::diagnostics::setSink({});
        EXPECT_FALSE(d.object("anything"));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("not a JSON object"), std::string::npos);
        bool keptAside = false;
        for (auto& e : std::filesystem::directory_iterator(path.parent_path())) {
            if (e.path().filename().string().starts_with("defaults.json.corrupt-")) {
                keptAside = platform::paths::readFile(e.path()) == std::string(bad);
                // Removed so that the next round finds only its own copy.
                std::filesystem::remove(e.path());
            }
        }
        EXPECT_TRUE(keptAside);
        EXPECT_TRUE(d.set("k", 1));  // and writing works again
    }
}

TEST(UserDefaults, UnwritableFolderReportsFailureButKeepsTheValue) {
    // A plain file where the folder should be: no user, root included, can create the folder.
    platform::testing::TemporaryHome home;
    auto blocker = home.path() / "blocker";
    std::ofstream(blocker) << "not a folder";
    std::vector<std::string> reports;
    platform::diagnostics::setSink(
        [&](platform::diagnostics::Severity, const std::string& t) { reports.push_back(t); });
    auto path = blocker / "sub/defaults.json";
    {
        UserDefaults d(path);
        // True means the value was accepted in memory; only flush() tells whether it reached the
        // file.
        EXPECT_TRUE(d.set("k", 1));  // kept; the write happens elsewhere
        EXPECT_FALSE(d.flush());
        EXPECT_EQ(d.integer("k"), 1);
        ASSERT_FALSE(reports.empty());
        for (const auto& report : reports)
            EXPECT_NE(report.find("user defaults not saved"), std::string::npos);
        // Once the folder can be made, the next change writes every value held, the failed one too.
        std::filesystem::remove(blocker);
        // A different key is changed, so finding "k" in the file later proves that the failed
        // value was written as well.
        EXPECT_TRUE(d.set("other", 2));
        EXPECT_TRUE(d.flush());
    }
    platform::diagnostics::setSink({});
    UserDefaults again(path);
    EXPECT_EQ(again.integer("k"), 1);
    EXPECT_EQ(again.integer("other"), 2);
}

TEST(UserDefaults, ABurstOfChangesIsWrittenOffTheCallingThreadAsTheLatestValues) {
    platform::testing::TemporaryHome home;
    auto path = UserDefaults::standardPath();
    UserDefaults d(path);
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    std::promise<void> firstWriteStarted;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Runs on whichever thread writes, so the mutex guards the list of writers.
    d.setWriteHookForTesting([&] {
        std::unique_lock lock(mutex);
        writers.push_back(std::this_thread::get_id());
        // Only the first write signals and waits. A promise can be set once, so a second set_value
        // would throw.
        if (writers.size() != 1) return;
        lock.unlock();
        firstWriteStarted.set_value();
        released.wait();  // the disk is slow: the first write is still under way during the burst
    });
    EXPECT_TRUE(d.set("n", 0));
    // Makes sure the write of n = 0 is under way before the burst starts, so that the burst can't
    // be part of it.
    firstWriteStarted.get_future().wait();
    for (int i = 1; i <= 500; ++i) {
        EXPECT_TRUE(d.set("n", i));
        EXPECT_TRUE(d.set("key" + std::to_string(i % 7), i));
    }
    EXPECT_TRUE(d.remove("key0"));
    EXPECT_EQ(d.integer("n"), 500);  // reads see the latest value at once
    release.set_value();
    std::vector<std::thread::id> beforeFlush;
    {
        std::lock_guard lock(mutex);
        // Copied before flush() so that the thread check covers only writes made without one.
        beforeFlush = writers;
    }
    EXPECT_TRUE(d.flush());
    ASSERT_FALSE(beforeFlush.empty());
    for (const auto& id : beforeFlush) EXPECT_NE(id, std::this_thread::get_id());
    {
        std::lock_guard lock(mutex);
        // With 1001 changes after the first, one write each would give far more than two; changes
        // made during a write must be gathered into the next.
        EXPECT_LE(writers.size(), 2u);  // the one under way and one more for the whole burst
    }
    // Another instance reading the file sees the latest values.
    UserDefaults reader(path);
    EXPECT_EQ(reader.integer("n"), 500);
    EXPECT_FALSE(reader.contains("key0"));
    // The last i up to 500 with i % 7 == k. For k = 1, (500 - 1) % 7 is 2, which gives 498; for k
    // = 3 the remainder is 0, which gives 500.
    for (int k = 1; k < 7; ++k) EXPECT_EQ(reader.integer("key" + std::to_string(k)), 500 - (500 - k) % 7);
    EXPECT_EQ(modeOf(path), 0600u);
    // The hook refers to locals declared after d, which are destroyed before it, so no write may
    // reach the hook from d's destructor.
    d.setWriteHookForTesting({});
}

TEST(UserDefaults, DestructionWritesWhatIsPendingWithoutAFlush) {
    platform::testing::TemporaryHome home;
    auto path = UserDefaults::standardPath();
    {
        UserDefaults d(path);
        for (int i = 0; i < 200; ++i) d.set("n", i);
        // No flush follows: the closing brace must write both the last n, 199, and this value.
        d.set("last", "yes");
    }
    UserDefaults again(path);
    EXPECT_EQ(again.integer("n"), 199);
    EXPECT_EQ(again.string("last"), "yes");
}

TEST(UserDefaults, TextThatIsNotUtf8IsRefusedAndLaterWritesStillReachTheFile) {
    platform::testing::TemporaryHome home;
    auto path = UserDefaults::standardPath();
    UserDefaults d(path);
    std::vector<std::string> reports;
    platform::diagnostics::setSink([&](platform::diagnostics::Severity, const std::string& t) { reports.push_back(t); });
    // In UTF-8 the byte e9 starts a sequence of three bytes, and here nothing follows it.
    EXPECT_FALSE(d.set("ssid", "caf\xe9"));
    EXPECT_FALSE(d.set("log", nlohmann::json{{"caf\xe9", nlohmann::json::array()}}));  // in a key
    platform::diagnostics::setSink({});
    // One report for each refused value.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(d.contains("ssid"));
    EXPECT_FALSE(d.contains("log"));
    EXPECT_TRUE(d.set("vpnProtocol", "ikev2"));
    EXPECT_TRUE(d.flush());
    // Read through a new instance: the refused values must not have stopped the file from being
    // written.
    EXPECT_EQ(UserDefaults(path).string("vpnProtocol"), "ikev2");
}
