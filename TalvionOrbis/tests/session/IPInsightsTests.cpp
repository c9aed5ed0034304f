// The drivers' IP-insights task over the API's IP-insights manager and the fake backend.
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "VPN/IPInsightsManager.h"

namespace orbis::testing {
namespace {

const std::string kInsights = "/prod-api/v1/users/current/insights";

class IPInsightsTest : public SessionTest {
protected:
    // Each call builds a new manager over the fixture's current API, so its requests reach the
    // fake backend.
    std::shared_ptr<IPInsightsManager> manager() {
        return std::make_shared<IPInsightsManager>(APIFactory::makeIPInsightsManager(*api));
    }
    // Runs the main queue until every continuation added to `task`'s promise so far has run.
    void drain(const IPInsightsTask& task) {
        bool after = false;
        // Both handlers set the flag, so this works for fulfilled and rejected tasks alike.
        task.promise.done([&](const auto&) { after = true; }, [&](const ErrorPtr&) { after = true; });
        ASSERT_TRUE(platform::testing::waitUntil([&] { return after; }));
    }
};

TEST_F(IPInsightsTest, TheAnswerGivesTheMembersAddressAndEachTaskRequestsOnce) {
    backend.enqueue("GET", kInsights, Answer::json(R"({"ip":"203.0.113.7","country":"Germany"})"));
    // An answer without an address still calls back, with an empty value, unlike a refused
    // request, which does not call back.
    backend.enqueue("GET", kInsights, Answer::json(R"({"country":"Germany"})"));
    std::optional<IPInsightsTask> task;
    std::vector<std::optional<std::string>> addresses;
    const auto ipManager = manager();
    // Each round is drained before the next begins, because starting a task cancels the one under
    // way and the first address would be lost.
    for (int i = 0; i < 2; ++i) {
        startIPInsightsTask(task, ipManager, [&](std::optional<std::string> ip) { addresses.push_back(ip); });
        ASSERT_TRUE(task);
        drain(*task);
    }
    EXPECT_EQ(addresses, (std::vector<std::optional<std::string>>{"203.0.113.7", std::nullopt}));
    EXPECT_EQ(backend.requests("GET", kInsights).size(), 2u);

    // A refused request calls nothing; without a manager nothing is asked and no task is kept.
    backend.enqueue("GET", kInsights, Answer::error(404, 404001));
    // The refusal adds a third request but no third address. The call without a manager then adds
    // neither and clears the task left by this one.
    startIPInsightsTask(task, ipManager, [&](std::optional<std::string> ip) { addresses.push_back(ip); });
    drain(*task);
    EXPECT_TRUE(task->promise.isRejected());
    startIPInsightsTask(task, nullptr, [&](std::optional<std::string> ip) { addresses.push_back(ip); });
    EXPECT_FALSE(task);
    EXPECT_EQ(addresses.size(), 2u);
    EXPECT_EQ(backend.requests("GET", kInsights).size(), 3u);
}

TEST_F(IPInsightsTest, ACancelledTaskDropsItsLateAnswer) {
    backend.enqueue("GET", kInsights, Answer::json(R"({"ip":"203.0.113.7"})").held());
    backend.enqueue("GET", kInsights, Answer::json(R"({"ip":"203.0.113.8"})"));
    std::optional<IPInsightsTask> task;
    std::vector<std::string> addresses;
    const auto ipManager = manager();
    startIPInsightsTask(task, ipManager, [&](std::optional<std::string> ip) { addresses.push_back(ip.value_or("-")); });
    // The first request must have reached the backend before the second starts, or the second
    // could take the held answer meant for the first.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    // The copy keeps the first promise within reach after the next call replaces the task.
    const IPInsightsTask first = *task;
    // A new task cancels the one under way.
    startIPInsightsTask(task, ipManager, [&](std::optional<std::string> ip) { addresses.push_back(ip.value_or("-")); });
    drain(*task);
    backend.releaseHeld();
    drain(first);
    EXPECT_TRUE(first.promise.isFulfilled());
    EXPECT_EQ(addresses, std::vector<std::string>{"203.0.113.8"});
}

}  // namespace
}  // namespace orbis::testing
