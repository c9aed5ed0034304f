// The main queue when the event loop is missing, not yet there, or gone. This program makes and
// destroys its QCoreApplications itself; the tests run in order and each leaves none behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "dispatch/DispatchQueue.h"
#include "testing/TestSupport.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;

namespace {

// Calls main().sync from a worker thread. The time limit is the test's only: a sync that never
// returns fails the test (its thread is left behind, the process ends with the test run).
struct SyncFromWorker {
    // Shared with the thread, which may outlive the test when sync hangs.
    std::shared_ptr<std::atomic<bool>> ranFlag = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::promise<bool>> result = std::make_shared<std::promise<bool>>();
    std::future<bool> returned = result->get_future();

    void start() {
        std::thread([ran = ranFlag, result = result] {
            result->set_value(DispatchQueue::main().sync([ran] { *ran = true; }));
        }).detach();
    }
    bool ran() const { return ranFlag->load(); }
    // The value sync returned, none when it has not returned within the limit.
    std::optional<bool> outcome(std::chrono::seconds limit = 10s) {
        if (returned.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return returned.get();
    }
};

struct Application {
    int argc = 1;
    char name[16] = "main-queue";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

}  // namespace

TEST(MainQueue, SyncFromAWorkerWithoutAnApplicationFailsInsteadOfWaiting) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    SyncFromWorker call;
    call.start();
    EXPECT_EQ(call.outcome(), std::optional<bool>(false));
    EXPECT_FALSE(call.ran());
}

TEST(MainQueue, WorkQueuedBeforeTheApplicationExistsRunsOnceItsLoopTurns) {
    std::atomic<int> ran{0};
    std::thread([&] { DispatchQueue::main().async([&] { ++ran; }); }).join();
    DispatchQueue::main().async([&] { ++ran; });
    Application application;
    // Nothing else is queued after the application exists: the early work must not wait for it.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return ran.load() == 2; }, 10s));
}

TEST(MainQueue, SyncFromAWorkerRunsTheWorkWhileTheLoopRuns) {
    Application application;
    SyncFromWorker call;
    std::optional<bool> outcome;
    QTimer::singleShot(0, [&] { call.start(); });
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] { return call.returned.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(call.outcome(0s), std::optional<bool>(true));
    EXPECT_TRUE(call.ran());
}

TEST(MainQueue, SyncFromAWorkerAfterTheLoopEndedFails) {
    Application application;
    QTimer::singleShot(0, &application.app, &QCoreApplication::quit);
    ASSERT_EQ(QCoreApplication::exec(), 0);
    SyncFromWorker call;
    call.start();
    EXPECT_EQ(call.outcome(), std::optional<bool>(false));
    EXPECT_FALSE(call.ran());
}

TEST(MainQueue, ASyncWaitingWhenTheApplicationGoesFailsAndItsWorkNeverRuns) {
    SyncFromWorker call;
    {
        Application application;
        call.start();
        // The worker is waiting (or, should it come late, finds no application): either way it
        // must return false once the application is gone, and the work must not run later.
    }
    EXPECT_EQ(call.outcome(), std::optional<bool>(false));
    Application next;
    platform::testing::drainMainQueue();
    EXPECT_FALSE(call.ran());
}
