#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vpnprofile/ViciMessage.h"

namespace platform::vpnprofile::testing {

// A VICI server on a Unix socket that records every command it receives and answers from a
// script: by default {"success": "yes"}; `answers[command]` replaces that. Clients may register for
// any event; emit() sends an event to every registered client. For the rare answers a real charon
// seldom gives, and to prove what did (or did not) reach charon.
class FakeCharon {
public:
    struct Command {
        std::string name;
        vici::Message message;
    };

    explicit FakeCharon(std::filesystem::path socketPath);
    ~FakeCharon();
    FakeCharon(const FakeCharon&) = delete;
    FakeCharon& operator=(const FakeCharon&) = delete;

    const std::filesystem::path& socketPath() const { return path_; }

    void setAnswer(const std::string& command, vici::Message answer);
    // Holds the answers to `command` until releaseAnswer: a charon still working on it (an
    // initiate waiting for the gateway). The command is recorded when it comes.
    void holdAnswer(const std::string& command);
    // Sends the held answers, each the one setAnswer gives by then, and no longer holds any.
    void releaseAnswer(const std::string& command);
    std::vector<Command> commands() const;
    std::vector<std::string> commandNames() const;
    void clear();
    // Sends `message` as event `name` to every client registered for it.
    void emit(const std::string& name, const vici::Message& message);
    // Waits until `count` commands have arrived; false when `limit` passes.
    bool waitForCommands(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void acceptLoop();
    void serve(int fd);

    std::filesystem::path path_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> clients_;
    std::vector<int> clientFds_;
    std::vector<Command> commands_;
    std::map<std::string, vici::Message> answers_;
    std::set<std::string> held_;
    std::map<int, std::set<std::string>> registrations_;
    std::mutex writeMutex_;
};

}  // namespace platform::vpnprofile::testing
