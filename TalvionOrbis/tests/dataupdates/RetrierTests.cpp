// The retry policy's table look-up and the retrier's delays, log line and thread safety.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "Shared/Retrier.h"
#include "testing/ManualScheduler.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using Entries = std::vector<RetryPolicyType::AttemptTimeout>;

// The tests count this text as a substring of what is logged, so a change to the wording of the
// logged failure has to be repeated here.
const std::string kExhausted = "[MQTT] Failed to retry: noMatchingAttemptRange";

TEST(RetrierTest, TheStandardTableWaitsLongerEachTimeThenGivesUpUntilReset) {
    LogWatch log;
    platform::testing::ManualScheduler clock;
    std::atomic<int> runs{0};
    Retrier retrier(0, std::make_shared<const RetryPolicy>(RetryPolicy::standard()), [&] { ++runs; }, clock);

    // Lowest and highest delay in seconds for attempts 1, 2 and 3. Neighbouring ranges share an
    // end, so 15 s is valid for both of the first two attempts.
    const std::vector<std::pair<int, int>> ranges{{1, 15}, {15, 30}, {30, 60}};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // The count goes up before the look-up: starting from 0, the first call looks up attempt
        // 1.
        retrier.retry();
        EXPECT_EQ(retrier.attempt(), static_cast<int>(i + 1));
        auto delays = clock.pendingDelays();
        ASSERT_EQ(delays.size(), 1u);
        EXPECT_GE(delays[0], std::chrono::seconds(ranges[i].first));
        EXPECT_LE(delays[0], std::chrono::seconds(ranges[i].second));
        EXPECT_EQ(delays[0] % 1s, 0s);  // whole seconds
        // Running the armed action also empties the clock, which is why each pass can expect
        // exactly one pending delay.
        ASSERT_TRUE(clock.runNext());
        EXPECT_EQ(runs.load(), static_cast<int>(i + 1));
    }

    // Attempts 4 and 5 lie past the last range. Each is still counted and logs one line, but arms
    // nothing.
    retrier.retry();
    retrier.retry();
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_EQ(retrier.attempt(), 5);
    appLogger().flush();
    EXPECT_EQ(log.count(kExhausted), 2u);
    // The same total with the prefix shows that both lines were logged at error level.
    EXPECT_EQ(log.count("[Error] [main] > " + kExhausted), 2u);

    // A new series starts at the first range again; a run armed before a reset still happens.
    retrier.setAttempt(0);
    retrier.retry();
    auto delays = clock.pendingDelays();
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_LE(delays[0], 15s);
    // Resetting only sets the count back. The action armed just above stays pending and becomes
    // run 4, after the three from the loop.
    retrier.setAttempt(0);
    ASSERT_TRUE(clock.runNext());
    EXPECT_EQ(runs.load(), 4);
}

TEST(RetrierTest, TheActionRunsOnTheGlobalQueueAndOutlivesTheRetrier) {
    // The real timers, with a delay of zero so that nothing waits.
    std::atomic<bool> onGlobalQueue{false};
    // Both atomics live outside the inner block because the action may run after the retrier is
    // gone and still writes to them.
    std::atomic<int> runs{0};
    {
        Retrier retrier(0, std::make_shared<const RetryPolicy>(Entries{{{1, 1}, {0, 0}}}), [&] {
            onGlobalQueue = platform::DispatchQueue::currentLabel() == platform::DispatchQueue::kGlobalLabel;
            ++runs;
        });
        retrier.retry();
    }
    // The action stores the flag before it raises the count, so once the count reads 1 the flag is
    // final.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return runs.load() == 1; }));
    EXPECT_TRUE(onGlobalQueue.load());
}

// Each case sets exactly one of seconds and failure; the test dereferences failure without a check
// whenever seconds is empty.
struct PolicyCase {
    std::string name;
    Entries entries;
    int attempt;
    std::optional<int> seconds;                     // none: the look-up fails
    std::optional<RetryPolicyError::Case> failure;  // when it fails
};

class RetryPolicyTableTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(RetryPolicyTableTest, LooksUpTheFirstCoveringEntry) {
    const auto& c = GetParam();
    // The random source returns the lower end, so that a fixed delay shows which entry was taken.
    RetryPolicy policy(c.entries, [](int lower, int) { return lower; });
    if (c.seconds) {
        EXPECT_EQ(policy.timeout(c.attempt), *c.seconds);
        return;
    }
    try {
        // A look-up that returns here must fail the test, otherwise a missing exception would pass
        // unnoticed.
        policy.timeout(c.attempt);
        FAIL() << "the look-up succeeded";
    } catch (const RetryPolicyError& error) {
        EXPECT_EQ(error.kind(), *c.failure);
        EXPECT_STREQ(error.what(), RetryPolicyError::name(*c.failure));
    }
}

// In the first case attempt 3 fits both 1-5 and 3-3, and the earlier entry gives 2. Narrowing the
// first entry to 1-2 leaves only the second, which gives 9. A delay range of 5 to 4 holds no
// value, so the attempt matches but fails with its own error kind. The case names become part of
// the test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Policies, RetryPolicyTableTest,
    ::testing::Values(PolicyCase{"OverlapFirstWins", {{{1, 5}, {2, 2}}, {{3, 3}, {9, 9}}}, 3, 2, std::nullopt},
                      PolicyCase{"LaterEntryWhenTheFirstDoesNotCover", {{{1, 2}, {2, 2}}, {{3, 3}, {9, 9}}}, 3, 9,
                                 std::nullopt},
                      PolicyCase{"StandardThirdAttempt", RetryPolicy::standard().attemptTimeouts(), 3, 30,
                                 std::nullopt},
                      PolicyCase{"StandardFourthAttempt", RetryPolicy::standard().attemptTimeouts(), 4, std::nullopt,
                                 RetryPolicyError::Case::noMatchingAttemptRange},
                      PolicyCase{"AttemptZero", RetryPolicy::standard().attemptTimeouts(), 0, std::nullopt,
                                 RetryPolicyError::Case::noMatchingAttemptRange},
                      PolicyCase{"EmptyTable", {}, 1, std::nullopt, RetryPolicyError::Case::noMatchingAttemptRange},
                      PolicyCase{"EmptyDelayRange", {{{1, 1}, {5, 4}}}, 1, std::nullopt,
                                 RetryPolicyError::Case::noTimeoutForAttempt}),
    [](const auto& info) { return info.param.name; });

TEST(RetrierTest, AnEmptyTableLogsAtTheFirstRetry) {
    LogWatch log;
    platform::testing::ManualScheduler clock;
    Retrier retrier(0, std::make_shared<const RetryPolicy>(Entries{}), [] {}, clock);
    retrier.retry();
    // The flush comes before the count so that a line still being written is not missed.
    appLogger().flush();
    EXPECT_EQ(log.count(kExhausted), 1u);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(RetrierTest, TheSystemRandomSourceStaysInsideBothEnds) {
    RetryPolicy policy(Entries{{{1, 1}, {15, 16}}});
    std::set<int> seen;
    // With two equally likely values, 400 draws make it practically impossible for one never to
    // appear.
    for (int i = 0; i < 400; ++i) seen.insert(policy.timeout(1));
    // Set equality checks both directions: nothing outside 15 to 16 was drawn, and both ends were
    // reached.
    EXPECT_EQ(seen, (std::set<int>{15, 16}));
}

TEST(RetrierTest, AttemptsCountedFromManyThreadsAreNotLost) {
    platform::testing::ManualScheduler clock;
    // The single entry covers attempts up to 1000000, so none of the 1600 calls fails its look-up
    // and each one arms an action.
    Retrier retrier(0, std::make_shared<const RetryPolicy>(RetryPolicy(Entries{{{1, 1000000}, {1, 1}}})), [] {}, clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) retrier.retry();
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads times 200 calls. Two threads reading the same old count would leave the total
    // below 1600.
    EXPECT_EQ(retrier.attempt(), 1600);
    // Nothing runs the clock, so every armed action is still pending.
    EXPECT_EQ(clock.pendingCount(), 1600u);
}

}  // namespace
}  // namespace orbis::testing
