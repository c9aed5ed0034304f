#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "defaults/UserDefaults.h"
#include "diagnostics/Diagnostics.h"
#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"

using platform::UserDefaults;

namespace {
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(UserDefaults, RoundTripThroughTheFileWithPrivateModes) {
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
    for (const char* bad : {"{not json", "[1,2,3]"}) {
        SCOPED_TRACE(bad);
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
    UserDefaults d(blocker / "sub/defaults.json");
    EXPECT_FALSE(d.set("k", 1));
    platform::diagnostics::setSink({});
    EXPECT_EQ(d.integer("k"), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("user defaults not saved"), std::string::npos);
}

TEST(UserDefaults, TextThatIsNotUtf8IsRefusedAndLaterWritesStillReachTheFile) {
    platform::testing::TemporaryHome home;
    auto path = UserDefaults::standardPath();
    UserDefaults d(path);
    std::vector<std::string> reports;
    platform::diagnostics::setSink([&](platform::diagnostics::Severity, const std::string& t) { reports.push_back(t); });
    EXPECT_FALSE(d.set("ssid", "caf\xe9"));
    EXPECT_FALSE(d.set("log", nlohmann::json{{"caf\xe9", nlohmann::json::array()}}));  // in a key
    platform::diagnostics::setSink({});
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(d.contains("ssid"));
    EXPECT_FALSE(d.contains("log"));
    EXPECT_TRUE(d.set("vpnProtocol", "ikev2"));
    EXPECT_EQ(UserDefaults(path).string("vpnProtocol"), "ikev2");
}
