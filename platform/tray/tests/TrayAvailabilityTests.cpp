// TrayAvailability's first answer from the session bus: asked without waiting, and what waits for
// it runs once it has come. On a private dbus-daemon the test starts, with no StatusNotifier watcher
// and no X server (the XEmbed side is off).
#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <string>
#include <vector>

#include "loginitem/testing/PrivateSessionBus.h"
#include "testing/TestSupport.h"
#include "tray/TrayAvailability.h"

namespace platform::tray {
namespace {

TEST(TrayAvailability, TheFirstAnswerIsNotAwaitedAndWhatWaitsForItRunsOnceInOrder) {
    // The process's session bus is this one: Qt connects to it at the first use, below.
    loginitem::testing::PrivateSessionBus bus;
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));

    TrayAvailability tray;
    std::vector<std::string> ran;
    int changes = 0;
    tray.onChange = [&](bool) { ++changes; };
    // The question about a host is out: nothing has answered it yet.
    EXPECT_FALSE(tray.isKnown());
    tray.whenKnown([&] { ran.push_back("first"); });
    tray.whenKnown([&] { ran.push_back("second"); });
    EXPECT_TRUE(ran.empty());

    // No watcher on the bus: the bus's error is the answer (no host), without starting one.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return tray.isKnown(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(tray.isAvailable());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(bus.hasOwner("org.kde.StatusNotifierWatcher"));

    // Once known, at once, and the earlier ones do not run again.
    tray.whenKnown([&] { ran.push_back("later"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "later"}));
    platform::testing::drainMainQueue();
    EXPECT_EQ(ran.size(), 3u);
}

}  // namespace
}  // namespace platform::tray
