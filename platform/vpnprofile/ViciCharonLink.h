#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vpnprofile/CharonLink.h"
#include "vpnprofile/ViciMessage.h"
#include "vpnprofile/ViciSocket.h"

namespace platform::vpnprofile {

// The connection (and its child) name charon knows the application's connection by.
inline constexpr const char* kConnectionName = "com.talvion.macos.orbis";
// The name the helper's relay gives charon for the connection of `owner`: the application's name
// and the uid, so that no user's load, secret or stop can touch another user's connection.
std::string relayConnectionName(uid_t owner);
// Whether charon's connection, SA or secret name `name` is ours: the application's connection, one
// the relay named, or their EAP secrets (the name with "-eap").
bool isOurConnectionName(const std::string& name);

// CharonLink straight over charon's VICI socket: a fresh command connection per call, and one
// event connection with a reader thread for ike-updown, child-updown, ike-rekey and child-rekey.
// Used by the relay in the privileged helper, and by tests and the demo against a charon of their
// own. A lost event connection is reported once as CharonEvent::linkLost; the next subscribe()
// opens a new one. A subscribe() while the event connection lives only replaces the handler.
// start() hands the initiate to charon on a connection of its own and returns once charon has
// begun (its first log line of the initiate); a thread waits there for charon's outcome, without a
// limit of ours: the caller's own timeout decides, and stop() cuts the attempt short.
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

    // Whether charon holds an IKE_SA of this connection that is not being deleted.
    bool hasSecurityAssociation();
    // Whether the last start's initiate still waits for charon's answer (and was not stopped): how
    // that start ends is yet to be reported.
    bool isStarting();

    // Ends everything of ours in the charon at `socketPath` (isOurConnectionName): terminates its
    // SAs, unloads its connections and secrets. Returns what it ended, one line each (for the log).
    static std::vector<std::string> endLeftovers(const std::string& socketPath);

    // How long charon may take to begin an initiate it was handed.
    static constexpr std::chrono::seconds kHandOverTimeout{30};

    // The gateway's refusal a line of charon's initiate log tells, by its name (a notify the gateway
    // sent, or the error code of its EAP-MSCHAPv2 failure); none for any other line.
    static std::optional<std::string> gatewayRefusal(const std::string& logLine);

private:
    struct Attempt;
    vici::Message call(const std::string& command, const vici::Message& message, std::chrono::milliseconds timeout = {});
    void readEvents(std::shared_ptr<vici::ViciSocket> socket);
    void deliver(const CharonEvent& event);
    // Ends the watch of the last start: its outcome is no longer reported.
    void retireAttempt();

    std::string socketPath_;
    std::string name_;
    std::mutex mutex_;
    std::shared_ptr<vici::ViciSocket> events_;
    std::mutex handlerMutex_;
    EventHandler handler_;
    std::thread reader_;
    std::shared_ptr<std::atomic<bool>> readerRunning_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> closing_{false};
    std::mutex attemptMutex_;
    std::shared_ptr<Attempt> attempt_;
};

}  // namespace platform::vpnprofile
