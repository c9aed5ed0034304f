// The Wi-Fi manager over a source the test drives: its name, its watch and the lines it logs when
// the watch cannot start.
#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "VPN/WiFiManager.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"

namespace orbis {
namespace {

using platform::wifi::WiFiNetworkSource;
using platform::wifi::testing::ManualWiFiNetworkSource;
using Ssids = std::vector<std::optional<std::string>>;

// Stores the names as they come, empty ones included, so the tests can compare the exact sequence.
struct RecordingDelegate final : WiFiManagerDelegate {
    void ssidDidChange(const std::optional<std::string>& ssid) override { heard.push_back(ssid); }
    Ssids heard;
};

// The manager lives in an inner block, so that the source can be checked and posted to once more
// after the manager is destroyed, while the delegate is still alive to hear it.
TEST(WiFiManager, ReadsTheNameAndTellsItsDelegateOfEachChange) {
    auto source = std::make_shared<ManualWiFiNetworkSource>();
    source->currentSsid = "office";
    auto delegate = std::make_shared<RecordingDelegate>();
    {
        WiFiManager manager(source);
        EXPECT_TRUE(manager.isObserving());
        EXPECT_EQ(manager.ssid(), "office");
        source->post("office-2");  // no delegate yet
        manager.delegate = delegate;
        // The last byte alone is not valid UTF-8. A network name is a run of bytes, so it must
        // reach the delegate unchanged, neither dropped nor repaired.
        source->post(std::string("caf\xe9", 4));
        source->post(std::nullopt);
        manager.observeDynamicStore();  // a second call adds no second watch
        // The handler count shows the watches in place and the attempts show the tries, so a
        // repeated try that failed would be noticed too.
        EXPECT_EQ(source->handlerCount(), 1u);
        EXPECT_EQ(source->watchAttempts, 1);
    }
    // Gone with the manager.
    EXPECT_EQ(source->handlerCount(), 0u);
    source->post("later");
    // Two entries only: "office-2" came before the delegate was set and "later" after the manager
    // was gone.
    EXPECT_EQ(delegate->heard, (Ssids{std::string("caf\xe9", 4), std::nullopt}));

    // A delegate that went away is not called.
    WiFiManager manager(source);
    {
        auto shortLived = std::make_shared<RecordingDelegate>();
        manager.delegate = shortLived;
    }
    source->post("office");
}

// Each failure writes exactly one error line and leaves the manager not observing, but reading the
// name goes directly to the source and doesn't depend on the watch.
TEST(WiFiManager, AWatchThatCannotStartIsLoggedOnceAndTheNameIsStillRead) {
    const platform::Bundle anonymous({});
    struct Case {
        const char* name;
        std::optional<WiFiNetworkSource::WatchError> error;
        const platform::Bundle* bundle;
        const char* line;
        int attempts;
    };
    // Without a bundle identifier the manager gives up before it asks the source, hence 0
    // attempts; in the other cases it asks once. A missing bus and a missing NetworkManager end in
    // the same line, so the log doesn't tell them apart.
    const Case cases[] = {
        {"no bundle identifier", std::nullopt, &anonymous, "[WiFiManager] failed to read CFBundleIdentifier", 0},
        {"no bus", WiFiNetworkSource::WatchError::noBus, &platform::Bundle::main(),
         "[WiFiManager] failed to create SCDynamicStore session", 1},
        {"no NetworkManager", WiFiNetworkSource::WatchError::noNetworkManager, &platform::Bundle::main(),
         "[WiFiManager] failed to create SCDynamicStore session", 1},
        {"device list unreadable", WiFiNetworkSource::WatchError::devicesUnreadable, &platform::Bundle::main(),
         "[WiFiManager] failed to set SCDynamicStore keys", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<ManualWiFiNetworkSource>();
        source->watchError = c.error;
        source->currentSsid = "office";
        // Has to exist before the manager, which starts its watch and logs while it is being
        // constructed.
        testing::LogWatch log;
        WiFiManager manager(source, *c.bundle);
        EXPECT_FALSE(manager.isObserving());
        EXPECT_EQ(source->watchAttempts, c.attempts);
        EXPECT_EQ(manager.ssid(), "office");
        const auto text = log.text();
        // The first count rules out any second line from the manager; the next one fixes the
        // level, the thread and the wording.
        EXPECT_EQ(log.count("[WiFiManager]"), 1u) << text;
        EXPECT_EQ(log.count(std::string("[Error] [main] > ") + c.line), 1u) << text;
    }
}

}  // namespace
}  // namespace orbis
