// The real sources of the network status: the rtnetlink watch of the default route inside a network
// namespace the test makes, and the Wi-Fi name from a stand-in for NetworkManager on a private
// system bus.
#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "Core/NetworkStatusObserver.h"
#include "Core/NotificationNames.h"
#include "netns/NetworkNamespace.h"
#include "network/RouteReachabilityMonitor.h"
#include "network/testing/ManualReachabilityMonitor.h"
#include "wifi/NetworkManagerWiFiSource.h"
#include "wifi/testing/FakeNetworkManager.h"

namespace orbis::testing {
namespace {

using platform::network::Reachability;
using testsupport::NetworkNamespace;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// Each step changes the routes from outside and then waits for the probe, a separate process
// inside the namespace, to log the new status. Counts are cumulative: the second loss of the route
// is the second "notReachable" line, so an old line cannot satisfy a later step.
TEST(RouteReachabilityTest, TheDefaultRouteOfTheNamespaceGoingAndComingIsPosted) {
    ORBIS_SKIP_WITHOUT_NETNS();
    NetworkNamespace ns("rrm");
    ns.runOrThrow({"ip", "link", "set", "lo", "up"});
    // A veth pair with both ends inside: the kernel here has no dummy device type.
    ns.runOrThrow({"ip", "link", "add", "eth7", "type", "veth", "peer", "name", "eth7p"});
    ns.runOrThrow({"ip", "address", "add", "192.0.2.10/24", "dev", "eth7"});
    // With nodad the address skips duplicate address detection and is usable at once, not
    // tentative for a while.
    ns.runOrThrow({"ip", "-6", "address", "add", "2001:db8::10/64", "dev", "eth7", "nodad"});
    // A veth end has carrier only while its peer is up as well, so both ends are raised.
    ns.runOrThrow({"ip", "link", "set", "eth7p", "up"});
    ns.runOrThrow({"ip", "link", "set", "eth7", "up"});

    platform::testing::TemporaryDirectory home("probe-home");
    testsupport::RunOptions options;
    // Home, cache and data all point into the temporary directory, so the probe leaves the user's
    // own files alone, and the offscreen platform lets it run without a display.
    options.environment = {"HOME=" + home.path().string(), "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                           "XDG_DATA_HOME=" + (home.path() / "data").string(), "QT_QPA_PLATFORM=offscreen"};
    auto probe = ns.start({ORBIS_REACHABILITY_PROBE}, home.path() / "probe.log", options);
    const auto seen = [&](const std::string& status, std::size_t count) {
        // The newline is part of the needle, so a line is counted only once it has been written
        // whole.
        return testsupport::pollUntil([&] { return occurrences(probe->log(), "status " + status + "\n") >= count; });
    };
    // No route is touched before the probe says it is observing; a change made earlier could be
    // missed or folded into its first status.
    ASSERT_TRUE(probe->waitForLog("observing\n")) << probe->log();
    ASSERT_TRUE(seen("notReachable", 1)) << probe->log();

    ns.runOrThrow({"ip", "route", "add", "default", "via", "192.0.2.1", "dev", "eth7"});
    ASSERT_TRUE(seen("reachable(ssid: nil)", 1)) << probe->log();
    ns.runOrThrow({"ip", "route", "del", "default"});
    ASSERT_TRUE(seen("notReachable", 2)) << probe->log();
    // There is no IPv4 default route at this point, so an IPv6 one alone has to count as
    // reachable.
    ns.runOrThrow({"ip", "-6", "route", "add", "default", "via", "2001:db8::1", "dev", "eth7"});
    ASSERT_TRUE(seen("reachable(ssid: nil)", 2)) << probe->log();
    ns.runOrThrow({"ip", "-6", "route", "del", "default"});
    ASSERT_TRUE(seen("notReachable", 3)) << probe->log();
    // The link going down takes its routes with it, without a route message for IPv4.
    ns.runOrThrow({"ip", "route", "add", "default", "via", "192.0.2.1", "dev", "eth7"});
    ASSERT_TRUE(seen("reachable(ssid: nil)", 3)) << probe->log();
    ns.runOrThrow({"ip", "link", "set", "eth7", "down"});
    ASSERT_TRUE(seen("notReachable", 4)) << probe->log();

    // Only changes were posted, in order.
    const std::string log = probe->log();
    // Four "notReachable" and three "reachable" lines make seven. The waits above accept more
    // lines than they ask for, so this is where a repeated status would be caught.
    EXPECT_EQ(occurrences(log, "status "), 7u) << log;
    EXPECT_TRUE(probe->running());
}

// The monitor reports the same reachability each time and only the Wi-Fi name differs, so what
// gets posted depends on the name being read afresh at each report.
TEST(WiFiNameTest, TheObserverReadsTheNameFromNetworkManagerAndSeesItChange) {
    platform::wifi::testing::FakeNetworkManager nm;
    const auto device = nm.addDevice("wlan0", platform::wifi::testing::FakeNetworkManager::kWiFi);
    nm.setActiveAccessPoint(device, "office");
    platform::NotificationCenter center;
    std::vector<NetworkStatus> posted;
    auto observation = platform::observe(center, NotificationName::networkStatusDidChange, nullptr,
                                         [&](const platform::Notification& n) {
                                             // The value is dereferenced without a check, so every
                                             // such notification must carry a NetworkStatus.
                                             posted.push_back(*n.value<NetworkStatus>(NotificationUserInfoKey::networkStatus));
                                         });
    auto monitor = std::make_shared<platform::network::testing::ManualReachabilityMonitor>();
    auto observer = NetworkStatusObserver::make(
        monitor, std::make_shared<platform::wifi::NetworkManagerWiFiSource>(nm.address()), {center});
    ASSERT_TRUE(observer);

    monitor->report(Reachability::reachable);
    nm.setActiveAccessPoint(device, "lab");
    monitor->report(Reachability::reachable);
    nm.setActiveAccessPoint(device, std::nullopt);  // Wi-Fi left, wired still up
    monitor->report(Reachability::reachable);
    // No report is made between leaving and rejoining the bus, and the expected list has no entry
    // for this step.
    nm.leaveBus();  // no NetworkManager at all: no name
    nm.joinBus();
    // The byte 0xe9 on its own is not valid UTF-8. A network name is a string of bytes, so these
    // four have to arrive unchanged, neither rejected nor replaced.
    nm.setActiveAccessPoint(device, std::string("caf\xe9", 4));
    monitor->report(Reachability::reachable);
    // Four reports give four posts: "office", "lab", no name, and the name with the raw byte, in
    // that order.
    EXPECT_EQ(posted, (std::vector<NetworkStatus>{NetworkStatus::reachable("office"), NetworkStatus::reachable("lab"),
                                                  NetworkStatus::reachable(),
                                                  NetworkStatus::reachable(std::string("caf\xe9", 4))}));
}

}  // namespace
}  // namespace orbis::testing
