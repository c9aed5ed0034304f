// The network status observer over a reachability monitor and a Wi-Fi name the test sets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "Core/NetworkStatusObserver.h"
#include "Core/NotificationNames.h"
#include "network/testing/ManualReachabilityMonitor.h"
#include "testing/ManualScheduler.h"

namespace orbis::testing {
namespace {

using platform::network::Reachability;
using platform::network::testing::ManualReachabilityMonitor;

// Wi-Fi name source that answers with whatever the test last wrote to `current`. An empty optional
// means there is no Wi-Fi name, which the steps below use for a wired connection.
struct SettableSsid final : platform::wifi::SSIDProviderProtocol {
    std::optional<std::string> ssid() const override { return current; }
    std::optional<std::string> current;
};

// Records each networkStatusDidChange posted on the fixture's own center. The subscription is made
// in the constructor, before a test can create an observer, so even a post made during creation
// would be seen.
class NetworkStatusTest : public ::testing::Test {
  protected:
    NetworkStatusTest() {
        observation = platform::observe(center, NotificationName::networkStatusDidChange, nullptr,
                                        [this](const platform::Notification& n) {
                                            EXPECT_EQ(n.object, nullptr);
                                            const auto* status = n.value<NetworkStatus>(NotificationUserInfoKey::networkStatus);
                                            // ASSERT leaves only this lambda, not the test: a
                                            // missing status is reported and the null pointer is
                                            // not dereferenced.
                                            ASSERT_NE(status, nullptr);
                                            posted.push_back(*status);
                                        });
    }

    // Passing the manual scheduler means a delayed retry stays pending until the test runs it, so
    // no test waits for real delays.
    std::shared_ptr<NetworkStatusObserver> make() {
        return NetworkStatusObserver::make(monitor, ssid, {center, scheduler});
    }

    platform::NotificationCenter center;
    platform::testing::ManualScheduler scheduler;
    std::shared_ptr<ManualReachabilityMonitor> monitor = std::make_shared<ManualReachabilityMonitor>();
    std::shared_ptr<SettableSsid> ssid = std::make_shared<SettableSsid>();
    std::vector<NetworkStatus> posted;
    // Declared last so that it is destroyed first: the handler writes to `posted` and is
    // registered on `center`, and both must still exist while it is subscribed.
    platform::Observation observation;
};

TEST_F(NetworkStatusTest, PostsEachChangeOnceWithTheCurrentWiFiName) {
    struct Step {
        const char* name;
        Reachability reachability;
        std::optional<std::string> ssid;
        std::optional<NetworkStatus> posts;  // none: nothing posted
    };
    // One observer runs through all the rows, so what a row expects depends on the status the row
    // before left behind. In "still out" the name changes to B but the status stays notReachable,
    // which carries no name, so nothing is posted. Inserting or moving a row can change its
    // neighbours' results.
    const std::vector<Step> steps{
        {"first report on Wi-Fi A", Reachability::reachable, "A", NetworkStatus::reachable("A")},
        {"the same again", Reachability::reachable, "A", std::nullopt},
        {"Wi-Fi A to B", Reachability::reachable, "B", NetworkStatus::reachable("B")},
        {"Wi-Fi to wired", Reachability::reachable, std::nullopt, NetworkStatus::reachable()},
        {"wired again", Reachability::reachable, std::nullopt, std::nullopt},
        {"a short outage", Reachability::notReachable, std::nullopt, NetworkStatus::notReachable()},
        {"still out", Reachability::notReachable, "B", std::nullopt},
        {"back on B", Reachability::reachable, "B", NetworkStatus::reachable("B")},
        {"unknown", Reachability::unknown, "B", NetworkStatus::unknown()},
        {"a name that is not UTF-8", Reachability::reachable, std::string("caf\xe9", 4),
         NetworkStatus::reachable(std::string("caf\xe9", 4))},
    };
    // Must exist before make(), because the "Did start" line counted at the end is written while
    // the observer is being created.
    LogWatch log;
    auto observer = make();
    ASSERT_TRUE(observer);
    EXPECT_EQ(observer->currentStatus(), NetworkStatus::unknown());
    EXPECT_TRUE(monitor->listening);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        posted.clear();
        // The name has to be in place before the report, since the report is what triggers the
        // post and the result is checked straight after it.
        ssid->current = step.ssid;
        monitor->report(step.reachability);
        if (step.posts) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0], *step.posts);
            EXPECT_EQ(observer->currentStatus(), *step.posts);
        } else {
            EXPECT_TRUE(posted.empty());
        }
    }
    const std::string prefix = "[NetworkStatusObserver] Network status did change: ";
    // Seven of the ten rows expect a post, and each post has one log line.
    EXPECT_EQ(log.count(prefix), 7u);
    // Six forms cover the seven changes because B is reached twice. The newline in the search
    // makes sure the form ends the line, and the non-UTF-8 byte is printed as an escape.
    for (const char* printed : {"reachable(ssid: A)", "reachable(ssid: B)", "reachable(ssid: nil)", "notReachable",
                                "unknown", "reachable(ssid: caf\\xe9)"}) {
        EXPECT_NE(log.text().find(prefix + printed + "\n"), std::string::npos) << printed << "\n" << log.text();
    }
    EXPECT_EQ(log.count("[NetworkStatusObserver] Did start observing network changes"), 1u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(NetworkStatusTest, AnUnknownFirstReportPostsNothing) {
    auto observer = make();
    // The observer starts out as unknown, so this report is no change.
    monitor->report(Reachability::unknown);
    EXPECT_TRUE(posted.empty());
}

TEST_F(NetworkStatusTest, WithoutAMonitorThereIsNoObserver) {
    LogWatch log;
    EXPECT_EQ(NetworkStatusObserver::make(nullptr, ssid, {center, scheduler}), nullptr);
    EXPECT_EQ(log.count("[NetworkStatusObserver] Failed to initialize `NetworkStatusObserver` because "
                        "`ReachabilityMonitor` is `nil`"),
              1u)
        << log.text();
}

TEST_F(NetworkStatusTest, AMonitorThatDoesNotStartIsRetriedThreeTimesThenLeft) {
    // Far more failures than the four starts made here, so none of them succeeds.
    monitor->startFailures = 100;
    LogWatch log;
    auto observer = make();
    // Lowest and highest accepted delay in seconds before each retry. A range is checked because
    // the exact delay is not fixed.
    const std::pair<long, long> table[] = {{1, 15}, {15, 30}, {30, 60}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The first start happens inside make(), so the count is already 1 when i is 0, and after
        // three retries it is 4.
        EXPECT_EQ(monitor->startCalls, static_cast<int>(i) + 1);
        const auto delays = scheduler.pendingDelays();
        ASSERT_EQ(delays.size(), 1u);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delays[0]).count();
        EXPECT_GE(seconds, table[i].first);
        EXPECT_LE(seconds, table[i].second);
        ASSERT_TRUE(scheduler.runNext());
        // The retried start hops from the global queue back to the main thread.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return monitor->startCalls == static_cast<int>(i) + 2; }));
    }
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // Four failures are the start in make() plus three retries. The "Will retry" line is written
    // after the last one too, although the fourth attempt has no delay range and schedules
    // nothing.
    EXPECT_EQ(log.count("[NetworkStatusObserver] Failed to start network changes observer"), 4u);
    EXPECT_EQ(log.count("[NetworkStatusObserver] Will retry to start network changes observer"), 4u);
    EXPECT_EQ(log.count("[MQTT] Failed to retry: noMatchingAttemptRange"), 1u);
    EXPECT_EQ(observer->retrier().attempt(), 4);
}

TEST_F(NetworkStatusTest, AStartThatSucceedsOnARetryObservesFromThen) {
    // Only the start inside make() fails; the first retry succeeds.
    monitor->startFailures = 1;
    LogWatch log;
    auto observer = make();
    ASSERT_TRUE(scheduler.runNext());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return monitor->listening; }));
    EXPECT_EQ(log.count("[NetworkStatusObserver] Did start observing network changes"), 1u);
    monitor->report(Reachability::reachable);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], NetworkStatus::reachable());
}

TEST_F(NetworkStatusTest, AnObserverThatIsGoneHearsNothing) {
    auto observer = make();
    observer.reset();
    // The fixture still owns the monitor, so the report can be made. A living observer would post
    // here, as unknown to reachable is a change.
    monitor->report(Reachability::reachable);
    EXPECT_TRUE(posted.empty());
}

}  // namespace
}  // namespace orbis::testing
