#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::localnotification::testing {

// A private dbus-daemon (session configuration) with a stand-in notification server that records
// every Notify call. Made and used on the test's main thread; its calls are served by that
// thread's event loop, so the test waits with the loop running. Starting the daemon or taking the
// name fails the constructor (std::runtime_error).
class FakeNotificationServer {
public:
    enum class Answer {
        normally,  // capabilities as given, Notify returns a new id (or the one it replaces)
        withErrors,  // every call answered with an error
        never,  // calls are taken and never answered
    };
    struct Call {
        std::string appName;
        std::uint32_t replacesId = 0;
        std::string appIcon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;  // key, title, key, title, ...
        std::map<std::string, std::string> hints;  // text hints only
        std::int32_t expireTimeout = 0;
        std::uint32_t id = 0;  // the id answered (0 when not answered)
    };

    // `ownName` false: a bus with no notification server.
    explicit FakeNotificationServer(std::vector<std::string> capabilities, Answer answer = Answer::normally,
                                    bool ownName = true);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    const std::string& address() const { return address_; }

    const std::vector<Call>& calls() const;
    int capabilityRequests() const;

    // Sends ActionInvoked(id, key) from the server's connection, or from another one with `asImpostor`.
    void invokeAction(std::uint32_t id, const std::string& key, bool asImpostor = false);

    class Object;

private:
    std::unique_ptr<Object> object_;
    std::string address_;
};

}  // namespace platform::localnotification::testing
