/*
 * Exercises serial queues, groups, both schedulers and the allocator setting. Tasks record what
 * they saw in local variables, and the test then waits for them, by a sync, a group wait, a future
 * or waitUntil, before it compares. The ManualScheduler tests move time with advance() and need no
 * sleeping, while the SystemScheduler test uses real delays. Locals captured by reference must
 * stay alive until the tasks that use them have run.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "dispatch/Allocator.h"
#include "dispatch/DispatchQueue.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

using namespace std::chrono_literals;
using platform::DispatchGroup;
using platform::DispatchQueue;
using platform::SerialQueue;
using platform::testing::ManualScheduler;

TEST(DispatchQueue, SerialQueueRunsInOrderOnItsOwnThreadWithItsLabel) {
    SerialQueue queue("com.talvion.macos.orbis.test");
    std::vector<int> order;
    std::vector<std::string> labels;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            order.push_back(i);
            labels.push_back(DispatchQueue::currentLabel());
        });
    }
    // Work runs in order, so this empty task comes after the 100 above. Once it returns, both
    // vectors can be read here without a lock.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(labels.front(), "com.talvion.macos.orbis.test");
    EXPECT_EQ(DispatchQueue::currentLabel(), DispatchQueue::kMainLabel);
    EXPECT_TRUE(DispatchQueue::isMainThread());
}

TEST(DispatchQueue, SyncFromItsOwnThreadRunsInlineInsteadOfDeadlocking) {
    SerialQueue queue("q");
    bool inner = false;
    // The inner sync is called on the queue's own thread. If it waited for its turn, it would wait
    // for the outer task, which can't end before it.
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(DispatchQueue, DestructorRunsQueuedWorkFirst) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("q");
        // The queue goes at the closing brace, with no sync before it, so the count of 50 depends
        // on the destructor alone. The counter is declared outside and outlives the tasks.
        for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

// The pattern of every owner whose tasks hold `self = weak.lock()`: the owner lets go while a task
// runs, so the task's reference is the last and the queue is destroyed on its own thread. What is
// queued behind that task still runs, on that queue, and nothing touches freed memory (the
// sanitizer build reports any use after free).
TEST(DispatchQueue, AQueueReleasedByItsLastOwnerInsideItsOwnTaskFinishesItsWork) {
    auto queue = std::make_shared<SerialQueue>("self-release");
    std::promise<void> ownerLetGo;
    std::promise<std::vector<std::string>> finished;
    auto labels = std::make_shared<std::vector<std::string>>();
    queue->async([self = queue, letGo = ownerLetGo.get_future().share()]() mutable {
        // Holds the task until the test has dropped its own reference; otherwise the reset below
        // might not release the last one.
        letGo.wait();
        self.reset();  // the last reference: ~SerialQueue runs here, on the queue's own thread
    });
    for (int i = 0; i < 3; ++i) {
        queue->async([labels] { labels->push_back(DispatchQueue::currentLabel()); });
    }
    // Queued last, so it copies the labels after the three tasks above have added theirs.
    queue->async([labels, &finished] { finished.set_value(*labels); });
    // Must come before set_value, which lets the first task go on to its reset.
    queue.reset();
    ownerLetGo.set_value();
    auto done = finished.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::vector<std::string>(3, "self-release"));
}

TEST(DispatchQueue, MainQueueWorkRunsOnTheMainThreadWhenTheLoopTurns) {
    SerialQueue queue("worker");
    std::atomic<bool> done{false};
    std::string label;
    queue.async([&] {
        DispatchQueue::main().async([&] {
            label = DispatchQueue::currentLabel();
            done = true;
        });
    });
    // Turns the event loop on this thread, which is what runs the inner task. The label is
    // therefore written and read on one thread and needs no lock.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(label, DispatchQueue::kMainLabel);
}

TEST(DispatchQueue, ThrowingTaskDoesNotKillTheQueue) {
    SerialQueue queue("q");
    queue.async([] { throw std::runtime_error("boom"); });
    bool after = false;
    // Returns only if the queue's thread survived the exception and went on to the next task.
    queue.sync([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST(DispatchGroup, NotifiesOnceAllWorkLeft) {
    DispatchGroup group;
    SerialQueue a("a"), b("b");
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) {
        // Even numbers go to b's counterpart a and odd ones to b, five tasks each, so the group
        // has to track work on two threads.
        group.async(i % 2 ? a : b, [&] { ++ran; });
    }
    // The start value of -1 tells a notification that never ran from one that ran too early and
    // saw 0 to 9.
    std::atomic<int> seenAtNotify{-1};
    SerialQueue notifyQueue("n");
    group.notify(notifyQueue, [&] { seenAtNotify = ran.load(); });
    EXPECT_TRUE(group.wait(5000ms));
    // The group being empty doesn't mean the notify task has finished on its own queue; this waits
    // behind it.
    notifyQueue.sync([] {});
    EXPECT_EQ(seenAtNotify.load(), 10);
}

TEST(DispatchGroup, WaitTimesOutWhileWorkIsOutstanding) {
    DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.wait(20ms));
    group.leave();
    EXPECT_TRUE(group.wait(20ms));
}

TEST(ManualScheduler, RunsTimersInDueOrderOnlyWhenTimeReachesThem) {
    ManualScheduler scheduler;
    auto start = scheduler.now();
    std::vector<std::string> fired;
    auto& main = DispatchQueue::main();
    // Set out of due order on purpose: the order of firing must follow the due times, not the
    // order of the calls.
    scheduler.after(2500ms, main, [&] { fired.push_back("2.5s"); });
    scheduler.after(1s, main, [&] { fired.push_back("1s"); });
    auto cancelled = scheduler.after(2s, main, [&] { fired.push_back("cancelled"); });
    scheduler.after(-5s, main, [&] { fired.push_back("negative"); });
    EXPECT_TRUE(scheduler.cancel(cancelled));
    EXPECT_FALSE(scheduler.cancel(cancelled));

    // One millisecond short of the 1s timer, so only the negative delay, counted as zero, is due.
    // The steps add up to 999ms + 1ms + 10s = 11s.
    scheduler.advance(999ms);
    EXPECT_EQ(fired, std::vector<std::string>{"negative"});
    scheduler.advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"negative", "1s"}));
    scheduler.advance(10s);
    EXPECT_EQ(fired, (std::vector<std::string>{"negative", "1s", "2.5s"}));
    EXPECT_EQ(scheduler.now() - start, 11s);
}

TEST(ManualScheduler, TimerSetByATimerFiresWithinTheSameStepAndAtItsOwnTime) {
    ManualScheduler scheduler;
    auto start = scheduler.now();
    std::vector<platform::Duration> at;
    auto& main = DispatchQueue::main();
    scheduler.after(1s, main, [&] {
        at.push_back(scheduler.now() - start);
        // Set while the clock stands at 1s, so it is due at 2s, still inside the 5s step. Reading
        // now() in each task shows that the clock stops at each due time rather than jumping to
        // 5s.
        scheduler.after(1s, main, [&] { at.push_back(scheduler.now() - start); });
    });
    scheduler.advance(5s);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], 1s);
    EXPECT_EQ(at[1], 2s);
}

TEST(ManualScheduler, WorkForASerialQueueRunsOnThatQueue) {
    ManualScheduler scheduler;
    SerialQueue queue("timers");
    std::string label;
    scheduler.after(1s, queue, [&] { label = DispatchQueue::currentLabel(); });
    // The label is read straight afterwards with no sync, so advance() has to wait for the work it
    // gave the queue.
    scheduler.advance(1s);
    EXPECT_EQ(label, "timers");
}

TEST(SystemScheduler, FiresOnTheGivenQueueAndCancelStopsIt) {
    auto& scheduler = platform::Scheduler::system();
    SerialQueue queue("sys");
    std::atomic<bool> fired{false}, cancelledFired{false};
    auto id = scheduler.after(50ms, queue, [&] { cancelledFired = true; });
    scheduler.after(10ms, queue, [&] { fired = true; });
    EXPECT_TRUE(scheduler.cancel(id));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return fired.load(); }));
    std::this_thread::sleep_for(100ms);  // long enough for the cancelled timer to have fired
    EXPECT_FALSE(cancelledFired.load());
}

// Small blocks a queue made and another thread frees are merged as they are freed: none waits,
// unmerged, for a later large free in the queue's arena to merge it under the arena's lock.
TEST(Allocator, BlocksFreedOnAnotherThreadAreNotLeftUnmerged) {
    platform::tuneAllocatorForQueues();
    SerialQueue queue("com.talvion.macos.orbis.test.allocator");
    std::vector<void*> blocks;
    queue.sync([&] {
        // Reserved up front so that growing the vector doesn't free blocks of its own in between.
        blocks.reserve(20000);
        for (int i = 0; i < 20000; ++i) blocks.push_back(std::malloc(48));
    });
    // fsmblks counts the bytes in glibc's fastbins, where small freed blocks wait unmerged. A
    // 48-byte request takes 64 bytes on 64-bit glibc, so 20000 of them left there would add up to
    // about 1.28 million bytes.
    const std::size_t unmergedBefore = mallinfo2().fsmblks;
    for (void* block : blocks) std::free(block);
    EXPECT_LE(mallinfo2().fsmblks, unmergedBefore);
}
