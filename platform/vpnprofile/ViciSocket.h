#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "vpnprofile/ViciMessage.h"

namespace platform::vpnprofile::vici {

// charon could not be reached, or the exchange broke off (closed socket, timeout, bad packet).
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One client connection to charon's VICI socket. Calls are blocking and one at a time (a mutex
// serialises them); each waits at most `timeout` for charon's next packet. Events that charon
// streams while a command runs (those registered for it, such as "control-log") go to `onEvent`.
class ViciSocket {
public:
    using EventHandler = std::function<void(const Packet&)>;

    // Connects to the Unix socket at `path`; throws TransportError.
    explicit ViciSocket(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~ViciSocket();
    ViciSocket(const ViciSocket&) = delete;
    ViciSocket& operator=(const ViciSocket&) = delete;

    // Sends a command and returns charon's answer. An unknown command throws TransportError.
    Message request(const std::string& command, const Message& message = {}, const EventHandler& onEvent = {},
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Registers for an event; false when charon does not know it.
    bool registerEvent(const std::string& event);
    bool unregisterEvent(const std::string& event);
    // Waits for the next packet (an event, on a connection used only for events). `timeout` 0 waits
    // for ever. Throws TransportError when the connection ends.
    Packet next(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Makes a blocked next() return with TransportError; safe from any thread.
    void shutdown();

private:
    void send(const Packet& packet);
    Packet receive(std::chrono::milliseconds timeout);
    // (Not named "forever": Qt defines that as a keyword, and Qt headers may come first.)
    void readExactly(char* into, std::size_t n, std::chrono::steady_clock::time_point deadline, bool noDeadline);

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
};

}  // namespace platform::vpnprofile::vici
