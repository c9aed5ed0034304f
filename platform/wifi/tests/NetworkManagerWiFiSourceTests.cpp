// NetworkManagerWiFiSource against a stand-in for NetworkManager on a private system bus.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/TestSupport.h"
#include "wifi/NetworkManagerWiFiSource.h"
#include "wifi/testing/FakeNetworkManager.h"

namespace platform::wifi {
namespace {

using testing::FakeNetworkManager;
using platform::testing::waitUntil;
using Ssids = std::vector<std::optional<std::string>>;

TEST(NetworkManagerWiFiSource, ReadsTheActiveAccessPointOfTheFirstAssociatedWiFiDevice) {
    struct Case {
        const char* name;
        std::function<void(FakeNetworkManager&)> setUp;
        // std::nullopt stands for no device, no association, an empty name, a refused list and an
        // absent service alike: ssid() gives the caller no reason.
        std::optional<std::string> ssid;
    };
    const Case cases[] = {
        {"no devices", [](FakeNetworkManager&) {}, std::nullopt},
        {"wired only",
         [](FakeNetworkManager& nm) { nm.addDevice("eth0", FakeNetworkManager::kEthernet); }, std::nullopt},
        {"Wi-Fi not associated",
         [](FakeNetworkManager& nm) { nm.addDevice("wlan0", FakeNetworkManager::kWiFi); }, std::nullopt},
        {"wired first, then Wi-Fi on office",
         [](FakeNetworkManager& nm) {
             nm.addDevice("eth0", FakeNetworkManager::kEthernet);
             nm.setActiveAccessPoint(nm.addDevice("wlan0", FakeNetworkManager::kWiFi), "office");
         },
         "office"},
        {"the first Wi-Fi device is not associated, the second is",
         [](FakeNetworkManager& nm) {
             nm.addDevice("wlan0", FakeNetworkManager::kWiFi);
             nm.setActiveAccessPoint(nm.addDevice("wlan1", FakeNetworkManager::kWiFi), "lab");
         },
         "lab"},
        {"both associated: the first in the service's order",
         [](FakeNetworkManager& nm) {
             // wlan1 is added first but associated last, and it sorts after wlan0. Picking by
             // interface name or by time of association would give "later"; only the order in
             // which the service lists its devices gives "first".
             const auto second = nm.addDevice("wlan1", FakeNetworkManager::kWiFi);
             nm.setActiveAccessPoint(nm.addDevice("wlan0", FakeNetworkManager::kWiFi), "later");
             nm.setActiveAccessPoint(second, "first");
         },
         "first"},
        {"an access point without a name",
         [](FakeNetworkManager& nm) { nm.setActiveAccessPoint(nm.addDevice("wlan0", FakeNetworkManager::kWiFi), ""); },
         std::nullopt},
        {"a name that is not UTF-8 keeps its bytes",
         [](FakeNetworkManager& nm) {
             // The explicit length of 6 carries the bytes c, a, f, e9, 00 and ff. Built from the
             // literal alone, the string would end at the NUL, after 4 bytes.
             nm.setActiveAccessPoint(nm.addDevice("wlan0", FakeNetworkManager::kWiFi), std::string("caf\xe9\0\xff", 6));
         },
         std::string("caf\xe9\0\xff", 6)},
        {"device list refused",
         [](FakeNetworkManager& nm) {
             nm.setActiveAccessPoint(nm.addDevice("wlan0", FakeNetworkManager::kWiFi), "office");
             // The access point stays set, so the missing name can come only from the refused
             // list.
             nm.setDeviceListReadable(false);
         },
         std::nullopt},
        {"NetworkManager gone",
         [](FakeNetworkManager& nm) {
             nm.setActiveAccessPoint(nm.addDevice("wlan0", FakeNetworkManager::kWiFi), "office");
             nm.leaveBus();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNetworkManager nm;
        c.setUp(nm);
        NetworkManagerWiFiSource source(nm.address());
        EXPECT_EQ(source.ssid(), c.ssid);
    }
}

TEST(NetworkManagerWiFiSource, WithoutABusThereIsNoNameAndNoWatch) {
    platform::testing::TemporaryDirectory folder("wifi");
    // The socket path lies in a fresh folder where nothing was created, so connecting to the bus
    // fails.
    NetworkManagerWiFiSource source("unix:path=" + (folder.path() / "no-bus").string());
    EXPECT_EQ(source.ssid(), std::nullopt);
    const auto result = source.addChangeHandler([](const auto&) {});
    EXPECT_EQ(result.id, 0u);
    EXPECT_EQ(result.error, WiFiNetworkSource::WatchError::noBus);
}

TEST(NetworkManagerWiFiSource, AWatchThatCannotStartSaysWhyAndTheNextAttemptTriesAgain) {
    FakeNetworkManager nm(/*ownName=*/false);
    const auto wlan0 = nm.addDevice("wlan0", FakeNetworkManager::kWiFi);
    nm.setActiveAccessPoint(wlan0, "office");
    NetworkManagerWiFiSource source(nm.address());
    Ssids heard;
    const auto listen = [&](const std::optional<std::string>& ssid) { heard.push_back(ssid); };

    auto result = source.addChangeHandler(listen);
    EXPECT_EQ(result.error, WiFiNetworkSource::WatchError::noNetworkManager);
    EXPECT_EQ(result.id, 0u);

    nm.joinBus();
    nm.setDeviceListReadable(false);
    // The same source is asked again. The name is there now, so the attempt gets one step further
    // and fails on the device list instead.
    result = source.addChangeHandler(listen);
    EXPECT_EQ(result.error, WiFiNetworkSource::WatchError::devicesUnreadable);
    EXPECT_TRUE(source.watchedInterfaces().empty());

    nm.setDeviceListReadable(true);
    result = source.addChangeHandler(listen);
    EXPECT_EQ(result.error, std::nullopt);
    // An id of 0 goes with a failed attempt; a handler that was added gets another value, which
    // removeChangeHandler() takes.
    EXPECT_NE(result.id, 0u);
    EXPECT_EQ(source.watchedInterfaces(), std::vector<std::string>{"wlan0"});
    // Only the handler that was added hears the change.
    nm.setActiveAccessPoint(wlan0, "office-2");
    ASSERT_TRUE(waitUntil([&] { return !heard.empty(); }));
    // All three attempts passed the same `listen`. A handler kept from a failed attempt could add
    // a second or third "office-2" for this single change.
    EXPECT_EQ(heard, (Ssids{"office-2"}));
}

TEST(NetworkManagerWiFiSource, TheWatchReportsNetworkChangesOfWiFiDevicesOnly) {
    FakeNetworkManager nm;
    nm.addDevice("eth0", FakeNetworkManager::kEthernet);
    const auto wlan0 = nm.addDevice("wlan0", FakeNetworkManager::kWiFi);
    nm.setActiveAccessPoint(wlan0, "office");
    NetworkManagerWiFiSource source(nm.address());
    Ssids heard, heardBySecond;
    const auto first = source.addChangeHandler([&](const auto& ssid) { heard.push_back(ssid); });
    ASSERT_EQ(first.error, std::nullopt);
    const auto second = source.addChangeHandler([&](const auto& ssid) { heardBySecond.push_back(ssid); });
    ASSERT_EQ(second.error, std::nullopt);
    // One Wi-Fi device, one followed device.
    EXPECT_EQ(source.watchedInterfaces(), std::vector<std::string>{"wlan0"});
    // The count is cumulative: each step waits for the total number of reports so far, not for a
    // new one, so a step added in the middle shifts all the numbers after it.
    const auto waitFor = [&](std::size_t n) { return waitUntil([&] { return heard.size() >= n; }); };

    // Nothing waits for these two steps. A report from either would appear as an extra entry in
    // the full comparison at the end.
    nm.finishScan(wlan0);            // no change of network
    nm.sendImpostorChange(wlan0);    // not from NetworkManager
    nm.setActiveAccessPoint(wlan0, "office-2");
    ASSERT_TRUE(waitFor(1));
    // Removed after the first report, so the second list has to stay at one entry while the first
    // grows to nine.
    source.removeChangeHandler(second.id);
    nm.setActiveAccessPoint(wlan0, std::nullopt);
    ASSERT_TRUE(waitFor(2));
    nm.addDevice("eth1", FakeNetworkManager::kEthernet);  // no report
    // The new device has no access point and wlan0 has just lost its own, so the third report is
    // "no name" again: a changed set of Wi-Fi devices is reported even when the name stays the
    // same.
    const auto wlan1 = nm.addDevice("wlan1", FakeNetworkManager::kWiFi);
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(source.watchedInterfaces(), (std::vector<std::string>{"wlan0", "wlan1"}));
    // wlan0 still has no access point, so wlan1 is the first associated device and its name is the
    // one reported.
    nm.setActiveAccessPoint(wlan1, "lab");
    ASSERT_TRUE(waitFor(4));
    nm.removeDevice(wlan1);
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(source.watchedInterfaces(), std::vector<std::string>{"wlan0"});
    nm.setActiveAccessPoint(wlan0, "office-3");
    ASSERT_TRUE(waitFor(6));
    // NetworkManager restarting: gone, then back with the same devices.
    nm.leaveBus();
    ASSERT_TRUE(waitFor(7));
    nm.joinBus();
    ASSERT_TRUE(waitFor(8));
    // After the restart wlan0 is listed once: devices followed before the service left are not
    // kept beside the new ones.
    EXPECT_EQ(source.watchedInterfaces(), std::vector<std::string>{"wlan0"});
    nm.setActiveAccessPoint(wlan0, "office-4");
    ASSERT_TRUE(waitFor(9));

    // In order: wlan0 changes network, wlan0 leaves it, wlan1 appears, wlan1 joins "lab", wlan1 is
    // removed, wlan0 joins "office-3", the service goes, the service returns with wlan0 still on
    // "office-3", and wlan0 moves to "office-4".
    EXPECT_EQ(heard, (Ssids{"office-2", std::nullopt, std::nullopt, "lab", std::nullopt, "office-3", std::nullopt,
                            "office-3", "office-4"}));
    EXPECT_EQ(heardBySecond, (Ssids{"office-2"}));
}

}  // namespace
}  // namespace platform::wifi
