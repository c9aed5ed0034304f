#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vpnprofile/CharonLink.h"
#include "vpnprofile/ViciMessage.h"
#include "vpnprofile/ViciSocket.h"

namespace platform::vpnprofile {

// The connection (and its child) name charon knows the application's connection by.
inline constexpr const char* kConnectionName = "com.talvion.macos.orbis";

// CharonLink straight over charon's VICI socket: a fresh command connection per call, and one
// event connection with a reader thread for ike-updown, child-updown, ike-rekey and child-rekey.
// Used by the relay in the privileged helper, and by tests and the demo against a charon of their
// own. A lost event connection is reported once as CharonEvent::linkLost; the next subscribe()
// opens a new one. A subscribe() while the event connection lives only replaces the handler.
class ViciCharonLink final : public CharonLink {
public:
    explicit ViciCharonLink(std::string socketPath, std::string connectionName = kConnectionName);
    ~ViciCharonLink() override;

    void loadConnection(const ConnectionSettings& settings) override;
    void unloadConnection() override;
    void start(const std::string& username, const std::string& password) override;
    void stop() override;
    void subscribe(EventHandler handler) override;

    // The messages sent for the connection (also read by tests).
    static vici::Message buildLoadConn(const std::string& name, const ConnectionSettings& settings);
    static vici::Message buildLoadShared(const std::string& name, const std::string& username, const std::string& password);

    // How long charon may take to establish the tunnel.
    static constexpr int kInitiateTimeoutMs = 30000;

private:
    vici::Message call(const std::string& command, const vici::Message& message, std::chrono::milliseconds timeout = {});
    void readEvents(std::shared_ptr<vici::ViciSocket> socket);
    void deliver(const CharonEvent& event);

    std::string socketPath_;
    std::string name_;
    std::mutex mutex_;
    std::shared_ptr<vici::ViciSocket> events_;
    std::mutex handlerMutex_;
    EventHandler handler_;
    std::thread reader_;
    std::shared_ptr<std::atomic<bool>> readerRunning_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> closing_{false};
};

}  // namespace platform::vpnprofile
