#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "OvpnBridgeKit/ManagementCommands.h"
#include "dispatch/WakeEvent.h"

namespace OvpnBridgeKit {

class ClientDriverDelegate {
public:
    virtual ~ClientDriverDelegate() = default;
    virtual void clientDriverStateChange(const StateCommand& stateCommand) = 0;
    virtual void clientDriverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) = 0;
    // openvpn rejected the credentials, or the management connection failed.
    virtual void clientDriverFailed() = 0;
};

// The client of openvpn's management interface, on a Unix socket in the helper's root-only run
// folder. It runs on a thread of its own: it releases the hold (after switching on state and
// byte-count notifications) once the wait openvpn names in it has passed (under a management hold
// openvpn leaves its rest between connection attempts to the client), answers the credential
// request, and turns notifications into delegate calls on that thread. Lines split across reads
// are put back together before they are parsed. Credentials that contain CR, LF or NUL are never sent (the request is answered with a
// failure instead), since they would end the management command early.
class ClientDriver {
public:
    // Throws std::system_error when it gets no wake-up event.
    ClientDriver(std::string socketPath, std::string configPath, std::string username,
                 std::optional<std::string> password);
    ~ClientDriver();
    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;

    void setDelegate(std::weak_ptr<ClientDriverDelegate> delegate) { delegate_ = std::move(delegate); }
    // Starts the thread once; later calls do nothing.
    void connect();
    // Closes the connection and stops the thread; does not wait for it (the destructor does,
    // unless it runs on that thread).
    void disconnect();
    // Waits until the thread has handled everything openvpn sent and ended (openvpn closed the
    // interface, or disconnect()); false when `timeout` passes first or it never started.
    bool waitFinished(std::chrono::milliseconds timeout);
    // Queues a raw command (with its line end) for openvpn.
    void addMessageToQueue(std::string message);

    // One line of management output, as the thread handles it (exposed for tests and fuzzing).
    void processMessage(const std::string& line);

private:
    void run();
    void onPassword(const PasswordCommand& command);
    void flushQueue(int fd);
    void releaseHold();
    template <typename F>
    void withDelegate(F&& f);

    std::string socketPath_;
    std::string configPath_;
    std::string username_;
    std::optional<std::string> password_;
    std::weak_ptr<ClientDriverDelegate> delegate_;
    std::mutex msgQueueLock_;
    std::deque<std::string> msgQueue_;
    std::thread clientThread_;
    platform::WakeEvent wake_;  // ends the thread's poll: a queued message, disconnect()
    std::atomic<bool> stopping_{false};
    std::atomic<bool> started_{false};
    // When a hold with a wait is to be released; touched only on the client's thread.
    std::optional<std::chrono::steady_clock::time_point> releaseHoldAt_;
    std::mutex finishedMutex_;
    std::condition_variable finishedCv_;
    bool finished_ = false;
};

}  // namespace OvpnBridgeKit
