// The Wi-Fi manager over NetworkManager: a stand-in on a private system bus that the test starts.
#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "VPN/WiFiManager.h"
#include "testing/TestSupport.h"
#include "wifi/NetworkManagerWiFiSource.h"
#include "wifi/testing/FakeNetworkManager.h"

namespace orbis {
namespace {

using platform::wifi::NetworkManagerWiFiSource;
using platform::wifi::testing::FakeNetworkManager;
using Ssids = std::vector<std::optional<std::string>>;

// Keeps each call as an entry, with the loss of the network as an empty one, so the number of
// entries is the number of calls.
struct RecordingDelegate final : WiFiManagerDelegate {
    void ssidDidChange(const std::optional<std::string>& ssid) override { heard.push_back(ssid); }
    Ssids heard;
};

// The wired device is added first to show that the name comes from the Wi-Fi one. The access point
// is active before the manager exists, so the first name is read without any change being heard.
TEST(WiFiManagerOverNetworkManager, NamesTheNetworkAndHearsANewAccessPoint) {
    FakeNetworkManager nm;
    nm.addDevice("eth0", FakeNetworkManager::kEthernet);
    const auto wlan0 = nm.addDevice("wlan0", FakeNetworkManager::kWiFi);
    nm.setActiveAccessPoint(wlan0, "office");
    // Made before the manager, so that it also catches what the manager logs while it is built.
    testing::LogWatch log;
    WiFiManager manager(std::make_shared<NetworkManagerWiFiSource>(nm.address()));
    auto delegate = std::make_shared<RecordingDelegate>();
    manager.delegate = delegate;
    EXPECT_TRUE(manager.isObserving());
    EXPECT_EQ(manager.ssid(), "office");

    nm.setActiveAccessPoint(wlan0, "office-2");
    // The change arrives over the bus in its own time, so the test waits for it instead of reading
    // at once.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !delegate->heard.empty(); }));
    EXPECT_EQ(delegate->heard, Ssids{"office-2"});
    EXPECT_EQ(manager.ssid(), "office-2");
    nm.removeDevice(wlan0);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return delegate->heard.size() == 2; }));
    // Removing the device counts as a change: a second entry is heard, and it is empty. Waiting
    // for two entries first is what makes back() valid here.
    EXPECT_EQ(delegate->heard.back(), std::nullopt);
    EXPECT_EQ(manager.ssid(), std::nullopt);
    EXPECT_EQ(log.count("[WiFiManager]"), 0u);
}

// Two reasons for having no name, told apart by the watch: with wired devices only it starts and
// nothing is logged, while without a bus it fails and one error line is written.
TEST(WiFiManagerOverNetworkManager, WithoutWiFiOrWithoutABusThereIsNoName) {
    {
        FakeNetworkManager wiredOnly;
        wiredOnly.addDevice("eth0", FakeNetworkManager::kEthernet);
        testing::LogWatch log;
        WiFiManager manager(std::make_shared<NetworkManagerWiFiSource>(wiredOnly.address()));
        EXPECT_TRUE(manager.isObserving());
        EXPECT_EQ(manager.ssid(), std::nullopt);
        EXPECT_EQ(log.count("[WiFiManager]"), 0u);
    }
    platform::testing::TemporaryDirectory folder("wifi");
    testing::LogWatch log;
    // The folder is new and empty, so no socket exists at this path and connecting has to fail.
    WiFiManager manager(std::make_shared<NetworkManagerWiFiSource>("unix:path=" + (folder.path() / "no-bus").string()));
    EXPECT_FALSE(manager.isObserving());
    EXPECT_EQ(manager.ssid(), std::nullopt);
    EXPECT_EQ(log.count("[Error] [main] > [WiFiManager] failed to create SCDynamicStore session"), 1u) << log.text();
}

}  // namespace
}  // namespace orbis
