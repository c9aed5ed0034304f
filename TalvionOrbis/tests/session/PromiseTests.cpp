// The application's promise: settling once, chaining, errors, the main queue, abandonment.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "Shared/Promise.h"

namespace orbis::testing {
namespace {

// A type of its own lets the tests tell by a cast whether the original error came through a chain.
struct TestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(PromiseTest, ChainsValuesAndPromisesAndSettlesOnlyOnce) {
    auto [promise, resolver] = Promise<int>::pending();
    auto [inner, innerResolver] = Promise<std::string>::pending();
    std::vector<std::string> steps;
    // Traced through: 21 is doubled to 42, the second step receives 42 and returns the inner
    // promise, and the last step receives that promise's "x".
    auto chained = promise
                       .then([&](int v) {
                           steps.push_back("double " + std::to_string(v));
                           return v * 2;
                       })
                       .then([&, inner = inner](int v) {
                           steps.push_back("wait " + std::to_string(v));
                           return inner;  // the chain waits for this one
                       })
                       .then([&](const std::string& s) { steps.push_back("got " + s); });
    resolver.fulfill(21);
    resolver.fulfill(99);  // ignored
    resolver.reject<TestError>("ignored too");
    platform::testing::drainMainQueue();
    // The first two steps have run by now, but the chain stays pending until the inner promise
    // settles.
    EXPECT_TRUE(chained.isPending());
    innerResolver.fulfill("x");
    ASSERT_TRUE(settle(chained));
    EXPECT_TRUE(chained.isFulfilled());
    EXPECT_EQ(steps, (std::vector<std::string>{"double 21", "wait 42", "got x"}));
    // The source keeps its first value, neither the ignored 99 nor the doubled 42.
    EXPECT_EQ(promise.valueIfFulfilled(), 21);
}

TEST(PromiseTest, RejectionSkipsThenAndReachesRecoverEnsureAndCatch) {
    bool thenRan = false;
    int ensureRuns = 0;
    ErrorPtr caught;
    auto failed = Promise<int>::error(std::make_shared<TestError>("boom"));
    // Two separate chains hang on the same failed promise. In this one ensure() runs and passes
    // the error on to catchError(); the other turns it into the value 7.
    failed.then([&](int) { thenRan = true; })
        .ensure([&] { ++ensureRuns; })
        .catchError([&](const ErrorPtr& e) { caught = e; });
    auto recovered = failed.recover([](const ErrorPtr&) { return Promise<int>::value(7); });
    ASSERT_TRUE(settle(recovered));
    // Needs its own wait, because the recovered chain settling says nothing about how far this one
    // has got.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return caught != nullptr; }));
    EXPECT_FALSE(thenRan);
    EXPECT_EQ(ensureRuns, 1);
    EXPECT_NE(std::dynamic_pointer_cast<const TestError>(caught), nullptr);
    EXPECT_EQ(recovered.valueIfFulfilled(), 7);
}

TEST(PromiseTest, AThrowingContinuationRejectsTheChain) {
    // The return type is written out because a body that only throws would be deduced as void.
    auto chained = Promise<int>::value(1).then([](int) -> int { throw TestError("thrown"); });
    ASSERT_TRUE(settle(chained));
    // The chain is rejected with a wrapper that repeats the thrown text and holds the original
    // exception, which can be rethrown with its type intact.
    auto error = std::dynamic_pointer_cast<const HandlerThrewError>(chained.errorIfRejected());
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->what(), "thrown");
    EXPECT_THROW(std::rethrow_exception(error->exception), TestError);
}

TEST(PromiseTest, ContinuationsRunOnTheMainQueueNeverInline) {
    auto [promise, resolver] = Promise<void>::pending();
    // Atomic because a continuation wrongly run on the worker would write it from there. onMain is
    // set before it, so its value is ready once ran is true.
    std::atomic<bool> ran{false};
    bool onMain = false;
    promise.then([&] {
        onMain = platform::DispatchQueue::isMainThread();
        ran = true;
    });
    // The resolver is copied under its own name because C++17 lambdas cannot capture a structured
    // binding directly.
    std::thread worker([resolver = resolver] { resolver.fulfill(); });
    // After the join the fulfilment is complete and the main queue has not run yet, so ran can be
    // true only if the continuation ran inline.
    worker.join();
    EXPECT_FALSE(ran);  // settled on another thread: nothing ran there
    ASSERT_TRUE(platform::testing::waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);

    // Already settled: still not inside the call that adds the continuation.
    bool late = false;
    promise.then([&] { late = true; });
    EXPECT_FALSE(late);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return late; }));
}

TEST(PromiseTest, AnAbandonedResolverRejectsInsteadOfLeavingThePromisePending) {
    Promise<int> promise = [] {
        auto [p, resolver] = Promise<int>::pending();
        auto copy = resolver;  // every copy must go before the promise breaks
        return p;
    }();
    // Both resolvers ended with the lambda, and the promise is rejected at once, without the main
    // queue running.
    EXPECT_TRUE(promise.isRejected());
    EXPECT_NE(std::dynamic_pointer_cast<const BrokenPromiseError>(promise.errorIfRejected()), nullptr);

    // A chain on a promise whose resolver is dropped is rejected all the way down.
    std::optional<Resolver<int>> kept;
    auto [p2, r2] = Promise<int>::pending();
    kept = r2;
    auto downstream = p2.then([](int v) { return v + 1; });
    // The promise survives this reset because r2 still refers to it. Moving r2 into a short-lived
    // variable then drops the last resolver, since the binding itself would live to the end of the
    // test.
    kept.reset();
    { auto drop = std::move(r2); }
    ASSERT_TRUE(settle(downstream));
    EXPECT_NE(std::dynamic_pointer_cast<const BrokenPromiseError>(downstream.errorIfRejected()), nullptr);
}

}  // namespace
}  // namespace orbis::testing
