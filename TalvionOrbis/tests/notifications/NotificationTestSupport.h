#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../storage/StorageTestSupport.h"
#include "Core/LocalNotificator.h"
#include "localnotification/NotificationServer.h"
#include "localnotification/testing/FakeNotificationServer.h"
#include "testing/TestSupport.h"

namespace orbis::testing {

using platform::localnotification::DBusNotificationServer;
using platform::localnotification::testing::FakeNotificationServer;

// A stand-in notification server on its own bus and the application's client of it.
struct NotificationBus {
    explicit NotificationBus(std::vector<std::string> capabilities,
                             FakeNotificationServer::Answer answer = FakeNotificationServer::Answer::normally,
                             bool ownName = true, std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : fake(std::move(capabilities), answer, ownName), client(fake.address(), timeout) {}

    // Returns once every notification handed to the client so far (and any it sends on an answer)
    // has reached the server: capability round trips over the same connection until two in a row
    // see no new call. Messages sent by the client while a round trip is under way (an answer's
    // follow-up) go out after that round's question, so the next round catches them.
    void settle() {
        int quietRounds = 0;
        while (quietRounds < 2) {
            const std::size_t seen = fake.calls().size();
            bool answered = false;
            client.getCapabilities([&](auto, auto) { answered = true; });
            ASSERT_TRUE(platform::testing::waitUntil([&] { return answered; }));
            quietRounds = fake.calls().size() == seen ? quietRounds + 1 : 0;
        }
    }

    std::vector<std::string> summaries() const {
        std::vector<std::string> out;
        for (const auto& call : fake.calls()) out.push_back(call.summary);
        return out;
    }

    FakeNotificationServer fake;
    DBusNotificationServer client;
};

}  // namespace orbis::testing
