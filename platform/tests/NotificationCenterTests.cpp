/*
 * Checks who receives a post, in what order, and when an observation ends. Each observer appends
 * to or counts in a local variable, which is compared right after post() returns, with no event
 * loop turned, so delivery has to be synchronous. The handles from observe() must be kept, since
 * dropping one ends its observation.
 */
#include <gtest/gtest.h>

#include "notification/NotificationCenter.h"

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenter, DeliversByNameAndSenderInOrderSynchronously) {
    NotificationCenter center;
    // Only the addresses matter: they identify the senders.
    int sender = 0, other = 0;
    std::vector<std::string> calls;
    auto a = platform::observe(center, "didLogin", nullptr, [&](const Notification&) { calls.push_back("any"); });
    auto b = platform::observe(center, "didLogin", &sender, [&](const Notification& n) {
        calls.push_back("sender:" + std::to_string(*n.value<int>("code")));
    });
    auto c = platform::observe(center, "other", nullptr, [&](const Notification&) { calls.push_back("other"); });

    center.post("didLogin", &sender, {{"code", 7}});
    EXPECT_EQ(calls, (std::vector<std::string>{"any", "sender:7"}));
    calls.clear();
    center.post("didLogin", &other);
    EXPECT_EQ(calls, (std::vector<std::string>{"any"}));
}

TEST(NotificationCenter, UserInfoOfAnotherTypeReadsAsAbsent) {
    Notification n{"x", nullptr, {{"k", std::string("text")}}};
    // A wrong type gives a null pointer, just as a missing key does.
    EXPECT_EQ(n.value<int>("k"), nullptr);
    EXPECT_EQ(n.value<int>("missing"), nullptr);
    ASSERT_NE(n.value<std::string>("k"), nullptr);
}

TEST(NotificationCenter, ObserverRemovedDuringAPostIsNotCalledAfterwards) {
    NotificationCenter center;
    int secondCalls = 0;
    // Declared before the first observer so that its callback can capture it. That observer
    // registers first, runs first and drops this handle while the same post is still under way.
    platform::Observation second;
    auto first = platform::observe(center, "n", nullptr, [&](const Notification&) { second.reset(); });
    second = platform::observe(center, "n", nullptr, [&](const Notification&) { ++secondCalls; });
    center.post("n");
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenter, ObservationEndsWithItsHandle) {
    NotificationCenter center;
    int calls = 0;
    {
        auto o = platform::observe(center, "n", nullptr, [&](const Notification&) { ++calls; });
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);
}
