#include <gtest/gtest.h>

#include "IkeTunnelKit/TasksQueue.h"

namespace IkeTunnelKit {
namespace {

TEST(TasksQueueTest, RunsInOrderEachAfterThePreviousCompleted) {
    TasksQueue queue;
    std::vector<std::string> ran;
    TasksQueue::Completion held;
    queue.appendTask([&](TasksQueue::Completion done) {
        ran.push_back("a");
        done();
    });
    queue.appendTask([&](TasksQueue::Completion done) {
        ran.push_back("b");
        held = done;  // completes later
    });
    queue.appendTask([&](TasksQueue::Completion done) {
        ran.push_back("c");
        done();
        done();  // a second call changes nothing
    });
    EXPECT_TRUE(ran.empty());  // appending starts nothing
    queue.start();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    queue.start();  // b still runs: not started again
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    held();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(queue.isEmpty());
}

}  // namespace
}  // namespace IkeTunnelKit
